#include "tessival/protocol/messages.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <simdjson.h>

#include "tessival/core/json_writer.hpp"

namespace tessival::protocol {

namespace {

using core::JsonWriter;

std::string_view side_text(core::DepthSide side) noexcept {
    return side == core::DepthSide::Bid ? "bid" : "ask";
}

// Opens the message object with its "type" member.
void start_typed(JsonWriter& out, std::string_view type) {
    out.start_object();
    out.key("type");
    out.text(type);
}

void write_exchange(JsonWriter& out, const std::string& exchange) {
    if (exchange.empty()) return;
    out.key("exchange");
    out.text(exchange);
}

void write_level(JsonWriter& out, const core::DepthUpdate& row) {
    out.start_object();
    out.key("position");
    out.integer(std::int64_t{row.position});
    out.key("side");
    out.text(side_text(row.side));
    out.key("price");
    out.number(row.price);
    out.key("size");
    out.integer(std::int64_t{row.size});
    write_exchange(out, row.exchange);
    out.end_object();
}

void write_levels(JsonWriter& out, std::string_view name, const std::vector<core::DepthUpdate>& rows) {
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
    if (parser.parse(text.data(), text.size()).get(request)) return std::nullopt;
    std::string_view value;
    if (request[name].get(value)) return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string status_message(std::string_view symbol) {
    JsonWriter out;
    start_typed(out, "Status");
    out.key("status");
    out.text("subscribed");
    out.key("symbol");
    out.text(symbol);
    out.key("message");
    out.text("Subscribed to level 2 depth for " + std::string(symbol));
    out.end_object();
    return out.take();
}

std::string contract_info_message(std::string_view symbol, const core::ContractInfo& contract) {
    JsonWriter out;
    start_typed(out, "contract_info");
    out.key("symbol");
    out.text(symbol);
    out.key("long_name");
    out.text(contract.long_name);
    out.key("industry");
    out.text(contract.industry);
    out.key("category");
    out.text(contract.category);
    out.end_object();
    return out.take();
}

std::string snapshot_message(std::string_view symbol, const std::vector<core::DepthUpdate>& bids,
                             const std::vector<core::DepthUpdate>& asks) {
    JsonWriter out(64 * (bids.size() + asks.size()) + 64);
    start_typed(out, "snapshot");
    out.key("symbol");
    out.text(symbol);
    write_levels(out, "bids", bids);
    write_levels(out, "asks", asks);
    out.end_object();
    return out.take();
}

std::string depth_message(const core::DepthUpdate& change) {
    JsonWriter out;
    start_typed(out, "depth");
    out.key("position");
    out.integer(std::int64_t{change.position});
    out.key("operation");
    out.integer(std::int64_t{static_cast<int>(change.operation)});
    out.key("side");
    out.text(side_text(change.side));
    out.key("price");
    out.number(change.price);
    out.key("size");
    out.integer(std::int64_t{change.size});
    write_exchange(out, change.exchange);
    out.end_object();
    return out.take();
}

std::string trade_message(const core::TradeUpdate& trade) {
    JsonWriter out;
    start_typed(out, "trade");
    out.key("time");
    out.text(trade.time);
    out.key("price");
    out.number(trade.price);
    out.key("size");
    out.integer(std::int64_t{trade.size});
    write_exchange(out, trade.exchange);
    out.end_object();
    return out.take();
}

std::string rt_volume_message(const core::RtVolumeUpdate& volume) {
    JsonWriter out;
    start_typed(out, "rt_volume");
    out.key("total_volume");
    out.number(volume.total_volume);
    out.key("vwap");
    out.number(volume.vwap);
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
    out.key("symbol");
    out.text(band.symbol);
    out.key("limit_up");
    out.number(band.limit_up);
    out.key("limit_down");
    out.number(band.limit_down);
    if (band.indicator) {
        out.key("indicator");
        out.text(*band.indicator);
    }
    out.end_object();
    out.end_object();
    return out.take();
}

std::string flood_done_message(std::uint64_t depth_frames) {
    JsonWriter out;
    start_typed(out, "flood_done");
    out.key("depth_frames");
    out.integer(depth_frames);
    out.end_object();
    return out.take();
}

std::optional<std::string> subscribe_symbol(std::string_view text) {
    if (request_text(text, "action") != "subscribe") return std::nullopt;
    return request_text(text, "symbol");
}

bool is_pong_request(std::string_view text) { return request_text(text, "action") == "pong"; }

std::string trade_time_now() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(millis));
    return text;
}

}  // namespace tessival::protocol
