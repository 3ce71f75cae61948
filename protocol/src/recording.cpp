#include "tessival/protocol/recording.hpp"

#include <nlohmann/json.hpp>

namespace tessival::protocol {

namespace {

using nlohmann::ordered_json;

core::Unexpected line_error(std::size_t line_number, std::string_view message) {
    return core::unexpected("line " + std::to_string(line_number) + ": " + std::string(message));
}

}  // namespace

std::string recording_header_line() {
    ordered_json header;
    header["format"] = kRecordingFormat;
    header["version"] = kRecordingVersion;
    return header.dump();
}

std::string recording_line(const RecordedFrame& frame) {
    ordered_json line;
    line["t_ms"] = frame.t_ms;
    line["text"] = frame.text;
    return line.dump();
}

core::Expected<std::vector<RecordedFrame>> read_recording(std::istream& in) {
    std::vector<RecordedFrame> frames;
    std::string line;
    std::size_t line_number = 0;
    while (std::getline(in, line)) {
        ++line_number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find_first_not_of(" \t") == std::string::npos) continue;

        // Each line is one object; the header names the format.
        const auto object = nlohmann::json::parse(line, nullptr, false);
        if (object.is_discarded() || !object.is_object()) return line_error(line_number, "not a JSON object");
        if (object.contains("format")) {
            if (!frames.empty()) return line_error(line_number, "the format line must come first");
            if (object["format"] != kRecordingFormat) return line_error(line_number, "not a tessival relay recording");
            if (object.value("version", 0) != kRecordingVersion) return line_error(line_number, "unsupported version");
            continue;
        }

        // A frame: its offset and its text.
        const auto t_ms = object.find("t_ms");
        if (t_ms == object.end() || !t_ms->is_number_integer() || t_ms->get<std::int64_t>() < 0) {
            return line_error(line_number, "\"t_ms\" must be a non-negative integer");
        }
        const auto text = object.find("text");
        if (text == object.end() || !text->is_string()) return line_error(line_number, "\"text\" must be a string");
        RecordedFrame frame{t_ms->get<std::int64_t>(), text->get<std::string>()};
        if (!frames.empty() && frame.t_ms < frames.back().t_ms) {
            return line_error(line_number, "\"t_ms\" goes back in time");
        }
        frames.push_back(std::move(frame));
    }
    return frames;
}

}  // namespace tessival::protocol
