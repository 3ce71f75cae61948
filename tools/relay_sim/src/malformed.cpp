#include "tessival/relay_sim/malformed.hpp"

#include <nlohmann/json.hpp>

namespace tessival::relay_sim {

namespace {

using nlohmann::ordered_json;

std::string depth_with(const char* key, ordered_json value) {
    ordered_json message{{"type", "depth"}, {"position", 2}, {"operation", 1},    {"side", "bid"},
                         {"price", 10.25},  {"size", 300},   {"exchange", "ARCA"}};
    message[key] = std::move(value);
    return message.dump();
}

std::vector<MalformedFrame> build_catalogue() {
    std::vector<MalformedFrame> frames;
    const auto text = [&](std::string payload) { frames.push_back({FrameType::Text, std::move(payload)}); };

    // Not JSON at all, or cut short.
    text("{\"type\":\"depth\",\"position\":");
    text("depth bid 10.25 300");
    text("");

    // Known kinds whose required members have the wrong JSON type or are missing.
    text(depth_with("size", "300"));
    text(depth_with("size", 300.0));
    text(depth_with("price", "10.25"));
    text(depth_with("operation", nullptr));
    text(depth_with("position", 2.5));
    text(ordered_json{{"type", "trade"}, {"time", 140322}, {"price", 10.25}, {"size", 100}}.dump());
    text(ordered_json{{"type", "rt_volume"}, {"total_volume", 1200}, {"vwap", "10.2"}}.dump());
    text(ordered_json{{"type", "contract_info"}, {"long_name", "Nameless Corp."}, {"industry", "Technology"}}.dump());

    // Kinds the viewer does not know, a kind that is not text, no kind, not an object.
    text(ordered_json{{"type", "heartbeat"}, {"seq", 17}}.dump());
    text(ordered_json{{"type", "ping"}}.dump());
    text(ordered_json{{"type", "DEPTH"}, {"position", 1}}.dump());
    text(ordered_json{{"type", 7}}.dump());
    text(ordered_json{{"kind", "depth"}}.dump());
    text(ordered_json::array({1, 2, 3}).dump());

    // Binary frames, one holding what would be a valid depth message.
    frames.push_back({FrameType::Binary, depth_with("size", 300)});
    frames.push_back({FrameType::Binary, std::string("\x00\xff\x10\x80\x7f", 5)});
    return frames;
}

}  // namespace

const std::vector<MalformedFrame>& malformed_frames() {
    static const std::vector<MalformedFrame> catalogue = build_catalogue();
    return catalogue;
}

}  // namespace tessival::relay_sim
