#include "tessival/relay_sim/market.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/relay_sim/market_pace.hpp"

namespace tessival::relay_sim {
namespace {

using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kEventsPerMix = 50'000;  // sanitized builds run ten times fewer
#else
constexpr int kEventsPerMix = 500'000;
#endif

// Whole cents of a positive price.
std::int64_t cents_of(double price) {
    return static_cast<std::int64_t>(price * 100.0 + 0.5);  // NOLINT(bugprone-incorrect-roundings): positive
}

// The book as a reader that applies every change in order sees it (a
// core::L2Book); fails the test on a change that does not fit the book.
class ReaderBook {
public:
    explicit ReaderBook(const MarketSimulator& market) {
        for (const auto side : {DepthSide::Bid, DepthSide::Ask}) {
            for (const auto& row : market.rows(side)) book_.apply(row);
        }
    }

    void apply(const DepthUpdate& change) {
        const bool occupied = rows(change.side).find(change.position) != nullptr;
        switch (change.operation) {
            case DepthOperation::Insert:
                ASSERT_FALSE(occupied) << "insert at occupied " << change.position;
                break;
            case DepthOperation::Update:
                ASSERT_TRUE(occupied) << "update of free " << change.position;
                break;
            case DepthOperation::Delete:
                ASSERT_TRUE(occupied) << "delete of free " << change.position;
                break;
        }
        if (change.operation != DepthOperation::Delete) {
            ASSERT_GT(change.size, 0);
            ASSERT_EQ(change.size % 100, 0) << "not a round lot: " << change.size;
            ASSERT_DOUBLE_EQ(change.price * 100.0, std::round(change.price * 100.0))
                << "not whole cents: " << change.price;
        }
        book_.apply(change);
    }

    [[nodiscard]] const core::BookRows& rows(DepthSide side) const {
        return side == DepthSide::Bid ? book_.bids() : book_.asks();
    }

    // Whether this book's side holds exactly `expected` (a simulator's rows),
    // position for position.
    [[nodiscard]] ::testing::AssertionResult holds(DepthSide side, const std::vector<DepthUpdate>& expected) const {
        if (expected.size() != rows(side).size()) {
            return ::testing::AssertionFailure()
                   << rows(side).size() << " rows where the simulator holds " << expected.size();
        }
        for (const auto& row : expected) {
            const core::BookEntry* seen = rows(side).find(row.position);
            if (seen == nullptr || seen->size != row.size || seen->price != row.price ||
                seen->exchange != row.exchange) {
                return ::testing::AssertionFailure() << "row " << row.position << " differs";
            }
        }
        return ::testing::AssertionSuccess();
    }

    [[nodiscard]] ::testing::AssertionResult holds_rows_of(const MarketSimulator& market) const {
        auto same = holds(DepthSide::Bid, market.rows(DepthSide::Bid));
        return same ? holds(DepthSide::Ask, market.rows(DepthSide::Ask)) : same;
    }

private:
    core::L2Book book_{"ABAT"};
};

// One mix of trades and quote changes as the live relay paces them, and the
// price the market opens at.
struct Mix {
    std::uint64_t seed = 0;
    std::int64_t opening_cents = 0;
    double depth_rate = 0.0;  // depth changes a second outside bursts
    double trade_rate = 0.0;  // trades a second outside bursts
    double burst_factor = 1.0;
};

std::ostream& operator<<(std::ostream& out, const Mix& mix) {
    return out << "seed " << mix.seed << " at " << mix.opening_cents << " cents, " << mix.depth_rate
               << " depth changes/s, " << mix.trade_rate << " trades/s, bursts x" << mix.burst_factor;
}

// Both sides quoted, uncrossed and at most 10 cents apart; every row a round
// lot at a price within 20 % of the opening price.
::testing::AssertionResult is_a_market(const std::vector<DepthUpdate>& bids, const std::vector<DepthUpdate>& asks,
                                       std::int64_t opening_cents) {
    if (bids.empty() || asks.empty()) return ::testing::AssertionFailure() << "a side is empty";
    const std::int64_t lowest = opening_cents * 8 / 10;          // rounded out
    const std::int64_t highest = (opening_cents * 12 + 9) / 10;  // to whole cents
    std::int64_t best_bid = 0;
    std::int64_t best_ask = highest + 1;
    for (const auto* side : {&bids, &asks}) {
        for (const auto& row : *side) {
            const std::int64_t cents = cents_of(row.price);
            if (cents < lowest || cents > highest) return ::testing::AssertionFailure() << "price " << row.price;
            if (row.size <= 0 || row.size % 100 != 0) return ::testing::AssertionFailure() << "size " << row.size;
            if (side == &bids) best_bid = std::max(best_bid, cents);
            if (side == &asks) best_ask = std::min(best_ask, cents);
        }
    }
    if (best_bid >= best_ask) return ::testing::AssertionFailure() << "crossed: " << best_bid << " / " << best_ask;
    if (best_ask - best_bid > 10) return ::testing::AssertionFailure() << "spread of " << best_ask - best_bid;
    return ::testing::AssertionSuccess();
}

class MarketUnderLoad : public ::testing::TestWithParam<Mix> {};

// Plays the mix's ticks as the live relay does (a tick's trades first, then
// quote changes until the depth changes due are made) and checks the market
// after every event.
TEST_P(MarketUnderLoad, StaysAMarketAfterEveryEvent) {
    const Mix mix = GetParam();
    auto profile = profile_for("ABAT", mix.seed);
    profile.reference_cents = mix.opening_cents;
    MarketSimulator market(profile, mix.seed);
    ReaderBook book(market);
    std::mt19937_64 pacing(mix.seed ^ 0x5eedULL);
    MarketPace pace(mix.depth_rate, mix.trade_rate, mix.burst_factor, pacing);
    std::vector<DepthUpdate> changes;
    std::int64_t spread_sum = 0;

    const auto check_event = [&](int event) {
        for (const auto& change : changes) {
            book.apply(change);
            if (::testing::Test::HasFatalFailure()) return;
        }
        const auto bids = market.rows(DepthSide::Bid);
        const auto asks = market.rows(DepthSide::Ask);
        ASSERT_TRUE(book.holds(DepthSide::Bid, bids)) << "after event " << event;
        ASSERT_TRUE(book.holds(DepthSide::Ask, asks)) << "after event " << event;
        ASSERT_TRUE(is_a_market(bids, asks, mix.opening_cents)) << "after event " << event;
        ASSERT_GE(bids.size(), 8U) << "after event " << event;
        ASSERT_GE(asks.size(), 8U) << "after event " << event;
        spread_sum += market.best_ask_cents() - market.best_bid_cents();
    };

    int event = 0;
    int trades = 0;
    while (event < kEventsPerMix) {
        const TickEvents due = pace.tick(0.010);
        for (int i = 0; i < due.trades && event < kEventsPerMix; ++i, ++event, ++trades) {
            // A trade prints a positive size at the touch and adds it to the day's volume.
            const std::int64_t bid = market.best_bid_cents();
            const std::int64_t ask = market.best_ask_cents();
            const double volume = market.volume().total_volume;
            changes.clear();
            const auto trade = market.step_trade(changes);
            ASSERT_TRUE(cents_of(trade.price) == bid || cents_of(trade.price) == ask)
                << trade.price << " against " << bid << " / " << ask << " at event " << event;
            ASSERT_GT(trade.size, 0);
            ASSERT_EQ(market.volume().total_volume, volume + static_cast<double>(trade.size));
            check_event(event);
            if (HasFatalFailure()) return;
        }
        for (int made = 0; made < due.depth_changes && event < kEventsPerMix; ++event) {
            changes.clear();
            market.step_quotes(changes);
            ASSERT_FALSE(changes.empty());
            made += static_cast<int>(changes.size());
            check_event(event);
            if (HasFatalFailure()) return;
        }
    }
    EXPECT_EQ(trades > 0, mix.trade_rate > 0.0) << trades << " trades";
    EXPECT_LT(static_cast<double>(spread_sum) / kEventsPerMix, 3.5) << "the spread should mostly be 1-3 cents";
}

INSTANTIATE_TEST_SUITE_P(Mixes, MarketUnderLoad,
                         ::testing::Values(Mix{1, 6'665, 400, 5, 5},        // the relay's defaults
                                           Mix{2, 6'665, 400, 500, 5},      // trades outpace quote changes
                                           Mix{3, 6'665, 400, 2'000, 5},    // five trades to a depth change
                                           Mix{4, 200, 400, 2'000, 1},      // a two-dollar stock, no bursts
                                           Mix{5, 25'000, 100, 5'000, 20},  // trades only, in effect, with huge bursts
                                           Mix{6, 1'234, 0, 1'000, 5},      // no quote changes at all
                                           Mix{7, 4'321, 5'000, 50, 3},     // quote changes only, in effect
                                           Mix{8, 999, 2'000, 2'000, 10}),  // both busy, ten-fold bursts
                         [](const ::testing::TestParamInfo<Mix>& tested) {
                             return "Seed" + std::to_string(tested.param.seed);
                         });

TEST(MarketSimulator, ReturnsToAnEarlierBookWithChangesAReaderCanApply) {
    MarketSimulator market(profile_for("ABAT", 9), 9);
    const MarketSimulator start = market;
    ReaderBook book(market);
    std::vector<DepthUpdate> changes;
    for (int step = 0; step < 3000; ++step) {
        if (step % 5 == 0) {
            (void)market.step_trade(changes);
        } else {
            market.step_quotes(changes);
        }
    }
    market.return_to(start, changes);
    for (const auto& change : changes) {
        book.apply(change);
        if (HasFatalFailure()) return;
    }
    EXPECT_TRUE(book.holds_rows_of(start));
}

TEST(MarketSimulator, OneSeedOneMarket) {
    const auto changes_of = [](std::uint64_t seed) {
        MarketSimulator market(profile_for("ABAT", seed), seed);
        std::vector<DepthUpdate> changes;
        for (int step = 0; step < 500; ++step) {
            if (step % 3 == 0) (void)market.step_trade(changes);
            market.step_quotes(changes);
        }
        return changes;
    };
    EXPECT_EQ(changes_of(5), changes_of(5));
    EXPECT_NE(changes_of(5), changes_of(6));
}

}  // namespace
}  // namespace tessival::relay_sim
