// The simulator's scenarios, each a Handler for one endpoint:
//
//   live_l2_handler  the L2 relay: after the subscribe request, a "Status"
//                    notice, "contract_info", a "snapshot", then a live
//                    market of "depth", "trade" and "rt_volume" messages,
//                    with a "Ping" message and a WebSocket ping frame at
//                    their intervals; counts the client's pongs.
//   luld_handler     the LULD feed: "Luld" band updates whenever the bands
//                    move, and "Ping" messages.
//   flood_handler    after the subscribe request and the opening messages,
//                    N depth changes written as fast as the socket takes
//                    them, then {"type":"flood_done","depth_frames":N}.
//   script_handler   the frames of a script (script.hpp).
//   replay_handler   a recording (recording.hpp) at a chosen speed.
//
// Each handler logs one line when its subscription starts and one when it
// ends, through Session::log. Markets and bands are repeatable: one seed and
// one symbol always give the same sequence of changes (their grouping in
// time follows the clock).
//
// In these coroutines a co_await result is stored before it is tested:
// g++ 12 miscompiles co_await inside an if condition (the frame is later
// resumed at an invalid suspend point).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessival/relay_sim/price_board.hpp"
#include "tessival/protocol/recording.hpp"
#include "tessival/relay_sim/script.hpp"
#include "tessival/relay_sim/session.hpp"

namespace tessival::relay_sim {

inline constexpr std::chrono::seconds kSubscribeTimeout{60};

struct LiveMarketOptions {
    std::uint64_t seed = 1;
    double depth_rate = 400.0;                          // depth changes a second outside bursts
    double trade_rate = 5.0;                            // trades a second outside bursts
    double burst_factor = 5.0;                          // both rates during a burst (one every 8 s or so, 0.3-2 s long)
    std::chrono::milliseconds ping_interval{5000};      // "Ping" messages; 0: none
    std::chrono::milliseconds ws_ping_interval{15000};  // WebSocket ping frames; 0: none
    double malformed_ratio = 0.0;                       // extra malformed frames per data frame, 0 to 1
    std::shared_ptr<PriceBoard> board;                  // trade prices for the LULD feed; may be null
    // Told each data frame once it is sent, from the session's strand; may be empty.
    std::function<void(std::string_view)> sent;
};

struct LuldOptions {
    std::uint64_t seed = 1;
    std::chrono::milliseconds ping_interval{5000};  // 0: none
    std::chrono::milliseconds evaluation_interval{1000};
    std::shared_ptr<PriceBoard> board;  // the L2 sessions' trade prices; may be null
};

struct FloodOptions {
    std::uint64_t depth_frames = 10'000'000;
    std::uint64_t seed = 1;
    double malformed_ratio = 0.0;  // extra malformed frames per depth frame, 0 to 1
};

[[nodiscard]] Handler live_l2_handler(LiveMarketOptions options);
[[nodiscard]] Handler luld_handler(LuldOptions options);
[[nodiscard]] Handler flood_handler(FloodOptions options);
[[nodiscard]] Handler script_handler(script::Script script);
// `speed` 2.0 plays twice as fast; it must be above 0.
[[nodiscard]] Handler replay_handler(std::vector<protocol::RecordedFrame> frames, double speed);

// The symbol of the client's first subscribe request; other texts before it
// are passed over. Nothing when the timeout passes or the connection ends.
boost::asio::awaitable<std::optional<std::string>> wait_for_subscribe(Session& session,
                                                                      std::chrono::milliseconds timeout);

}  // namespace tessival::relay_sim
