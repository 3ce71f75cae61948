/*
 * Checks the order book with small hand-made books and with random ones. Records built by row() go
 * through apply or apply_all into the rows of one side, keyed by position; aggregate and ladder
 * then read a side without needing any earlier call and group its rows into price levels. Grouping
 * rests on price_key, which turns a price into whole ten-thousandths, so the last tests pin its
 * rounding, its limits and its treatment of NaN. Expected values are mostly written out, and the
 * random tests compare two ways of getting the same answer.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "tessival/core/book.hpp"

namespace tessival::core {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;
using ::testing::UnorderedElementsAre;

// The braces fill DepthUpdate in member order, so a reordering of its members has to be followed
// here. The defaults give an insert with an empty exchange name.
DepthUpdate row(DepthSide side, std::int32_t position, double price, std::int64_t size, std::string exchange = "",
                DepthOperation operation = DepthOperation::Insert) {
    return DepthUpdate{position, operation, side, false, price, size, std::move(exchange)};
}

TEST(L2Book, InsertAtOccupiedPositionReplacesOnlyThatRow) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 0, 10.00, 100, "A"));
    book.apply(row(DepthSide::Bid, 1, 9.99, 200, "B"));
    // An insert at an occupied position does not push rows down: position 1 must still hold 9.99,
    // and three records leave two rows.
    book.apply(row(DepthSide::Bid, 0, 10.01, 300, "C"));

    ASSERT_EQ(book.bids().size(), 2u);
    EXPECT_EQ(book.bids().at(0), (BookEntry{"C", 10.01, 300}));
    EXPECT_EQ(book.bids().at(1), (BookEntry{"B", 9.99, 200}));
    EXPECT_EQ(book.update_count(), 3u);
}

TEST(L2Book, SizeZeroOrDeleteRemovesAndEveryRecordCounts) {
    struct Case {
        const char* name;
        DepthOperation operation;
        std::int64_t size;
    };
    // The delete carries size 500 to show that its size is not looked at, and a zero size removes
    // whatever the operation says. Each case counts 3 records: one store, one removal and one
    // removal that finds nothing.
    for (const Case& c : {Case{"delete", DepthOperation::Delete, 500}, Case{"update size 0", DepthOperation::Update, 0},
                          Case{"insert size 0", DepthOperation::Insert, 0}}) {
        L2Book book("ABAT");
        book.apply(row(DepthSide::Ask, 4, 10.5, 100, "X"));
        book.apply(row(DepthSide::Ask, 4, 99.0, c.size, "ignored", c.operation));
        EXPECT_TRUE(book.asks().empty()) << c.name;
        book.apply(row(DepthSide::Ask, 4, 99.0, c.size, "ignored", c.operation));  // nothing left to remove
        EXPECT_EQ(book.update_count(), 3u) << c.name;
    }
}

TEST(L2Book, SidesAreIndependentAndNegativeSizesAreStored) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 2, 10.0, 100));
    book.apply(row(DepthSide::Ask, 2, 10.1, -50));
    book.apply(row(DepthSide::Ask, 2, 0, 0, "", DepthOperation::Delete));
    ASSERT_EQ(book.bids().size(), 1u);
    EXPECT_TRUE(book.asks().empty());

    book.apply(row(DepthSide::Ask, 3, 10.2, -50));
    EXPECT_EQ(book.asks().at(3).size, -50);
}

TEST(L2Book, KeepsItsSymbolThroughRecords) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 9, 1.0, 0, "", DepthOperation::Delete));
    EXPECT_EQ(book.symbol(), "ABAT");
}

// The order within the batch matters: bid 0 must end as the later 10.01 row, and ask 0 is stored
// and then deleted. An empty batch adds nothing to the count.
TEST(L2Book, ABatchLeavesTheBookAsOneByOneDoes) {
    const std::vector<DepthUpdate> batch = {
        row(DepthSide::Bid, 0, 10.00, 100, "A"),
        row(DepthSide::Ask, 0, 10.02, 300, "B"),
        row(DepthSide::Bid, 0, 10.01, 200, "C", DepthOperation::Update),
        row(DepthSide::Ask, 0, 0, 0, "", DepthOperation::Delete),
        row(DepthSide::Ask, 7, 0, 0, "", DepthOperation::Delete),  // nothing there: still counted
        row(DepthSide::Ask, 1, 10.03, 50, "D"),
    };
    L2Book one_by_one("ABAT");
    for (const auto& update : batch) one_by_one.apply(update);
    L2Book batched("ABAT");
    batched.apply_all(batch);

    EXPECT_EQ(batched.bids(), one_by_one.bids());
    EXPECT_EQ(batched.asks(), one_by_one.asks());
    EXPECT_EQ(batched.update_count(), 6u);

    batched.apply_all({});
    EXPECT_EQ(batched.update_count(), 6u);
}

TEST(L2Book, RowsWithinOneTenThousandthFormOneLevel) {
    L2Book book("ABAT");
    // The first two prices scale to 100001 and 100001.2, which both round to key 100001; the third
    // has key 100002. The shared level totals 100 + 300 = 400 and lists the larger size first.
    book.apply(row(DepthSide::Bid, 0, 10.0001, 100, "A"));
    book.apply(row(DepthSide::Bid, 1, 10.00012, 300, "B"));
    book.apply(row(DepthSide::Bid, 2, 10.0002, 50, "C"));

    const auto levels = L2Book::aggregate(book.bids(), 10, SortOrder::Descending);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_DOUBLE_EQ(levels[0].price, 10.0002);
    // Either row's price is accepted for the level, so this test does not fix which one represents
    // it.
    EXPECT_THAT(levels[1].price, ::testing::AnyOf(10.0001, 10.00012));
    EXPECT_EQ(levels[1].total_size, 400);
    EXPECT_THAT(levels[1].exchanges, ElementsAre(Pair("B", 300), Pair("A", 100)));
}

// Pairs are not merged by exchange name, and an empty name is listed like any other.
TEST(L2Book, SameExchangeTwiceAtOnePriceGivesTwoPairs) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Ask, 0, 5.25, 100, "NSDQ"));
    book.apply(row(DepthSide::Ask, 7, 5.25, 100, "NSDQ"));
    book.apply(row(DepthSide::Ask, 3, 5.25, 400, ""));
    const auto levels = L2Book::aggregate(book.asks(), 5, SortOrder::Ascending);
    ASSERT_EQ(levels.size(), 1u);
    EXPECT_EQ(levels[0].total_size, 600);
    EXPECT_THAT(levels[0].exchanges, ElementsAre(Pair("", 400), Pair("NSDQ", 100), Pair("NSDQ", 100)));
}

TEST(L2Book, AggregateSortsAndCutsToDepth) {
    L2Book book("ABAT");
    for (int i = 0; i < 25; ++i) {
        // Bid prices rise with the position, so the best bid, 10.24, sits at position 24. Levels
        // must be ordered by price, since taking the first ten positions would give the worst
        // bids.
        book.apply(row(DepthSide::Bid, i, 10.0 + i * 0.01, 100));
        book.apply(row(DepthSide::Ask, i, 20.0 + i * 0.01, 100));
    }
    const auto bids = L2Book::aggregate(book.bids(), 10, SortOrder::Descending);
    const auto asks = L2Book::aggregate(book.asks(), 10, SortOrder::Ascending);
    ASSERT_EQ(bids.size(), 10u);
    ASSERT_EQ(asks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_DOUBLE_EQ(bids[i].price, 10.24 - static_cast<double>(i) * 0.01);
        EXPECT_DOUBLE_EQ(asks[i].price, 20.0 + static_cast<double>(i) * 0.01);
    }
    EXPECT_TRUE(L2Book::aggregate(book.bids(), 0, SortOrder::Descending).empty());
    EXPECT_EQ(L2Book::aggregate(book.bids(), 100, SortOrder::Descending).size(), 25u);
}

TEST(L2Book, EmptySidesAndCrossedBook) {
    L2Book book("ABAT");
    EXPECT_TRUE(L2Book::aggregate(book.bids(), 10, SortOrder::Descending).empty());
    EXPECT_FALSE(book.best_bid());
    EXPECT_FALSE(book.best_ask());

    book.apply(row(DepthSide::Bid, 0, 10.00, 100));
    book.apply(row(DepthSide::Bid, 1, 9.50, 100));
    // The best ask of 9.99 lies below the best bid of 10.00; each side is still reported as it
    // stands.
    book.apply(row(DepthSide::Ask, 0, 9.99, 100));
    book.apply(row(DepthSide::Ask, 1, 11.0, 100));
    EXPECT_EQ(book.best_bid(), 10.00);
    EXPECT_EQ(book.best_ask(), 9.99);
}

// Same value, where NaN equals NaN.
bool same_price(std::optional<double> a, std::optional<double> b) {
    // Two absent prices match, one absent price does not, and the values below are read only when
    // both exist.
    if (!a || !b) return !a && !b;
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

TEST(L2Book, LadderFindsTheSameBestPricesAsBestBidAndBestAsk) {
    // Churned books with prices a sub-tick apart, NaN and infinities among them.
    std::mt19937 rng(11);
    // 10.00004 has the same key as 10.00 yet is the better bid, so a best price found from keys
    // alone could not tell them apart.
    const double odd_prices[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(), 10.00004, 10.00005, -0.0};
    for (int trial = 0; trial < 50; ++trial) {
        L2Book book("ABAT");
        for (int i = 0; i < 400; ++i) {
            const auto side = rng() % 2 == 0 ? DepthSide::Bid : DepthSide::Ask;
            const auto position = static_cast<std::int32_t>(rng() % 60);
            const double price = rng() % 25 == 0 ? odd_prices[rng() % 6] : 10.0 + static_cast<double>(rng() % 40) * 0.01;
            const auto operation = rng() % 6 == 0 ? DepthOperation::Delete : DepthOperation::Insert;
            book.apply(row(side, position, price, static_cast<std::int64_t>(rng() % 5) * 100, "X", operation));
        }
        // Depth 0 is included because the best price must not depend on how many levels are kept.
        for (const std::size_t depth : {0u, 1u, 10u, 50u}) {
            const SideLadder bids = L2Book::ladder(book.bids(), depth, SortOrder::Descending);
            const SideLadder asks = L2Book::ladder(book.asks(), depth, SortOrder::Ascending);
            EXPECT_TRUE(same_price(bids.best_price, book.best_bid())) << trial;
            EXPECT_TRUE(same_price(asks.best_price, book.best_ask())) << trial;
        }
    }
    const L2Book empty("ABAT");
    EXPECT_FALSE(L2Book::ladder(empty.bids(), 10, SortOrder::Descending).best_price);
}

TEST(L2Book, SizeSumsWrapInsteadOfOverflowing) {
    L2Book book("ABAT");
    const auto max = std::numeric_limits<std::int64_t>::max();
    book.apply(row(DepthSide::Bid, 0, 1.0, max));
    book.apply(row(DepthSide::Bid, 1, 1.0, 2));
    const auto levels = L2Book::aggregate(book.bids(), 1, SortOrder::Descending);
    // The largest int64 plus 1 wraps to the smallest, and the second unit brings it to the
    // smallest plus 1.
    EXPECT_EQ(levels[0].total_size, std::numeric_limits<std::int64_t>::min() + 1);
}

TEST(PriceKey, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double price;
        std::int64_t key;
    };
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    // The key is the price times 10,000, rounded: 0.00005 gives 0.5 and so 1, and -10.00015 gives
    // -100001.5 and so -100002. Products outside int64 stop at its limits, and NaN becomes 0.
    for (const Case& c : {Case{10.0001, 100001}, Case{0.00005, 1}, Case{-0.00005, -1}, Case{0.000049, 0},
                          Case{-10.00015, -100002}, Case{1e300, max}, Case{-1e300, min},
                          Case{std::numeric_limits<double>::infinity(), max}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(price_key(c.price), c.key) << c.price;
    }
}

TEST(PriceKey, MatchesStdRoundAcrossMagnitudesAndAtHalves) {
    std::mt19937_64 rng(3);
    // At the top, 10^14.5 * 10^4 is about 3.2e18, below the int64 limit of about 9.2e18; beyond it
    // the cast in the expected value would be undefined.
    std::uniform_real_distribution<double> exponent(-8.0, 14.5);  // products stay within int64
    for (int i = 0; i < 200'000; ++i) {
        const double magnitude = std::pow(10.0, exponent(rng));
        const double price = (rng() % 2 == 0 ? 1.0 : -1.0) * magnitude;
        EXPECT_EQ(price_key(price), static_cast<std::int64_t>(std::round(price * 10'000.0))) << price;
    }
    // Exact halves, and the edge where doubles stop having fractions.
    for (const double scaled : {0.5, 1.5, 2.5, 4503599627370495.5, 4503599627370496.0, 4503599627370497.0}) {
        for (const double sign : {1.0, -1.0}) {
            const double price = sign * scaled / 10'000.0;
            // Dividing and multiplying again may not restore the scaled value exactly, so the
            // expected key is computed from the same product rather than from scaled.
            EXPECT_EQ(price_key(price), static_cast<std::int64_t>(std::round(price * 10'000.0))) << price;
        }
    }
}

}  // namespace
}  // namespace tessival::core
