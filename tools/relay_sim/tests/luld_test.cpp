/*
 * Checks the price bands for each tier and price range, and the moving mean used as a reference
 * price.
 */
#include "tessival/relay_sim/luld.hpp"

#include <algorithm>
#include <string>

#include <gtest/gtest.h>

namespace tessival::relay_sim {
namespace {

struct BandCase {
    double reference;
    LuldTier tier;
    BandPrices expected;
};

class LuldBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(LuldBands, FollowTheTierAndPriceRules) {
    const auto& [reference, tier, expected] = GetParam();
    const auto bands = luld_band_prices(reference, tier);
    EXPECT_DOUBLE_EQ(bands.limit_up, expected.limit_up);
    EXPECT_DOUBLE_EQ(bands.limit_down, expected.limit_down);
}

// The band is the reference plus and minus a width. At 0.50, 75 % would be 0.375, so the smaller
// 0.15 applies and gives 0.65 and 0.35; at 0.16, 75 % is 0.12 and gives 0.28 and 0.04.
INSTANTIATE_TEST_SUITE_P(ByPrice, LuldBands,
                         ::testing::Values(BandCase{50.0, LuldTier::One, {52.5, 47.5}},   // 5 %
                                           BandCase{50.0, LuldTier::Two, {55.0, 45.0}},   // 10 %
                                           BandCase{2.0, LuldTier::One, {2.4, 1.6}},      // 20 % from $0.75 to $3
                                           BandCase{0.5, LuldTier::Two, {0.65, 0.35}},    // $0.15 below $0.75
                                           BandCase{0.16, LuldTier::Two, {0.28, 0.04}}),  // 75 % when less
                         [](const auto& case_info) {
                             // "price_0_16_tier_2": stable names (the raw bytes would include padding).
                             std::string price = std::to_string(case_info.param.reference);
                             // "0.160000" becomes "0.16" and "50.000000" becomes "50."; the search
                             // stops at the point, so the zero of 50 survives.
                             price.erase(price.find_last_not_of('0') + 1);
                             if (price.back() == '.') price.pop_back();
                             // Test names may hold only letters, digits and underscores.
                             std::replace(price.begin(), price.end(), '.', '_');
                             const int tier = case_info.param.tier == LuldTier::One ? 1 : 2;
                             // The tier keeps the two cases at 50 apart, as test names must be
                             // unique.
                             return "price_" + price + "_tier_" + std::to_string(tier);
                         });

// An empty window gives 0. Then 10, 11 and 12 average 11, and 11, 12 and 16 average 39 / 3 = 13.
TEST(ReferencePrice, IsTheMeanOfTheLastWindow) {
    ReferencePrice reference(3);
    EXPECT_EQ(reference.value(), 0.0);
    for (const double price : {10.0, 11.0, 12.0}) reference.add(price);
    EXPECT_DOUBLE_EQ(reference.value(), 11.0);
    reference.add(16.0);  // 10 leaves the window
    EXPECT_DOUBLE_EQ(reference.value(), 13.0);
}

}  // namespace
}  // namespace tessival::relay_sim
