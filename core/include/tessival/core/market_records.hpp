// The relay's non-depth records: trade prints, real-time volume figures and
// the subscribed symbol's contract details. Plain values, moved from the
// relay client through the queues to the consumers. Prints and volume
// figures carry the moment the relay client read them (`arrived`), stamped
// once there, as depth records do.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tessival::core {

struct TradeUpdate {
    std::string time;  // as received, never parsed
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    std::chrono::steady_clock::time_point arrived{};  // unset for a print not read off a link

    friend bool operator==(const TradeUpdate&, const TradeUpdate&) = default;
};

struct RtVolumeUpdate {
    double total_volume = 0.0;
    double vwap = 0.0;
    std::chrono::steady_clock::time_point arrived{};  // unset for a figure not read off a link

    friend bool operator==(const RtVolumeUpdate&, const RtVolumeUpdate&) = default;
};

struct ContractInfo {
    std::string long_name;
    std::string industry;
    std::string category;

    friend bool operator==(const ContractInfo&, const ContractInfo&) = default;
};

}  // namespace tessival::core
