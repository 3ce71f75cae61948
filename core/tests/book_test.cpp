/*
 * Pins down how a depth book stores its rows and how a side is reduced to price levels. Records
 * built by row() go through apply or apply_all into the bids and asks, and the static functions of
 * L2Book then turn one side into sorted levels, cut to a depth. The price arithmetic beneath, in
 * integer units of 0.0001, is also tested directly through price_key, zone_key and zone_width.
 * Tests build their own books and share no state, and the random ones use fixed seeds, so a
 * failure can be repeated.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "tessival/core/book.hpp"

namespace tessival::core {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The parameters run in a different order from the fields of DepthUpdate: operation comes last
// here so that it can default to Insert, but second in the record. The fourth field is false in
// every record these tests build.
DepthUpdate row(DepthSide side, std::int32_t position, double price, std::int64_t size, std::string exchange = "",
                DepthOperation operation = DepthOperation::Insert) {
    return DepthUpdate{position, operation, side, false, price, size, std::move(exchange)};
}

// A row is found by its position, and an insert doesn't push the others down. After the third
// record position 0 holds C at 10.01, A is gone, and B is still at position 1.
TEST(L2Book, InsertAtOccupiedPositionReplacesOnlyThatRow) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 0, 10.00, 100, "A"));
    book.apply(row(DepthSide::Bid, 1, 9.99, 200, "B"));
    book.apply(row(DepthSide::Bid, 0, 10.01, 300, "C"));

    ASSERT_EQ(book.bids().size(), 2u);
    EXPECT_EQ(book.bids().at(0), (BookEntry{"C", 10.01, 300}));
    EXPECT_EQ(book.bids().at(1), (BookEntry{"B", 9.99, 200}));
    EXPECT_EQ(book.update_count(), 3u);
}

// Three ways to clear a row: the Delete operation whatever its size (500 here), and an Update or
// an Insert of size 0. The price and exchange of such a record don't matter.
TEST(L2Book, SizeZeroOrDeleteRemovesAndEveryRecordCounts) {
    struct Case {
        const char* name;
        DepthOperation operation;
        std::int64_t size;
    };
    for (const Case& c : {Case{"delete", DepthOperation::Delete, 500}, Case{"update size 0", DepthOperation::Update, 0},
                          Case{"insert size 0", DepthOperation::Insert, 0}}) {
        L2Book book("ABAT");
        book.apply(row(DepthSide::Ask, 4, 10.5, 100, "X"));
        book.apply(row(DepthSide::Ask, 4, 99.0, c.size, "ignored", c.operation));
        EXPECT_TRUE(book.asks().empty()) << c.name;
        book.apply(row(DepthSide::Ask, 4, 99.0, c.size, "ignored", c.operation));  // nothing left to remove
        // One insert and two removals make 3, though the second removal found an empty position.
        // The count is of records received, not of changes made.
        EXPECT_EQ(book.update_count(), 3u) << c.name;
    }
}

// Both sides use position 2, so a delete that ignored the side would also take the bid.
TEST(L2Book, SidesAreIndependentAndNegativeSizesAreStored) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 2, 10.0, 100));
    book.apply(row(DepthSide::Ask, 2, 10.1, -50));
    book.apply(row(DepthSide::Ask, 2, 0, 0, "", DepthOperation::Delete));
    ASSERT_EQ(book.bids().size(), 1u);
    EXPECT_TRUE(book.asks().empty());

    // Only a size of exactly 0 removes a row. A negative size is kept as it came, so a test for
    // size <= 0 in apply would fail here.
    book.apply(row(DepthSide::Ask, 3, 10.2, -50));
    EXPECT_EQ(book.asks().at(3).size, -50);
}

// The only record deletes from an empty position, so the symbol has to come from the constructor.
TEST(L2Book, KeepsItsSymbolThroughRecords) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 9, 1.0, 0, "", DepthOperation::Delete));
    EXPECT_EQ(book.symbol(), "ABAT");
}

// The batch touches the same positions more than once, so it must be applied in order: bid 0 ends
// as C at 10.01, and ask 0 is inserted and then deleted, leaving only D at ask 1.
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
    // A fixed number rather than one_by_one's count, so the two books can't pass by agreeing on a
    // wrong one. All six records count, the delete at empty position 7 included.
    EXPECT_EQ(batched.update_count(), 6u);

    // An empty batch is allowed and adds nothing to the count.
    batched.apply_all({});
    EXPECT_EQ(batched.update_count(), 6u);
}

// Rows belong together when their prices round to the same multiple of 0.0001: 10.0001 and
// 10.00012 both give 100001, while 10.0002 gives 100002 and stands alone.
TEST(L2Book, RowsWithinOneTenThousandthFormOneLevel) {
    L2Book book("ABAT");
    book.apply(row(DepthSide::Bid, 0, 10.0001, 100, "A"));
    book.apply(row(DepthSide::Bid, 1, 10.00012, 300, "B"));
    book.apply(row(DepthSide::Bid, 2, 10.0002, 50, "C"));

    const auto levels = L2Book::aggregate(book.bids(), 10, SortOrder::Descending);
    ASSERT_EQ(levels.size(), 2u);
    EXPECT_DOUBLE_EQ(levels[0].price, 10.0002);
    // Either raw price may stand for the merged level; callers can't count on which one it is.
    EXPECT_THAT(levels[1].price, ::testing::AnyOf(10.0001, 10.00012));
    EXPECT_EQ(levels[1].total_size, 400);
    // Within a level the larger size comes first, so B with 300 precedes A although A has the
    // lower position.
    EXPECT_THAT(levels[1].exchanges, ElementsAre(Pair("B", 300), Pair("A", 100)));
}

// aggregate lists one pair per row and doesn't merge an exchange with itself, unlike the grouped
// ladder below. An empty exchange name is listed like the others, and its 400 puts it first.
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

// Bids rise with their position, so position 0 holds the worst one, 10.00, and position 24 the
// best, 10.24. Levels must therefore be sorted by price before the cut to depth; cutting the rows
// first would lose the best bids.
TEST(L2Book, AggregateSortsAndCutsToDepth) {
    L2Book book("ABAT");
    for (int i = 0; i < 25; ++i) {
        book.apply(row(DepthSide::Bid, i, 10.0 + i * 0.01, 100));
        book.apply(row(DepthSide::Ask, i, 20.0 + i * 0.01, 100));
    }
    const auto bids = L2Book::aggregate(book.bids(), 10, SortOrder::Descending);
    const auto asks = L2Book::aggregate(book.asks(), 10, SortOrder::Ascending);
    ASSERT_EQ(bids.size(), 10u);
    ASSERT_EQ(asks.size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        // The ten bids run from 10.24 down to 10.15. The expected value is computed along another
        // path than the stored one, so the comparison has to allow for the last bits.
        EXPECT_DOUBLE_EQ(bids[i].price, 10.24 - static_cast<double>(i) * 0.01);
        EXPECT_DOUBLE_EQ(asks[i].price, 20.0 + static_cast<double>(i) * 0.01);
    }
    // Depth 0 gives no levels, and a depth above the number of levels returns the 25 there are
    // without padding.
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
    book.apply(row(DepthSide::Ask, 0, 9.99, 100));
    book.apply(row(DepthSide::Ask, 1, 11.0, 100));
    // Each best price looks at its own side only. Here the bid of 10.00 lies above the ask of
    // 9.99, and both are reported as they stand.
    EXPECT_EQ(book.best_bid(), 10.00);
    EXPECT_EQ(book.best_ask(), 9.99);
}

// Same value, where NaN equals NaN.
bool same_price(std::optional<double> a, std::optional<double> b) {
    // With one side missing, the two match only if both are. Leaving here also makes the
    // dereferences below valid.
    if (!a || !b) return !a && !b;
    return (std::isnan(*a) && std::isnan(*b)) || *a == *b;
}

// ladder reports a best price along with its levels, and it must agree with best_bid and best_ask
// on whatever the book holds. Random books reach mixes of odd prices that hand-written rows would
// hardly cover.
TEST(L2Book, LadderFindsTheSameBestPricesAsBestBidAndBestAsk) {
    // Churned books with prices a sub-tick apart, NaN and infinities among them.
    std::mt19937 rng(11);
    // NaN compares false with everything, itself included, so the outcome of a search for the best
    // price can depend on how its comparisons are written. 10.00004 shares the key of 10.00 yet is
    // a different price.
    const double odd_prices[] = {std::numeric_limits<double>::quiet_NaN(),
                                 std::numeric_limits<double>::infinity(),
                                 -std::numeric_limits<double>::infinity(),
                                 10.00004,
                                 10.00005,
                                 -0.0};
    for (int trial = 0; trial < 50; ++trial) {
        L2Book book("ABAT");
        for (int i = 0; i < 400; ++i) {
            const auto side = rng() % 2 == 0 ? DepthSide::Bid : DepthSide::Ask;
            // 400 records over 60 positions on two sides overwrite and remove rows many times.
            const auto position = static_cast<std::int32_t>(rng() % 60);
            const double price =
                rng() % 25 == 0 ? odd_prices[rng() % 6] : 10.0 + static_cast<double>(rng() % 40) * 0.01;
            const auto operation = rng() % 6 == 0 ? DepthOperation::Delete : DepthOperation::Insert;
            // Sizes are 0 to 400 in steps of 100, so about one insert in five is a removal too.
            book.apply(row(side, position, price, static_cast<std::int64_t>(rng() % 5) * 100, "X", operation));
        }
        // Depth 0 is included because the best price must not depend on how many levels are asked
        // for.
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

// Both rows share the price 1.0 and so one level. The maximum plus 1 wraps to the minimum, and the
// second unit gives the minimum plus 1. Plain signed addition would be undefined behaviour here.
TEST(L2Book, SizeSumsWrapInsteadOfOverflowing) {
    L2Book book("ABAT");
    const auto max = std::numeric_limits<std::int64_t>::max();
    book.apply(row(DepthSide::Bid, 0, 1.0, max));
    book.apply(row(DepthSide::Bid, 1, 1.0, 2));
    const auto levels = L2Book::aggregate(book.bids(), 1, SortOrder::Descending);
    EXPECT_EQ(levels[0].total_size, std::numeric_limits<std::int64_t>::min() + 1);
}

// The key is the price times 10,000, rounded to a whole number: 0.00005 becomes 0.5 and rounds to
// 1, its negative to -1, and 0.000049 becomes 0.49 and rounds to 0. Products beyond the int64
// range stop at its ends, and NaN maps to 0.
TEST(PriceKey, RoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double price;
        std::int64_t key;
    };
    const auto max = std::numeric_limits<std::int64_t>::max();
    const auto min = std::numeric_limits<std::int64_t>::min();
    for (const Case& c : {Case{10.0001, 100001}, Case{0.00005, 1}, Case{-0.00005, -1}, Case{0.000049, 0},
                          Case{-10.00015, -100002}, Case{1e300, max}, Case{-1e300, min},
                          Case{std::numeric_limits<double>::infinity(), max}, Case{std::nan(""), 0}}) {
        EXPECT_EQ(price_key(c.price), c.key) << c.price;
    }
}

TEST(PriceKey, MatchesStdRoundAcrossMagnitudesAndAtHalves) {
    std::mt19937_64 rng(3);
    // The largest product is 10^14.5 times 10^4, about 3.2e18, below the int64 limit of about
    // 9.2e18. Beyond that limit the cast of std::round's result would be undefined.
    std::uniform_real_distribution<double> exponent(-8.0, 14.5);  // products stay within int64
    for (int i = 0; i < 200'000; ++i) {
        const double magnitude = std::pow(10.0, exponent(rng));
        const double price = (rng() % 2 == 0 ? 1.0 : -1.0) * magnitude;
        EXPECT_EQ(price_key(price), static_cast<std::int64_t>(std::round(price * 10'000.0))) << price;
    }
    // Exact halves, and the edge where doubles stop having fractions.
    for (const double scaled : {0.5, 1.5, 2.5, 4503599627370495.5, 4503599627370496.0, 4503599627370497.0}) {
        for (const double sign : {1.0, -1.0}) {
            // Dividing and multiplying again may not give back the exact half. The expected value
            // is computed from the same price, so the check holds either way.
            const double price = sign * scaled / 10'000.0;
            EXPECT_EQ(price_key(price), static_cast<std::int64_t>(std::round(price * 10'000.0))) << price;
        }
    }
}

// ---- grouping into zones of k ticks ----

struct GroupingCase {
    // Becomes part of the test's name, so it has to be unique and limited to letters, digits and
    // underscores.
    const char* name;
    // Width of a zone in ticks: 0.01 from one dollar up, 0.0001 below.
    std::uint32_t grouping;
    // Counts zones, not rows or raw prices.
    std::size_t depth;
    std::vector<DepthUpdate> rows;
    // Each side's levels: price, total, (exchange, size) pairs.
    std::vector<AggregatedLevel> bids;
    std::vector<AggregatedLevel> asks;
};

class GroupedLadder : public ::testing::TestWithParam<GroupingCase> {};

// A row joins the zone whose boundary lies on the passive side of its price: bids round down and
// asks up, so grouping never makes a side look better than it is. Rows of one exchange in a zone
// are summed into one pair.
TEST_P(GroupedLadder, ZonesOfKTicksBidsDownAsksUpEachExchangeOnce) {
    const GroupingCase& c = GetParam();
    L2Book book("ABAT");
    for (const DepthUpdate& record : c.rows) book.apply(record);
    std::vector<AggregatedLevel> bids;
    std::vector<AggregatedLevel> asks;
    // The levels go into the last argument; the return value is the best raw price. In the first
    // case that is 20.04, while the first bid zone is labelled 20.00.
    const auto best_bid = L2Book::fill_grouped_ladder(book.bids(), c.depth, SortOrder::Descending, c.grouping, bids);
    const auto best_ask = L2Book::fill_grouped_ladder(book.asks(), c.depth, SortOrder::Ascending, c.grouping, asks);
    EXPECT_EQ(bids, c.bids);
    EXPECT_EQ(asks, c.asks);
    // Top of book stays on the ungrouped book.
    EXPECT_EQ(best_bid, book.best_bid());
    EXPECT_EQ(best_ask, book.best_ask());
}

// Adds up the total from the pairs, so an expected level can't contradict itself.
AggregatedLevel zone(double price, std::vector<std::pair<std::string, std::int64_t>> exchanges) {
    std::int64_t total = 0;
    for (const auto& exchange : exchanges) total += exchange.second;
    return AggregatedLevel{price, total, std::move(exchanges)};
}

constexpr auto kBid = DepthSide::Bid;
constexpr auto kAsk = DepthSide::Ask;

// In the second case 0.5234 and 0.5230 fall to 0.5230 because five ticks make only 0.0005 there.
// In the third a zone is 1.00 wide: 20.99 and 20.01 go to 20.00, while 19.99 would open a second
// zone and is cut by depth 1, as is the ask at 22.01. In the last, prices already on a multiple of
// 0.10 must not move to the next zone. Exchanges of equal size are expected in the order of their
// rows.
INSTANTIATE_TEST_SUITE_P(
    Books, GroupedLadder,
    ::testing::Values(GroupingCase{"five_ticks_above_one_dollar",
                                   5,
                                   10,
                                   {row(kBid, 0, 20.04, 100, "NSDQ"), row(kBid, 1, 20.03, 200, "ARCA"),
                                    row(kBid, 2, 20.02, 50, "NSDQ"), row(kBid, 3, 20.00, 400, "EDGX"),
                                    row(kBid, 4, 19.99, 300, "NSDQ"), row(kAsk, 0, 20.06, 100, "ARCA"),
                                    row(kAsk, 1, 20.10, 100, "ARCA"), row(kAsk, 2, 20.11, 70, "IEX")},
                                   // 20.00..20.04 is one bid zone (NSDQ's two rows summed); 19.99 falls in 19.95.
                                   {zone(20.00, {{"EDGX", 400}, {"ARCA", 200}, {"NSDQ", 150}}),
                                    zone(19.95, {{"NSDQ", 300}})},
                                   // 20.06..20.10 rounds up to 20.10; 20.11 up to 20.15.
                                   {zone(20.10, {{"ARCA", 200}}), zone(20.15, {{"IEX", 70}})}},
                      GroupingCase{"below_one_dollar_the_tick_is_a_hundredth_of_a_cent",
                                   5,
                                   10,
                                   {row(kBid, 0, 0.5234, 100, "NSDQ"), row(kBid, 1, 0.5230, 100, "ARCA"),
                                    row(kBid, 2, 0.5229, 100, "NSDQ"), row(kAsk, 0, 0.5236, 100, "ARCA"),
                                    row(kAsk, 1, 0.5240, 100, "BATS")},
                                   {zone(0.5230, {{"NSDQ", 100}, {"ARCA", 100}}), zone(0.5225, {{"NSDQ", 100}})},
                                   {zone(0.5240, {{"ARCA", 100}, {"BATS", 100}})}},
                      GroupingCase{"a_hundred_ticks_and_the_depth_counts_zones",
                                   100,
                                   1,
                                   {row(kBid, 0, 20.99, 100, "NSDQ"), row(kBid, 1, 20.01, 100, "ARCA"),
                                    row(kBid, 2, 19.99, 500, "EDGX"), row(kAsk, 0, 21.01, 100, "ARCA"),
                                    row(kAsk, 1, 21.99, 100, "ARCA"), row(kAsk, 2, 22.01, 900, "IEX")},
                                   {zone(20.00, {{"NSDQ", 100}, {"ARCA", 100}})},
                                   {zone(22.00, {{"ARCA", 200}})}},
                      GroupingCase{"a_zone_on_its_boundary_keeps_its_price",
                                   10,
                                   10,
                                   {row(kBid, 0, 5.10, 100, "NSDQ"), row(kAsk, 0, 5.20, 100, "ARCA")},
                                   {zone(5.10, {{"NSDQ", 100}})},
                                   {zone(5.20, {{"ARCA", 100}})}}),
    [](const ::testing::TestParamInfo<GroupingCase>& param) { return std::string(param.param.name); });

// All prices are whole cents from 19.00 to 21.00, so a zone of one tick holds exactly one price. A
// grouping of 1 must then give the same levels, pairs and best price as fill_ladder.
TEST(GroupedLadder, OneTickIsTodaysLadderExactly) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int> cents(1900, 2100);
    std::uniform_int_distribution<int> sizes(1, 900);
    const std::array<const char*, 4> exchanges{"NSDQ", "ARCA", "", "EDGX"};
    L2Book book("ABAT");
    for (int i = 0; i < 400; ++i) {
        // i / 2 gives each side the positions 0 to 199 once, so no row replaces another.
        book.apply(row(i % 2 ? kBid : kAsk, i / 2, cents(random) / 100.0, sizes(random),
                       exchanges[static_cast<std::size_t>(i % 4)]));
    }
    for (const SortOrder order : {SortOrder::Descending, SortOrder::Ascending}) {
        const auto& rows = order == SortOrder::Descending ? book.bids() : book.asks();
        std::vector<AggregatedLevel> today;
        std::vector<AggregatedLevel> grouped;
        EXPECT_EQ(L2Book::fill_ladder(rows, 50, order, today),
                  L2Book::fill_grouped_ladder(rows, 50, order, 1, grouped));
        EXPECT_EQ(grouped, today);
    }
}

// Keys count units of 0.0001, so 200,400 is 20.04. Five ticks of a cent are 500 units, which gives
// 200,000 going down and 200,500 going up; a key already on a boundary stays there.
TEST(ZoneKey, RoundsBidsDownAndAsksUpByTheTickOfThePrice) {
    EXPECT_EQ(zone_key(200'400, 5, SortOrder::Descending), 200'000);
    EXPECT_EQ(zone_key(200'400, 5, SortOrder::Ascending), 200'500);
    EXPECT_EQ(zone_key(200'500, 5, SortOrder::Ascending), 200'500);
    EXPECT_EQ(zone_key(9'999, 100, SortOrder::Descending), 9'900);  // 0.9999: ticks of 0.0001
    // Rounding up may cross into the range of the larger tick: the width is taken from the key
    // passed in, not from the result.
    EXPECT_EQ(zone_key(9'999, 100, SortOrder::Ascending), 10'000);
    EXPECT_EQ(zone_width(10'000, 10), 1'000);  // 1.00: ticks of 0.01
    EXPECT_EQ(zone_width(9'999, 10), 10);
    // Going down means towards minus infinity. Integer division truncates towards zero and would
    // give -10.
    EXPECT_EQ(zone_key(-15, 10, SortOrder::Descending), -20);
    // The next boundary above the maximum doesn't fit in int64, so the result is the highest
    // multiple of 10,000 that does.
    EXPECT_EQ(zone_key(std::numeric_limits<std::int64_t>::max(), 100, SortOrder::Ascending),
              std::numeric_limits<std::int64_t>::max() / 10'000 * 10'000);
    // The bottom of the range stays at the bottom instead of wrapping round to the top.
    EXPECT_EQ(zone_key(std::numeric_limits<std::int64_t>::min(), 5, SortOrder::Descending),
              std::numeric_limits<std::int64_t>::min() / 5 * 5);
}

}  // namespace
}  // namespace tessival::core
