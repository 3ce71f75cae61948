// The script format: a scenario for one connection, stated line by line.
//
// Every line that does not start with "#" is sent verbatim as one text frame
// (without its line end; a "\r" before the "\n" is dropped). Blank lines are
// skipped. A line starting with "#!" is a directive; any other line starting
// with "#" is a comment. Directives, with the rest of the line after one
// space as their argument:
//
//   #!wait-subscribe [timeout_ms]  wait for a subscribe request from the client
//                                  (other texts before it are passed over);
//                                  default 10000 ms; on timeout the script ends
//                                  with a close
//   #!wait-text [timeout_ms]       wait for the client's next text frame, any text
//   #!sleep <ms>                   pause
//   #!text <text>                  a text frame holding exactly <text>, which may
//                                  be empty or start with "#"
//   #!binary <text>                a binary frame holding the bytes of <text>
//   #!binary-hex <hex>             a binary frame holding the bytes written in hex
//   #!ping [payload]               a WebSocket ping frame (payload up to 125 bytes)
//   #!stop-reading                 read nothing more from the client
//   #!close [code [reason]]        the closing handshake (default code 1000)
//   #!drop                         drop the TCP connection without a close frame
//
// Lines after "#!close" or "#!drop" are still parsed but never reached. When
// the script runs out without closing, the connection stays open until the
// client leaves. Each connection runs the script from its first line.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessival/core/expected.hpp"

namespace tessival::relay_sim::script {

struct SendText {
    std::string text;
    friend bool operator==(const SendText&, const SendText&) = default;
};
struct SendBinary {
    std::string bytes;
    friend bool operator==(const SendBinary&, const SendBinary&) = default;
};
struct SendPing {
    std::string payload;
    friend bool operator==(const SendPing&, const SendPing&) = default;
};
struct Sleep {
    std::chrono::milliseconds duration{0};
    friend bool operator==(const Sleep&, const Sleep&) = default;
};
struct WaitSubscribe {
    std::chrono::milliseconds timeout{0};
    friend bool operator==(const WaitSubscribe&, const WaitSubscribe&) = default;
};
struct WaitText {
    std::chrono::milliseconds timeout{0};
    friend bool operator==(const WaitText&, const WaitText&) = default;
};
struct StopReading {
    friend bool operator==(const StopReading&, const StopReading&) = default;
};
struct Close {
    std::uint16_t code = 1000;
    std::string reason;
    friend bool operator==(const Close&, const Close&) = default;
};
struct Drop {
    friend bool operator==(const Drop&, const Drop&) = default;
};

using Step = std::variant<SendText, SendBinary, SendPing, Sleep, WaitSubscribe, WaitText, StopReading, Close, Drop>;

inline constexpr std::chrono::milliseconds kDefaultWaitTimeout{10000};

struct Script {
    std::vector<Step> steps;
};

// The steps of a script text; an error names the line ("line 4: ...").
[[nodiscard]] core::Expected<Script> parse_script(std::string_view text);

// The same for a file; an error also names the file.
[[nodiscard]] core::Expected<Script> load_script(const std::filesystem::path& path);

}  // namespace tessival::relay_sim::script
