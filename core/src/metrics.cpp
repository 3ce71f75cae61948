/*
 * Computes the figures for one view of the book from its two ladders and the best bid. Pressure
 * and tick histories, the running delta and the last bid live on between calls, so each view must
 * be passed once and in order.
 */
#include "tessival/core/metrics.hpp"

#include <cmath>

namespace tessival::core {

namespace {

std::int64_t total_size(const std::vector<AggregatedLevel>& ladder) {
    std::int64_t total = 0;
    for (const AggregatedLevel& level : ladder) total = wrapping_add(total, level.total_size);
    return total;
}

}  // namespace

MetricsTracker::MetricsTracker() = default;

MetricsSnapshot MetricsTracker::update(const std::vector<AggregatedLevel>& bids,
                                       const std::vector<AggregatedLevel>& asks, std::optional<double> best_bid) {
    MetricsSnapshot snapshot;

    // Pressure: bid size over ask size of the ladders as shown.
    const std::int64_t bid_total = total_size(bids);
    const std::int64_t ask_total = total_size(asks);
    const auto b = static_cast<double>(bid_total);
    const auto a = static_cast<double>(ask_total);
    // With no size on the ask side the ratio is set to an even 1.0.
    snapshot.pressure = ask_total > 0 ? b / a : 1.0;
    // Pushed first, so the mean and deviation below include this value.
    pressure_history_.push(snapshot.pressure);

    // Z-score of this pressure within the history (population deviation).
    const std::size_t n = pressure_history_.size();
    if (n >= kMinValuesForZ) {
        double sum = 0.0;
        pressure_history_.for_each([&](double value) { sum += value; });
        const double mean = sum / static_cast<double>(n);
        double squares = 0.0;
        pressure_history_.for_each([&](double value) { squares += (value - mean) * (value - mean); });
        const double deviation = std::sqrt(squares / static_cast<double>(n));
        // An almost flat history gives 0 instead of dividing by nearly nothing. With too few
        // values the score stays unset.
        snapshot.pressure_z = deviation > kMinStdDev ? (snapshot.pressure - mean) / deviation : 0.0;
    }

    // Running imbalance of the two sides.
    if (b + a > 0.0) cumulative_delta_ += (b - a) / (b + a);
    snapshot.cumulative_delta = cumulative_delta_;

    // Best-bid moves beyond the tick threshold, against the last known bid.
    if (best_bid) {
        if (last_best_bid_ && *best_bid > *last_best_bid_ + kTickThreshold) {
            tick_history_.push(1);
        } else if (last_best_bid_ && *best_bid < *last_best_bid_ - kTickThreshold) {
            tick_history_.push(-1);
        }
        // Updated after small moves too, so a slow drift in steps below the threshold never counts
        // as a tick.
        last_best_bid_ = best_bid;
    }
    tick_history_.for_each([&](std::int8_t tick) {
        if (tick > 0) ++snapshot.upticks;
        if (tick < 0) ++snapshot.downticks;
    });
    return snapshot;
}

}  // namespace tessival::core
