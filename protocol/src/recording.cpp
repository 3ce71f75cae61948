/*
 * Writes a recording of relay frames as one JSON object per line and reads it back. The writers
 * return single lines and leave the line break to the caller. The reader walks the stream, checks
 * each object and stops at the first bad line with an error that carries its number. The header is
 * checked when present, but a recording without one is accepted too.
 */
#include "tessival/protocol/recording.hpp"

#include <simdjson.h>

#include "tessival/core/json_writer.hpp"

namespace tessival::protocol {

namespace {

core::Unexpected line_error(std::size_t line_number, std::string_view message) {
    return core::unexpected("line " + std::to_string(line_number) + ": " + std::string(message));
}

}  // namespace

std::string recording_header_line() {
    core::JsonWriter out;
    out.start_object();
    out.member("format", kRecordingFormat);
    out.member("version", std::int64_t{kRecordingVersion});
    out.end_object();
    return out.take();
}

std::string recording_line(const RecordedFrame& frame) {
    core::JsonWriter out(frame.text.size() + frame.text.size() / 8 + 32);
    out.start_object();
    out.member("t_ms", frame.t_ms);
    out.member("text", frame.text);
    out.end_object();
    return out.take();
}

core::Expected<std::vector<RecordedFrame>> read_recording(std::istream& in) {
    std::vector<RecordedFrame> frames;
    simdjson::dom::parser parser;
    std::string line;
    std::size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        // getline strips only the line feed, so a line ending in CR LF still carries the CR here.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;

        // Each line is one object; the header names the format.
        simdjson::dom::object object;
        if (parser.parse(line).get(object)) return line_error(line_number, "not a JSON object");
        if (const auto format = object["format"]; !format.error()) {
            // Only frames already read trip this check, so a repeated header ahead of the first
            // frame passes.
            if (!frames.empty()) return line_error(line_number, "the format line must come first");
            std::string_view name;
            if (format.get(name) || name != kRecordingFormat) {
                return line_error(line_number, "not a tessival relay recording");
            }
            std::int64_t version = 0;
            // get returns an error code that is true on failure, so a missing version and one
            // written as "1" end here just like 2.
            if (object["version"].get(version) || version != kRecordingVersion) {
                return line_error(line_number, "unsupported version");
            }
            continue;
        }

        // A frame: its offset and its text.
        std::int64_t t_ms = 0;
        if (object["t_ms"].get(t_ms) || t_ms < 0) {
            return line_error(line_number, "\"t_ms\" must be a non-negative integer");
        }
        std::string_view text;
        if (object["text"].get(text)) return line_error(line_number, "\"text\" must be a string");
        // Equal offsets pass: frames at 12 and 12 are fine, 5 followed by 4 is not.
        if (!frames.empty() && t_ms < frames.back().t_ms) {
            return line_error(line_number, "\"t_ms\" goes back in time");
        }
        // The text is a view into the parser's memory, which the next parse reuses, hence the
        // copy.
        frames.push_back(RecordedFrame{t_ms, std::string(text)});
    }
    return frames;
}

}  // namespace tessival::protocol
