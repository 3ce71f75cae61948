// A client that only counts: it subscribes, then counts the frames a flood
// sends until the flood's closing {"type":"flood_done"} message, and times
// them. It measures the flood's rate against a reader that does nothing but
// read frames.
//
// Two ways to read: RawFrames takes the frames straight from 4 MiB socket
// reads with the viewer's own frame parser (core's WsFrameParser, which
// checks each frame's header and each text message's UTF-8) and decodes no
// message but the flood's last; a frame that parser refuses ends the count.
// BeastMessages reads one message at a time with Beast, as an ordinary
// client would. Plain ws:// on a loopback address only. Blocking; runs on
// the caller's thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::relay_sim {

enum class CountMethod : std::uint8_t { RawFrames, BeastMessages };

struct CountOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 30083;
    std::string target = "/api/ws/l2";
    std::string symbol = "FLOOD";
    CountMethod method = CountMethod::RawFrames;
};

struct CountReport {
    std::uint64_t text_frames = 0;   // every text message, the opening messages and flood_done included
    std::uint64_t other_frames = 0;  // binary messages; raw, also control frames and the
                                     // frames before the last of a fragmented message
    std::uint64_t bytes = 0;         // received after the upgrade: frame bytes (raw) or message bytes (Beast)
    std::optional<std::uint64_t> reported_depth_frames;  // flood_done's count; none if the server closed first
    double seconds = 0.0;                                // from the first frame to flood_done (or the end)
};

[[nodiscard]] core::Expected<CountReport> count_flood(const CountOptions& options);

}  // namespace tessival::relay_sim
