// The book's row store and ladder against a plain reference: an ordered map
// per side and the ladder built the obvious way (group by price key, or by
// zone, in ascending position, sort each level's pairs and the levels, cut). Random
// records of every kind are applied to both and everything the book answers
// is compared after each batch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <vector>

#include "tessival/core/book.hpp"

namespace tessival::core {
namespace {

using ReferenceRows = std::map<std::int32_t, BookEntry>;

// Rows live in ordered maps, so a walk over a side runs in ascending position. The reference
// ladders and same_rows() rely on that order.
struct ReferenceBook {
    ReferenceRows bids;
    ReferenceRows asks;

    void apply(const DepthUpdate& update) {
        ReferenceRows& rows = update.side == DepthSide::Bid ? bids : asks;
        // A zero size removes the row whatever the operation says. Insert and Update are treated
        // alike: both overwrite the row at the position and shift no other row. Negative sizes are
        // kept as rows.
        if (update.operation != DepthOperation::Delete && update.size != 0) {
            rows[update.position] = BookEntry{update.exchange, update.price, update.size};
        } else {
            // Erasing a position that is not held does nothing, so the random Deletes need no
            // check first.
            rows.erase(update.position);
        }
    }
};

// The levels, keyed ascending, into the ladder best first and cut to depth,
// each level's exchanges largest first (equal sizes as they came).
void put_levels(SideLadder& ladder, std::map<std::int64_t, AggregatedLevel>& levels, std::size_t depth,
                SortOrder order) {
    for (auto& [key, level] : levels) {
        // The sort must be stable: ties keep their arrival order, which is ascending position.
        // Sizes 100, 300, 100 become 300, then the first 100, then the second.
        std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        ladder.levels.push_back(level);
    }
    // Reversing has to come before the cut. The map yields the lowest key first, so cutting a
    // Descending side first would keep its worst levels.
    if (order == SortOrder::Descending) std::reverse(ladder.levels.begin(), ladder.levels.end());
    if (ladder.levels.size() > depth) ladder.levels.resize(depth);
}

// Levels keyed by price key; the first row of a key sets the level's price.
// Keys, not prices, order the levels, so NaN prices (key 0) sort too.
SideLadder reference_ladder(const ReferenceRows& rows, std::size_t depth, SortOrder order) {
    SideLadder ladder;
    std::map<std::int64_t, AggregatedLevel> levels;
    for (const auto& [position, row] : rows) {
        // The comparison is strict, so among equal prices the row at the lowest position wins;
        // this decides between 0.0 and -0.0. A NaN in the first row stays the best price, since
        // nothing compares better than it, and a NaN in a later row never replaces a price.
        if (!ladder.best_price ||
            (order == SortOrder::Descending ? row.price > *ladder.best_price : row.price < *ladder.best_price)) {
            ladder.best_price = row.price;
        }
        // try_emplace leaves a level that already exists untouched, so its price stays that of the
        // row with the lowest position even when later rows with the same key have slightly
        // different prices.
        const auto [level, added] = levels.try_emplace(price_key(row.price), AggregatedLevel{row.price, 0, {}});
        // Sizes can be the int64 maximum, so a plain signed sum of two rows could overflow, which
        // is undefined behaviour.
        level->second.total_size = wrapping_add(level->second.total_size, row.size);
        // One pair per row: an exchange with two rows at this price appears twice here, unlike in
        // a zone.
        level->second.exchanges.emplace_back(row.exchange, row.size);
    }
    put_levels(ladder, levels, depth, order);
    return ladder;
}

// Zones keyed by zone key; in a zone one pair per exchange, summed, in the
// order the exchanges first come in ascending position, then sorted largest
// first as they came; the best price is the ungrouped side's. One tick is
// the ladder of reference_ladder().
SideLadder reference_grouped_ladder(const ReferenceRows& rows, std::size_t depth, SortOrder order,
                                    std::uint32_t grouping) {
    // A grouping of one cannot go through the code below, which would merge the pairs of an
    // exchange and take the level's price from the key instead of from the first row.
    if (grouping == 1) return reference_ladder(rows, depth, order);
    SideLadder ladder;
    // Depth 0 drops the levels but not the best price, which is found from the rows before any
    // cut.
    ladder.best_price = reference_ladder(rows, 0, order).best_price;
    std::map<std::int64_t, AggregatedLevel> zones;
    for (const auto& [position, row] : rows) {
        const std::int64_t zone = zone_key(price_key(row.price), grouping, order);
        // The level's price is the zone key turned back into a price, so it need not equal the
        // price of any row in the zone.
        const auto [level, added] = zones.try_emplace(
            zone, AggregatedLevel{static_cast<double>(zone) / static_cast<double>(kPriceKeysPerUnit), 0, {}});
        level->second.total_size = wrapping_add(level->second.total_size, row.size);
        auto& exchanges = level->second.exchanges;
        const std::string& exchange = row.exchange;
        // Rows NSDQ 300, ARCA 500, NSDQ 400 give the pairs NSDQ 700, ARCA 500. The order of first
        // appearance decides only between equal sums.
        const auto same =
            std::find_if(exchanges.begin(), exchanges.end(), [&](const auto& pair) { return pair.first == exchange; });
        if (same == exchanges.end()) {
            exchanges.emplace_back(row.exchange, row.size);
        } else {
            same->second = wrapping_add(same->second, row.size);
        }
    }
    // Sorting waits until all rows are summed, because a later row can still change which exchange
    // is largest.
    put_levels(ladder, zones, depth, order);
    return ladder;
}

// Equal as the page would see them: prices compared bit for bit, so that NaN
// matches NaN and -0 does not match 0.
bool same_bits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;  // NOLINT(bugprone-suspicious-memory-comparison): bits on purpose
}

bool same_entry(const BookEntry& a, const BookEntry& b) {
    return a.exchange == b.exchange && same_bits(a.price, b.price) && a.size == b.size;
}

::testing::AssertionResult same_ladder(const SideLadder& actual, const SideLadder& expected) {
    // Comparing has_value() first makes the dereference of the expected price valid: past that
    // test, both hold a price or neither does.
    if (actual.best_price.has_value() != expected.best_price.has_value() ||
        (actual.best_price && !same_bits(*actual.best_price, *expected.best_price))) {
        return ::testing::AssertionFailure() << "best price differs";
    }
    // Equal counts are needed before the loop, which indexes both vectors with the same i.
    if (actual.levels.size() != expected.levels.size()) {
        return ::testing::AssertionFailure() << actual.levels.size() << " levels instead of " << expected.levels.size();
    }
    for (std::size_t i = 0; i < actual.levels.size(); ++i) {
        const AggregatedLevel& a = actual.levels[i];
        const AggregatedLevel& e = expected.levels[i];
        // The exchanges are compared in order, so a wrong order among equal sizes fails too. If
        // nothing else differs, the message shows the same price and total on both sides.
        if (!same_bits(a.price, e.price) || a.total_size != e.total_size || a.exchanges != e.exchanges) {
            return ::testing::AssertionFailure() << "level " << i << " differs: price " << a.price << " vs " << e.price
                                                 << ", total " << a.total_size << " vs " << e.total_size;
        }
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult same_rows(const BookRows& actual, const ReferenceRows& expected) {
    if (actual.size() != expected.size()) {
        return ::testing::AssertionFailure() << actual.size() << " rows instead of " << expected.size();
    }
    std::vector<std::int32_t> visited;
    // A return inside the visitor would leave only the lambda, so the outcome is gathered here and
    // reported after the walk.
    bool rows_match = true;
    actual.for_each([&](std::int32_t position, const BookEntry& row, std::int64_t key) {
        visited.push_back(position);
        const auto it = expected.find(position);
        // The end() test must precede the use of it->second. Comparing addresses demands that
        // find() and the walk reach the same stored row, not a copy, and the key handed to the
        // visitor must match one computed afresh from the price.
        rows_match = rows_match && it != expected.end() && same_entry(it->second, row) &&
                     actual.find(position) == &row && key == price_key(row.price);
    });
    if (!rows_match) return ::testing::AssertionFailure() << "a visited row differs from the reference";
    std::vector<std::int32_t> positions;
    for (const auto& [position, row] : expected) positions.push_back(position);
    // Comparing whole vectors also catches a row visited twice or skipped.
    if (visited != positions) return ::testing::AssertionFailure() << "rows not visited in ascending position";
    return ::testing::AssertionSuccess();
}

// One kind of random market: where positions fall, how prices relate to
// positions, how many distinct prices and sizes there are.
struct Market {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* name;
    // This and the two other counts are used as divisors of a remainder, so they must be above
    // zero.
    std::int32_t dense_positions;  // most positions fall in [0, this)
    int price_levels;              // distinct cent prices
    bool prices_follow_positions;  // price moves with the position, as a relay's rows do
    int size_choices;              // few choices give many equal sizes
};

class BookAgainstReference : public ::testing::TestWithParam<Market> {};

// Both books get the same record at each step. The rows are asserted before the ladders are looked
// at, so a ladder failure means the ladder is wrong and not the rows under it.
TEST_P(BookAgainstReference, GivesTheSameRowsAndLadders) {
    const Market market = GetParam();
    // The fixed seed makes a failing batch repeatable. Adding, removing or reordering a pick()
    // changes all records after it.
    std::mt19937_64 rng(17);
    const auto pick = [&](std::uint64_t bound) { return rng() % bound; };
    const char* const exchanges[] = {"NSDQ", "ARCA", "", "A MARKET MAKER NAME LONGER THAN SSO", "EDGX"};
    // NaN, the infinities and 1e300 have no int64 counterpart, so they test what price_key() makes
    // of them. The two zeros compare equal but differ in their bits.
    const double odd_prices[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 -0.0,
                                 0.0,
                                 1e300,
                                 -1e300};
    // Negative positions, the ends of the int32 range and both sides of kDenseFloor.
    const std::int32_t odd_positions[] = {-1,
                                          -7,
                                          std::numeric_limits<std::int32_t>::min(),
                                          std::numeric_limits<std::int32_t>::max(),
                                          1'000'000,
                                          static_cast<std::int32_t>(BookRows::kDenseFloor) - 1,
                                          static_cast<std::int32_t>(BookRows::kDenseFloor),
                                          static_cast<std::int32_t>(BookRows::kDenseFloor) * 3};
    L2Book book("ABAT");
    ReferenceBook reference;
    for (int batch = 0; batch < 30; ++batch) {
        for (int i = 0; i < 250; ++i) {
            DepthUpdate update;
            update.side = pick(2) == 0 ? DepthSide::Bid : DepthSide::Ask;
            update.position = pick(50) == 0
                                  ? odd_positions[pick(std::size(odd_positions))]
                                  : static_cast<std::int32_t>(pick(static_cast<std::uint64_t>(market.dense_positions)));
            // Of ten outcomes, 0 and 1 delete, 2 to 5 insert and 6 to 9 update.
            const auto kind = pick(10);
            update.operation =
                kind < 2 ? DepthOperation::Delete : (kind < 6 ? DepthOperation::Insert : DepthOperation::Update);
            // The remainder of a negative position is negative: position -7 with 40 levels gives
            // -7, which for a bid makes 100.07, on the ask side of 100.
            const auto level = market.prices_follow_positions
                                   ? static_cast<double>(update.position % market.price_levels)
                                   : static_cast<double>(pick(static_cast<std::uint64_t>(market.price_levels)));
            const double direction = update.side == DepthSide::Bid ? -1.0 : 1.0;
            // Level 25 gives a bid of 99.75 and an ask of 100.25.
            update.price = (10000.0 + direction * level) / 100.0;
            if (pick(8) == 0) update.price += 0.00003;  // within the same ten-thousandth
            if (pick(60) == 0) update.price = odd_prices[pick(std::size(odd_prices))];
            // The cast comes before the subtraction so that the result can go below zero. Three
            // choices give -100, 0 and 100, and the 0 removes a row even on an Insert or Update.
            update.size = static_cast<std::int64_t>(pick(static_cast<std::uint64_t>(market.size_choices))) * 100 - 100;
            if (pick(80) == 0) update.size = std::numeric_limits<std::int64_t>::max();
            update.exchange = exchanges[pick(std::size(exchanges))];
            book.apply(update);
            reference.apply(update);
        }
        ASSERT_TRUE(same_rows(book.bids(), reference.bids)) << "batch " << batch;
        ASSERT_TRUE(same_rows(book.asks(), reference.asks)) << "batch " << batch;
        // Depth 0 must still give a best price, and the largest size_t must cut nothing; there, a
        // sum such as depth + 1 would wrap to 0.
        for (const std::size_t depth :
             {std::size_t{0}, std::size_t{1}, std::size_t{10}, std::size_t{50}, std::size_t{64}, std::size_t{65},
              std::size_t{500}, std::numeric_limits<std::size_t>::max()}) {
            EXPECT_TRUE(same_ladder(L2Book::ladder(book.bids(), depth, SortOrder::Descending),
                                    reference_ladder(reference.bids, depth, SortOrder::Descending)))
                << "bids, batch " << batch << ", depth " << depth;
            EXPECT_TRUE(same_ladder(L2Book::ladder(book.asks(), depth, SortOrder::Ascending),
                                    reference_ladder(reference.asks, depth, SortOrder::Ascending)))
                << "asks, batch " << batch << ", depth " << depth;
            for (const std::uint32_t grouping : kGroupings) {
                SideLadder bids;
                SideLadder asks;
                // The call returns the best price and writes the levels through its last argument;
                // together they fill one SideLadder that same_ladder() can compare.
                bids.best_price =
                    L2Book::fill_grouped_ladder(book.bids(), depth, SortOrder::Descending, grouping, bids.levels);
                asks.best_price =
                    L2Book::fill_grouped_ladder(book.asks(), depth, SortOrder::Ascending, grouping, asks.levels);
                EXPECT_TRUE(
                    same_ladder(bids, reference_grouped_ladder(reference.bids, depth, SortOrder::Descending, grouping)))
                    << "bids, batch " << batch << ", depth " << depth << ", grouping " << grouping;
                EXPECT_TRUE(
                    same_ladder(asks, reference_grouped_ladder(reference.asks, depth, SortOrder::Ascending, grouping)))
                    << "asks, batch " << batch << ", depth " << depth << ", grouping " << grouping;
            }
        }
        // At depth 0 the reference has no levels, which matches the empty levels paired with
        // best_bid() and best_ask() below, so just the best prices are compared.
        const SideLadder reference_bids = reference_ladder(reference.bids, 0, SortOrder::Descending);
        const SideLadder reference_asks = reference_ladder(reference.asks, 0, SortOrder::Ascending);
        EXPECT_TRUE(same_ladder({{}, book.best_bid()}, reference_bids)) << "best bid, batch " << batch;
        EXPECT_TRUE(same_ladder({{}, book.best_ask()}, reference_asks)) << "best ask, batch " << batch;
    }
    // Records that change nothing, such as a Delete of an absent position, count as well.
    EXPECT_EQ(book.update_count(), 30u * 250u);
}

INSTANTIATE_TEST_SUITE_P(Markets, BookAgainstReference,
                         ::testing::Values(Market{"RelayRowsFollowPrices", 40, 40, true, 8},
                                           Market{"ScatteredPricesManyTies", 300, 60, false, 3},
                                           Market{"FewPricesLongLevels", 1500, 3, false, 50},
                                           Market{"PositionsBeyondTheVector", 3000, 400, false, 20}),
                         [](const auto& market_info) { return std::string(market_info.param.name); });

TEST(BookRows, PositionsAnywhereAreStoredFoundAndVisitedInOrder) {
    const auto floor = static_cast<std::int32_t>(BookRows::kDenseFloor);
    // Listed from highest to lowest, the reverse of the order in which the walk must deliver them.
    const std::int32_t positions[] = {std::numeric_limits<std::int32_t>::max(), floor * 5, floor, floor - 1, 3, 0, -1,
                                      std::numeric_limits<std::int32_t>::min()};
    BookRows rows;
    // The price repeats the position, which a double holds exactly, so the visitor can tell
    // whether a row came with its own position.
    for (const std::int32_t position : positions) rows.store(position, "X", static_cast<double>(position), 1);
    EXPECT_EQ(rows.size(), std::size(positions));

    std::vector<std::int32_t> visited;
    rows.for_each([&](std::int32_t position, const BookEntry& row, std::int64_t key) {
        visited.push_back(position);
        EXPECT_EQ(row.price, static_cast<double>(position));
        EXPECT_EQ(key, price_key(row.price));
    });
    std::vector<std::int32_t> ascending(std::begin(positions), std::end(positions));
    std::sort(ascending.begin(), ascending.end());
    EXPECT_EQ(visited, ascending);

    // Positions 2, -2 and floor * 4 all lie between stored ones. For an absent row find() gives
    // null while at() throws.
    EXPECT_EQ(rows.find(2), nullptr);
    EXPECT_EQ(rows.find(-2), nullptr);
    EXPECT_THROW((void)rows.at(floor * 4), std::out_of_range);
    for (const std::int32_t position : positions) {
        rows.erase(position);
        EXPECT_EQ(rows.find(position), nullptr) << position;
    }
    EXPECT_TRUE(rows.empty());
}

TEST(BookRows, RowsMovedIntoTheGrowingVectorKeepTheirValues) {
    // Position 1500 lies beyond the vector while few rows are held; once
    // enough rows are held the vector grows over it and takes the row in.
    BookRows rows;
    rows.store(1500, "FAR", 15.0, 7);
    for (std::int32_t position = 0; position < 800; ++position) rows.store(position, "NEAR", 1.0, 1);
    rows.store(1600, "FARTHER", 16.0, 8);  // now within the vector's reach: 1600 < 2 * (801 + 1)
    EXPECT_EQ(rows.at(1500), (BookEntry{"FAR", 15.0, 7}));
    EXPECT_EQ(rows.at(1600), (BookEntry{"FARTHER", 16.0, 8}));
    // This must overwrite the row in its new place. A second copy would show in the final count of
    // 802: 800 near rows and two far ones.
    rows.store(1500, "FAR", 15.5, 9);
    EXPECT_EQ(rows.at(1500), (BookEntry{"FAR", 15.5, 9}));
    EXPECT_EQ(rows.size(), 802u);
}

TEST(BookRows, EqualityIgnoresHowTheRowsWereStored) {
    BookRows forward;
    BookRows backward;
    for (std::int32_t position = 0; position < 3000; position += 3)
        forward.store(position, "A", position * 0.5, position + 1);
    // Filled from the top down with all 3000 positions, then thinned to the same 1000 multiples of
    // three that the other store received in ascending order.
    for (std::int32_t position = 2999; position >= 0; --position) {
        backward.store(position, "A", position * 0.5, position + 1);
        if (position % 3 != 0) backward.erase(position);
    }
    EXPECT_TRUE(forward == backward);
    // Price 1.5 and size 4 are what the loop stored at position 3, so the exchange alone makes the
    // difference.
    backward.store(3, "B", 1.5, 4);
    EXPECT_FALSE(forward == backward);
    backward.store(3, "A", 1.5, 4);
    EXPECT_TRUE(forward == backward);
    // Removes the highest row, leaving 999 rows against 1000, with all the remaining ones equal.
    backward.erase(2997);
    EXPECT_FALSE(forward == backward);
}

}  // namespace
}  // namespace tessival::core
