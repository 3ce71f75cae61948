// Order-flow statistics, advanced once per emitted book snapshot.
//
// Owns a 20-value pressure history, a 20-entry best-bid tick history and the
// running imbalance since creation. Both histories are fixed rings held
// inline, so nothing ever allocates. An update costs one pass over each
// ladder, two over the pressure history and one over the tick history. No
// locking of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/ring.hpp"

namespace tessival::core {

struct MetricsSnapshot {
    double pressure = 0.0;
    std::optional<double> pressure_z;
    double cumulative_delta = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;

    friend bool operator==(const MetricsSnapshot&, const MetricsSnapshot&) = default;
};

class MetricsTracker {
public:
    static constexpr std::size_t kHistoryWindow = 20;
    static constexpr std::size_t kMinValuesForZ = 5;
    static constexpr double kMinStdDev = 1e-9;
    static constexpr double kTickThreshold = 1e-5;

    MetricsTracker();

    // Feeds one snapshot: the two ladders already cut to the display depth
    // and the book's best bid over all rows.
    MetricsSnapshot update(const std::vector<AggregatedLevel>& bids, const std::vector<AggregatedLevel>& asks,
                           std::optional<double> best_bid);

private:
    std::optional<double> last_best_bid_;
    Ring<double, kHistoryWindow> pressure_history_;
    Ring<std::int8_t, kHistoryWindow> tick_history_;
    double cumulative_delta_ = 0.0;
};

}  // namespace tessival::core
