/*
 * Builds each outgoing text in a JsonWriter of its own and reads client requests through one
 * shared lookup. A writer opens the message object with start_typed, adds its members in a fixed
 * order, closes every object and array it opened, and takes the finished text. Snapshot rows,
 * depth changes and trades share the small helpers, so sides and exchanges are written alike in
 * each. The request readers parse the text afresh for each member they ask for, and nothing is
 * kept between calls.
 */
#include "tessival/protocol/messages.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <simdjson.h>

#include "tessival/core/json_writer.hpp"

namespace tessival::protocol {

namespace {

using core::JsonWriter;

// Any value other than Bid is written as "ask".
std::string_view side_text(core::DepthSide side) noexcept { return side == core::DepthSide::Bid ? "bid" : "ask"; }

// Opens the message object with its "type" member.
void start_typed(JsonWriter& out, std::string_view type) {
    // The object is left open: the caller adds the other members and must call end_object before
    // take.
    out.start_object();
    out.member("type", type);
}

void write_exchange(JsonWriter& out, const std::string& exchange) {
    if (exchange.empty()) return;
    out.member("exchange", exchange);
}

void write_level(JsonWriter& out, const core::DepthUpdate& row) {
    out.start_object();
    // Braces make the widening to 64 bits explicit and would reject a narrowing conversion at
    // compile time. A level has no "operation", unlike a depth message, because snapshot rows are
    // read as inserts.
    out.member("position", std::int64_t{row.position});
    out.member("side", side_text(row.side));
    out.member("price", row.price);
    out.member("size", std::int64_t{row.size});
    write_exchange(out, row.exchange);
    out.end_object();
}

void write_levels(JsonWriter& out, std::string_view name, const std::vector<core::DepthUpdate>& rows) {
    // The key is written even without rows, so an empty side appears as an empty array rather than
    // going missing.
    out.key(name);
    out.start_array();
    for (const auto& row : rows) write_level(out, row);
    out.end_array();
}

// The member `name` of a client request when the text is a JSON object
// holding it as a string; the first such member when the key repeats.
std::optional<std::string> request_text(std::string_view text, std::string_view name) {
    simdjson::dom::parser parser;
    simdjson::dom::object request;
    // One test covers both text that is not JSON and a root that is not an object.
    if (parser.parse(text.data(), text.size()).get(request)) return std::nullopt;
    std::string_view value;
    // Fails when the key is absent or its value is not a string, so {"action":1} gives nullopt.
    if (request[name].get(value)) return std::nullopt;
    // The view points into the local parser's buffers, which die on return, so the text must be
    // copied out.
    return std::string(value);
}

}  // namespace

std::string status_message(std::string_view symbol) {
    JsonWriter out;
    start_typed(out, "Status");
    out.member("status", "subscribed");
    out.member("symbol", symbol);
    out.member("message", "Subscribed to level 2 depth for " + std::string(symbol));
    out.end_object();
    return out.take();
}

std::string contract_info_message(std::string_view symbol, const core::ContractInfo& contract) {
    JsonWriter out;
    start_typed(out, "contract_info");
    out.member("symbol", symbol);
    out.member("long_name", contract.long_name);
    out.member("industry", contract.industry);
    out.member("category", contract.category);
    out.end_object();
    return out.take();
}

std::string snapshot_message(std::string_view symbol, const std::vector<core::DepthUpdate>& bids,
                             const std::vector<core::DepthUpdate>& asks) {
    // The size passed grows with the rows: 10 bids and 10 asks give 64 * 20 + 64 = 1344.
    JsonWriter out(64 * (bids.size() + asks.size()) + 64);
    start_typed(out, "snapshot");
    out.member("symbol", symbol);
    write_levels(out, "bids", bids);
    write_levels(out, "asks", asks);
    out.end_object();
    return out.take();
}

std::string depth_message(const core::DepthUpdate& change) {
    JsonWriter out;
    start_typed(out, "depth");
    out.member("position", std::int64_t{change.position});
    // The enum's numeric value goes on the wire, so renumbering DepthOperation's values would
    // change the format.
    out.member("operation", std::int64_t{static_cast<int>(change.operation)});
    out.member("side", side_text(change.side));
    out.member("price", change.price);
    out.member("size", std::int64_t{change.size});
    write_exchange(out, change.exchange);
    out.end_object();
    return out.take();
}

std::string trade_message(const core::TradeUpdate& trade) {
    JsonWriter out;
    start_typed(out, "trade");
    out.member("time", trade.time);
    out.member("price", trade.price);
    out.member("size", std::int64_t{trade.size});
    write_exchange(out, trade.exchange);
    out.end_object();
    return out.take();
}

std::string rt_volume_message(const core::RtVolumeUpdate& volume) {
    JsonWriter out;
    start_typed(out, "rt_volume");
    out.member("total_volume", volume.total_volume);
    out.member("vwap", volume.vwap);
    out.end_object();
    return out.take();
}

std::string ping_message() {
    JsonWriter out;
    start_typed(out, "Ping");
    out.end_object();
    return out.take();
}

std::string luld_message(const protocol::LuldBand& band) {
    JsonWriter out;
    start_typed(out, "Luld");
    out.key("data");
    out.start_object();
    out.member("symbol", band.symbol);
    out.member("limit_up", band.limit_up);
    out.member("limit_down", band.limit_down);
    // Tests presence, not content: an indicator holding an empty text is still written, and
    // decode_luld_frame can tell it from none.
    if (band.indicator) {
        out.member("indicator", *band.indicator);
    }
    out.end_object();
    out.end_object();
    return out.take();
}

std::string flood_done_message(std::uint64_t depth_frames) {
    JsonWriter out;
    start_typed(out, "flood_done");
    out.member("depth_frames", depth_frames);
    out.end_object();
    return out.take();
}

std::optional<std::string> subscribe_symbol(std::string_view text) {
    // An empty optional differs from any text, so an unreadable request or one without an action
    // also leaves here. An empty symbol is returned as an empty string, not as nullopt.
    if (request_text(text, "action") != "subscribe") return std::nullopt;
    return request_text(text, "symbol");
}

bool is_pong_request(std::string_view text) { return request_text(text, "action") == "pong"; }

std::string trade_time_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // Taken from the same `now` as the seconds; a second clock reading could pair one second with
    // the next one's milliseconds. A count ending in 12345 leaves 345.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    // Fills the caller's struct instead of the static one localtime shares between threads.
    localtime_r(&seconds, &local);
    // A time such as "09:05:07.042" takes 12 characters and the terminator, 13 of the 16 bytes.
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace tessival::protocol
