#include "tessival/relay_sim/market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tessival::relay_sim {
namespace {

using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;

// The book as a reader that applies every change sees it; fails the test on
// a change that does not fit the book.
class ShadowBook {
public:
    explicit ShadowBook(const MarketSimulator& market) {
        for (const auto side : {DepthSide::Bid, DepthSide::Ask}) {
            for (const auto& row : market.rows(side)) apply(row);
        }
    }

    void apply(const DepthUpdate& change) {
        auto& rows = change.side == DepthSide::Bid ? bids_ : asks_;
        const bool occupied = rows.contains(change.position);
        switch (change.operation) {
            case DepthOperation::Insert: ASSERT_FALSE(occupied) << "insert at occupied " << change.position; break;
            case DepthOperation::Update: ASSERT_TRUE(occupied) << "update of free " << change.position; break;
            case DepthOperation::Delete:
                ASSERT_TRUE(occupied) << "delete of free " << change.position;
                rows.erase(change.position);
                return;
        }
        ASSERT_GT(change.size, 0);
        ASSERT_EQ(change.size % 100, 0) << "not a round lot: " << change.size;
        ASSERT_GT(change.price, 0.0);
        ASSERT_DOUBLE_EQ(change.price * 100.0, std::round(change.price * 100.0)) << "not whole cents: " << change.price;
        rows[change.position] = change;
    }

    [[nodiscard]] double best_bid() const { return best(bids_, std::greater<>()); }
    [[nodiscard]] double best_ask() const { return best(asks_, std::less<>()); }
    [[nodiscard]] const std::map<std::int32_t, DepthUpdate>& side(DepthSide side) const {
        return side == DepthSide::Bid ? bids_ : asks_;
    }

private:
    template <class Better>
    static double best(const std::map<std::int32_t, DepthUpdate>& rows, Better better) {
        double price = rows.begin()->second.price;
        for (const auto& [position, row] : rows) {
            if (better(row.price, price)) price = row.price;
        }
        return price;
    }

    std::map<std::int32_t, DepthUpdate> bids_;
    std::map<std::int32_t, DepthUpdate> asks_;
};

class MarketRun : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(MarketRun, KeepsTheBookExactUncrossedAndTight) {
    const auto profile = profile_for("ABAT", GetParam());
    MarketSimulator market(profile, GetParam());
    ShadowBook book(market);
    std::vector<DepthUpdate> changes;
    double spread_sum = 0.0;
    constexpr int kSteps = 60'000;
    for (int step = 0; step < kSteps; ++step) {
        changes.clear();
        const double bid_before = book.best_bid();
        const double ask_before = book.best_ask();
        if (step % 20 == 0) {
            // A trade prints at the touch and adds to the day's volume.
            const auto volume_before = market.volume().total_volume;
            const auto trade = market.step_trade(changes);
            EXPECT_TRUE(trade.price == bid_before || trade.price == ask_before) << trade.price;
            EXPECT_GT(trade.size, 0);
            EXPECT_EQ(market.volume().total_volume, volume_before + static_cast<double>(trade.size));
        } else {
            market.step_quotes(changes);
            ASSERT_FALSE(changes.empty());
        }
        for (const auto& change : changes) {
            book.apply(change);
            if (HasFatalFailure()) return;
        }
        // The reader's book agrees with the simulator's, and never crosses.
        ASSERT_EQ(std::llround(book.best_bid() * 100.0), market.best_bid_cents());
        ASSERT_EQ(std::llround(book.best_ask() * 100.0), market.best_ask_cents());
        const double spread = book.best_ask() - book.best_bid();
        ASSERT_GT(spread, 0.0) << "crossed at step " << step;
        ASSERT_LT(spread, 0.105) << "spread blew out at step " << step;
        spread_sum += spread;
        ASSERT_GE(book.side(DepthSide::Bid).size(), 8U);
        ASSERT_GE(book.side(DepthSide::Ask).size(), 8U);
    }
    EXPECT_LT(spread_sum / kSteps, 0.035) << "the spread should mostly be 1-3 cents";
    const double drift = std::abs(book.best_bid() * 100.0 - static_cast<double>(profile.reference_cents));
    EXPECT_LT(drift, static_cast<double>(profile.reference_cents) * 0.1) << "the walk should stay near the reference";
}

INSTANTIATE_TEST_SUITE_P(Seeds, MarketRun, ::testing::Values(1U, 2U, 3U));

TEST(MarketSimulator, ReturnsToAnEarlierBookWithChangesAReaderCanApply) {
    MarketSimulator market(profile_for("ABAT", 9), 9);
    const MarketSimulator start = market;
    ShadowBook book(market);
    std::vector<DepthUpdate> changes;
    for (int step = 0; step < 3000; ++step) market.step_quotes(changes);
    market.return_to(start, changes);
    for (const auto& change : changes) {
        book.apply(change);
        if (HasFatalFailure()) return;
    }
    for (const auto side : {DepthSide::Bid, DepthSide::Ask}) {
        std::map<std::int32_t, DepthUpdate> expected;
        for (auto row : start.rows(side)) expected[row.position] = row;
        std::map<std::int32_t, DepthUpdate> seen;
        for (auto [position, row] : book.side(side)) {
            row.operation = DepthOperation::Insert;
            seen[position] = row;
        }
        EXPECT_EQ(seen, expected);
    }
}

TEST(MarketSimulator, OneSeedOneMarket) {
    const auto changes_of = [](std::uint64_t seed) {
        MarketSimulator market(profile_for("ABAT", seed), seed);
        std::vector<DepthUpdate> changes;
        for (int step = 0; step < 500; ++step) market.step_quotes(changes);
        return changes;
    };
    EXPECT_EQ(changes_of(5), changes_of(5));
    EXPECT_NE(changes_of(5), changes_of(6));
}

}  // namespace
}  // namespace tessival::relay_sim
