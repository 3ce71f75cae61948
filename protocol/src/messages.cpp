#include "tessival/protocol/messages.hpp"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <nlohmann/json.hpp>

namespace tessival::protocol {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

std::string_view side_text(core::DepthSide side) noexcept {
    return side == core::DepthSide::Bid ? "bid" : "ask";
}

ordered_json level_object(const core::DepthUpdate& row) {
    ordered_json level;
    level["position"] = row.position;
    level["side"] = side_text(row.side);
    level["price"] = row.price;
    level["size"] = row.size;
    if (!row.exchange.empty()) level["exchange"] = row.exchange;
    return level;
}

ordered_json typed(std::string_view type) {
    ordered_json message;
    message["type"] = type;
    return message;
}

std::optional<json> parse_object(std::string_view text) {
    auto value = json::parse(text, nullptr, false);
    if (value.is_discarded() || !value.is_object()) return std::nullopt;
    return value;
}

}  // namespace

std::string status_message(std::string_view symbol) {
    auto message = typed("Status");
    message["status"] = "subscribed";
    message["symbol"] = symbol;
    message["message"] = "Subscribed to level 2 depth for " + std::string(symbol);
    return message.dump();
}

std::string contract_info_message(std::string_view symbol, const core::ContractInfo& contract) {
    auto message = typed("contract_info");
    message["symbol"] = symbol;
    message["long_name"] = contract.long_name;
    message["industry"] = contract.industry;
    message["category"] = contract.category;
    return message.dump();
}

std::string snapshot_message(std::string_view symbol, const std::vector<core::DepthUpdate>& bids,
                             const std::vector<core::DepthUpdate>& asks) {
    auto message = typed("snapshot");
    message["symbol"] = symbol;
    message["bids"] = ordered_json::array();
    message["asks"] = ordered_json::array();
    for (const auto& row : bids) message["bids"].push_back(level_object(row));
    for (const auto& row : asks) message["asks"].push_back(level_object(row));
    return message.dump();
}

std::string depth_message(const core::DepthUpdate& change) {
    auto message = typed("depth");
    message["position"] = change.position;
    message["operation"] = static_cast<int>(change.operation);
    message["side"] = side_text(change.side);
    message["price"] = change.price;
    message["size"] = change.size;
    if (!change.exchange.empty()) message["exchange"] = change.exchange;
    return message.dump();
}

std::string trade_message(const core::TradeUpdate& trade) {
    auto message = typed("trade");
    message["time"] = trade.time;
    message["price"] = trade.price;
    message["size"] = trade.size;
    if (!trade.exchange.empty()) message["exchange"] = trade.exchange;
    return message.dump();
}

std::string rt_volume_message(const core::RtVolumeUpdate& volume) {
    auto message = typed("rt_volume");
    message["total_volume"] = volume.total_volume;
    message["vwap"] = volume.vwap;
    return message.dump();
}

std::string ping_message() { return typed("Ping").dump(); }

std::string luld_message(const protocol::LuldBand& band) {
    auto message = typed("Luld");
    ordered_json data;
    data["symbol"] = band.symbol;
    data["limit_up"] = band.limit_up;
    data["limit_down"] = band.limit_down;
    if (band.indicator) data["indicator"] = *band.indicator;
    message["data"] = std::move(data);
    return message.dump();
}

std::string flood_done_message(std::uint64_t depth_frames) {
    auto message = typed("flood_done");
    message["depth_frames"] = depth_frames;
    return message.dump();
}

std::optional<std::string> subscribe_symbol(std::string_view text) {
    const auto request = parse_object(text);
    if (!request) return std::nullopt;
    const auto action = request->find("action");
    const auto symbol = request->find("symbol");
    if (action == request->end() || *action != "subscribe") return std::nullopt;
    if (symbol == request->end() || !symbol->is_string()) return std::nullopt;
    return symbol->get<std::string>();
}

bool is_pong_request(std::string_view text) {
    const auto request = parse_object(text);
    if (!request) return false;
    const auto action = request->find("action");
    return action != request->end() && *action == "pong";
}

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
