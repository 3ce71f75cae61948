// The session recorder: subscribes to a relay like the viewer does and
// writes every text frame, with its time since the subscribe request, as one
// line of the relay simulator's recording format.
//
// It answers the relay's pings and, like the viewer, waits out the feed
// client's retry pause (kFeedRetryPause, 5 s) after a failure and connects
// again, for ever, until it is stopped; the time offsets run on across
// reconnections. The URL is logged only with its key masked.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <string>

namespace tessival::recorder {

struct RecorderOptions {
    std::string url;  // the relay URL, API key already appended
    std::string symbol;
};

// Receives each finished line (without its newline); false stops recording.
using LineSink = std::function<bool(const std::string& line)>;

// Records until the sink refuses a line or the task is cancelled. Returns
// the number of frames written.
boost::asio::awaitable<std::uint64_t> record_relay(RecorderOptions options, LineSink sink);

}  // namespace tessival::recorder
