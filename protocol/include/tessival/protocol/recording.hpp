// The recorded-session format: what a recorder writes while it reads the
// relay, and what the simulator's replay sends back.
//
// A recording is a UTF-8 text file holding one JSON object per line, one
// line per text frame the relay sent, in arrival order:
//
//   {"format":"tessival-relay-recording","version":1}        (optional, first line only)
//   {"t_ms":0,"text":"{\"type\":\"Status\",...}"}
//   {"t_ms":12,"text":"{\"type\":\"depth\",...}"}
//
// "t_ms" is a whole number of milliseconds from the moment the subscribe
// request was sent to the frame's arrival; it never decreases from one line
// to the next. "text" is the frame's text, verbatim. Blank lines are skipped
// and other keys are ignored, so the format can grow without breaking
// readers. Only text frames are recorded: the viewer gives meaning to no
// other frame.
//
// A line is written by core's JSON writer and read with simdjson, one parser
// for the whole file; reading a file holds every frame in memory
// (recordings are minutes long, not days).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/expected.hpp"

namespace tessival::protocol {

inline constexpr std::string_view kRecordingFormat = "tessival-relay-recording";
inline constexpr int kRecordingVersion = 1;

struct RecordedFrame {
    std::int64_t t_ms = 0;
    std::string text;

    friend bool operator==(const RecordedFrame&, const RecordedFrame&) = default;
};

// {"format":"tessival-relay-recording","version":1}, without a newline.
[[nodiscard]] std::string recording_header_line();

// One frame's line, without a newline.
[[nodiscard]] std::string recording_line(const RecordedFrame& frame);

// Every frame of a recording; an error names the first bad line ("line 7: ...").
[[nodiscard]] core::Expected<std::vector<RecordedFrame>> read_recording(std::istream& in);

}  // namespace tessival::protocol
