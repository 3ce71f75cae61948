/*
 * Feeds made-up bid and ask ladders and an optional best bid to MetricsTracker::update and checks
 * the pressure, z-score, cumulative delta and tick counts it returns. A tracker keeps state
 * between updates, so each case starts with a fresh one, and the order of its calls is part of the
 * expected numbers.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tessival/core/metrics.hpp"

namespace tessival::core {
namespace {

// Puts each size on its own level, a cent apart from 10.01 upwards, so a side's total is the sum
// of the arguments: {100, 200} makes 300.
std::vector<AggregatedLevel> ladder(std::initializer_list<std::int64_t> sizes) {
    std::vector<AggregatedLevel> levels;
    double price = 10.0;
    for (auto size : sizes) levels.push_back(AggregatedLevel{price += 0.01, size, {{"X", size}}});
    return levels;
}

TEST(MetricsTracker, PressureIsBidOverAskWithEmptySides) {
    MetricsTracker tracker;
    // With no asks there is nothing to divide by; the expected pressure is then 1.0, not infinity.
    EXPECT_DOUBLE_EQ(tracker.update(ladder({300}), {}, 10.0).pressure, 1.0);
    EXPECT_DOUBLE_EQ(tracker.update({}, ladder({100}), 10.0).pressure, 0.0);
    EXPECT_DOUBLE_EQ(tracker.update(ladder({100, 200}), ladder({50, 50, 50}), 10.0).pressure, 2.0);
}

TEST(MetricsTracker, ZScoreNeedsFiveValuesAndUsesPopulationDeviation) {
    MetricsTracker tracker;
    for (int i = 0; i < 4; ++i) EXPECT_FALSE(tracker.update(ladder({100}), ladder({100}), 10.0).pressure_z);
    const auto fifth = tracker.update(ladder({200}), ladder({100}), 10.0);  // pressures 1,1,1,1,2
    ASSERT_TRUE(fifth.pressure_z);
    // Mean 1.2, population deviation sqrt((4 * 0.04 + 0.64) / 5) = 0.4, so z = 0.8 / 0.4 = 2; a
    // sample deviation would give about 1.79.
    EXPECT_NEAR(*fifth.pressure_z, 2.0, 1e-12);
}

TEST(MetricsTracker, ConstantPressureGivesZeroNotNull) {
    MetricsTracker tracker;
    MetricsSnapshot last;
    for (int i = 0; i < 5; ++i) last = tracker.update(ladder({100}), ladder({100}), 10.0);
    ASSERT_TRUE(last.pressure_z);
    // Equal pressures have a deviation of 0, and dividing 0 by it would give NaN.
    EXPECT_EQ(*last.pressure_z, 0.0);
}

TEST(MetricsTracker, ZScoreWindowKeepsOnlyLastTwenty) {
    MetricsTracker tracker;
    for (int i = 0; i < 5; ++i) tracker.update(ladder({1000}), ladder({1}), 10.0);  // five outliers, later evicted
    MetricsSnapshot last;
    for (int i = 0; i < 19; ++i) last = tracker.update(ladder({100}), ladder({100}), 10.0);
    EXPECT_NE(*last.pressure_z, 0.0);  // one outlier still in the window
    last = tracker.update(ladder({100}), ladder({100}), 10.0);
    EXPECT_EQ(*last.pressure_z, 0.0);  // 25 snapshots: only the last 20, all equal
}

TEST(MetricsTracker, CumulativeDeltaSumsImbalances) {
    MetricsTracker tracker;
    // (300 - 100) / 400 = 0.5; the empty book then adds nothing, and (100 - 300) / 400 = -0.5
    // brings the sum back to 0.
    EXPECT_DOUBLE_EQ(tracker.update(ladder({300}), ladder({100}), std::nullopt).cumulative_delta, 0.5);
    EXPECT_DOUBLE_EQ(tracker.update({}, {}, std::nullopt).cumulative_delta, 0.5);
    EXPECT_DOUBLE_EQ(tracker.update(ladder({100}), ladder({300}), std::nullopt).cumulative_delta, 0.0);
}

TEST(MetricsTracker, TicksFollowBestBidBeyondThreshold) {
    struct Step {
        std::optional<double> best_bid;
        std::uint32_t upticks;
        std::uint32_t downticks;
    };
    MetricsTracker tracker;
    const std::vector<Step> steps = {
        {10.00, 0, 0},                        // first bid: no tick
        {10.00001, 0, 0},                     // within the threshold
        {std::nullopt, 0, 0}, {10.01, 1, 0},  // compared with 10.00001 across the gap
        {10.00, 1, 1},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const auto snapshot = tracker.update(ladder({100}), ladder({100}), steps[i].best_bid);
        EXPECT_EQ(snapshot.upticks, steps[i].upticks) << i;
        EXPECT_EQ(snapshot.downticks, steps[i].downticks) << i;
    }
}

TEST(MetricsTracker, TickHistoryHoldsTwenty) {
    MetricsTracker tracker;
    double bid = 10.0;
    tracker.update({}, {}, bid);
    for (int i = 0; i < 20; ++i) tracker.update({}, {}, bid += 0.01);
    const auto snapshot = tracker.update({}, {}, bid - 0.01);
    // The first update gives no tick; 20 upticks and one downtick then make 21, so the oldest
    // uptick drops out.
    EXPECT_EQ(snapshot.upticks, 19u);
    EXPECT_EQ(snapshot.downticks, 1u);
}

}  // namespace
}  // namespace tessival::core
