// The texts a relay sends and reads, as the simulator writes them: the
// relay's message kinds and the LULD feed's band updates, written by core's
// JSON writer (floats in their shortest round-trip form), and the client's
// subscribe and pong requests, read with simdjson.
//
// Every writer returns one compact JSON object whose first key is "type".
// Optional members are left out rather than sent empty (a depth row or a
// trade without an exchange has no "exchange" key). Costs: one buffer per
// text and its copy out.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/protocol/luld_protocol.hpp"

namespace tessival::protocol {

// {"type":"Status","status":"subscribed","symbol":..,"message":..}
[[nodiscard]] std::string status_message(std::string_view symbol);

// {"type":"contract_info","symbol":..,"long_name":..,"industry":..,"category":..}
[[nodiscard]] std::string contract_info_message(std::string_view symbol, const core::ContractInfo& contract);

// {"type":"snapshot","symbol":..,"bids":[level..],"asks":[level..]}; a level
// is {"position","side","price","size"[,"exchange"]}.
[[nodiscard]] std::string snapshot_message(std::string_view symbol, const std::vector<core::DepthUpdate>& bids,
                                           const std::vector<core::DepthUpdate>& asks);

// {"type":"depth","position","operation","side","price","size"[,"exchange"]}
[[nodiscard]] std::string depth_message(const core::DepthUpdate& change);

// {"type":"trade","time","price","size"[,"exchange"]}
[[nodiscard]] std::string trade_message(const core::TradeUpdate& trade);

// {"type":"rt_volume","total_volume","vwap"}
[[nodiscard]] std::string rt_volume_message(const core::RtVolumeUpdate& volume);

// {"type":"Ping"}
[[nodiscard]] std::string ping_message();

// {"type":"Luld","data":{"symbol","limit_up","limit_down","indicator"}}
[[nodiscard]] std::string luld_message(const protocol::LuldBand& band);

// {"type":"flood_done","depth_frames":N}: ends a flood; the viewer ignores it.
[[nodiscard]] std::string flood_done_message(std::uint64_t depth_frames);

// The symbol of a subscribe request ({"action":"subscribe","symbol":..}).
[[nodiscard]] std::optional<std::string> subscribe_symbol(std::string_view text);

// Whether a text is the pong request ({"action":"pong"}).
[[nodiscard]] bool is_pong_request(std::string_view text);

// "HH:MM:SS.mmm" of the local wall clock: the time text of a trade print.
[[nodiscard]] std::string trade_time_now();

}  // namespace tessival::protocol
