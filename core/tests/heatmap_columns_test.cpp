// The heatmap's columns against the book rebuilt at every moment of each
// bucket: the largest size of each tick row within the bucket, bids and
// asks together, gaps where the link was down, zones and coarser columns
// read from the finest.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tessival/core/heatmap_columns.hpp"

namespace tessival::core {
namespace {

// Turns the cases' milliseconds into SessionTime, which at 1'000'000 to the millisecond counts in
// nanoseconds.
constexpr SessionTime kMs = 1'000'000;

// The braces fill DepthUpdate in the order of its members, which is not the order of these
// parameters: position comes before operation there.
DepthUpdate row(DepthOperation operation, DepthSide side, std::int32_t position, double price, std::int64_t size) {
    return DepthUpdate{position, operation, side, false, price, size, "NSDQ", {}};
}
DepthUpdate bid(std::int32_t position, double price, std::int64_t size) {
    return row(DepthOperation::Insert, DepthSide::Bid, position, price, size);
}
DepthUpdate ask(std::int32_t position, double price, std::int64_t size) {
    return row(DepthOperation::Insert, DepthSide::Ask, position, price, size);
}
// A delete carries neither price nor size, so only the book as it stood before the record can tell
// which row is losing its size.
DepthUpdate gone(DepthSide side, std::int32_t position) { return row(DepthOperation::Delete, side, position, 0, 0); }

// One step of a session: a run of records that arrived together, or the link changing.
struct Step {
    // Steps must be listed in rising time, because play only moves forward.
    std::int64_t at_ms = 0;
    std::vector<DepthUpdate> run;
    // Empty for a run of records. When set, true takes the link down and false brings it back, and
    // play ignores the step's run.
    std::optional<bool> link_down;
};

// A size the column of a bucket must show at a price (0: nothing).
struct Cell {
    // Must be the exact start of a bucket, a multiple of 100, since column_at looks for an equal
    // start.
    std::int64_t bucket_ms;
    double price;
    std::int64_t size;
};

struct SessionCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores. The plain tests below that call play directly leave it empty.
    const char* name;
    std::vector<Step> steps;
    // A bucket is checked only if it has closed by this time: with 400, the last one is 300 to 400
    // ms.
    std::int64_t end_ms;
    std::vector<Cell> cells;
    std::vector<std::int64_t> gaps_ms;  // buckets left out
};

// GoogleTest finds this through the argument's namespace and prints the name in failures instead
// of the raw bytes of the case.
void PrintTo(const SessionCase& c, std::ostream* out) { *out << c.name; }

// Each tick row's size in the book, both sides together.
std::map<std::int64_t, std::int64_t> rows_of(const L2Book& book) {
    std::map<std::int64_t, std::int64_t> rows;
    const auto add = [&](std::int32_t, const BookEntry& entry, std::int64_t key) {
        // Descending rounds down to the tick for both sides, so a bid of 25 at 19.985 joins the
        // 200 at 19.98 and the row holds 225.
        rows[zone_key(key, 1, SortOrder::Descending)] += entry.size;
    };
    book.bids().for_each(add);
    book.asks().for_each(add);
    return rows;
}

// The session played into both the columns and a book; for each bucket,
// the book's rows at each moment in it (its opening, then after each run).
struct Played {
    HeatmapColumns columns;
    std::map<SessionTime, std::map<std::int64_t, std::int64_t>> largest;  // by bucket start
};

// Works out the expected maxima independently of the columns, by rebuilding all rows from the book
// at each moment. The book is changed only here, one record after the other, and the columns see
// the same records.
Played play(const SessionCase& c) {
    Played played;
    L2Book book("ABAT");
    const auto note = [&](SessionTime at) {
        // Integer division drops the remainder: 130 ms falls in the bucket that starts at 100 ms.
        const SessionTime bucket = at / kHeatmapFinest * kHeatmapFinest;
        auto& largest = played.largest[bucket];
        // A row that has since left the book keeps the maximum noted earlier in the bucket, since
        // only rows still in the book are visited here.
        for (const auto& [key, size] : rows_of(book)) largest[key] = std::max(largest[key], size);
    };
    SessionTime noted_until = 0;  // buckets whose opening is noted
    // Notes the book at the opening of each bucket up to and including the one holding this time.
    // It must run before the step is applied, so that a quiet bucket, or one whose first run comes
    // late, starts with the rows carried over from the bucket before.
    const auto reach = [&](SessionTime at) {
        for (; noted_until <= at; noted_until += kHeatmapFinest) note(noted_until);
    };
    for (const Step& step : c.steps) {
        const SessionTime at = step.at_ms * kMs;
        reach(at);
        // A change of the link touches the columns alone. The book keeps its rows, and runs that
        // come during the outage still change it.
        if (step.link_down) {
            played.columns.set_link_down(*step.link_down, at);
            continue;
        }
        played.columns.begin_run(at);
        for (const DepthUpdate& record : step.run) {
            // The columns must see the record while the book still holds the old row; after apply,
            // the price and size that a delete or update replaces would be gone.
            played.columns.before_apply(record, book);
            book.apply(record);
        }
        played.columns.end_run(book.best_bid(), book.best_ask());
        // Noted once per run, not per record, because states inside a run do not count as moments.
        // When a run inserts 150 at 20.00 and then deletes the 100 there, the passing sum of 250
        // must not show.
        note(at);
    }
    reach(c.end_ms * kMs);
    // Closes the buckets up to the end, including quiet ones after the last step.
    played.columns.advance(c.end_ms * kMs);
    return played;
}

// Gives null for a bucket that was left out or has not closed. The pointer leads into the columns
// passed in, so it is valid only while they live unchanged.
const HeatmapColumn* column_at(const HeatmapColumns& columns, SessionTime start) {
    for (const HeatmapColumn& column : columns.tier(0)) {
        if (column.start == start) return &column;
    }
    return nullptr;
}

// A price outside the column's rows reads as 0, the code of no size. The test against low is
// needed besides the index, as division rounds toward zero and a key just below low would
// otherwise land on row 0.
std::uint16_t code_at(const HeatmapColumn& column, std::int64_t key) {
    const std::int64_t index = (key - column.low) / column.step;
    if (key < column.low || index >= static_cast<std::int64_t>(column.codes.size())) return 0;
    return column.codes[static_cast<std::size_t>(index)];
}

class SessionColumns : public ::testing::TestWithParam<SessionCase> {};

// Checks both directions: each noted row must have its code in the column, and the count of
// nonzero codes must equal the count of noted rows with a size, so a stray row at a price the book
// never held fails too.
TEST_P(SessionColumns, EachBucketHoldsTheLargestSizeOfEachRowAtAnyMomentOfTheRebuiltBook) {
    const SessionCase& c = GetParam();
    const Played played = play(c);
    for (const std::int64_t gap : c.gaps_ms) {
        EXPECT_EQ(column_at(played.columns, gap * kMs), nullptr) << "bucket " << gap << " ms is left out";
    }
    // Every bucket that closed and is not a gap, against the rebuilt book.
    for (SessionTime start = 0; start + kHeatmapFinest <= c.end_ms * kMs; start += kHeatmapFinest) {
        if (std::find(c.gaps_ms.begin(), c.gaps_ms.end(), start / kMs) != c.gaps_ms.end()) continue;
        const HeatmapColumn* column = column_at(played.columns, start);
        ASSERT_NE(column, nullptr) << "bucket " << start / kMs << " ms";
        const auto& largest = played.largest.at(start);
        std::size_t held = 0;
        for (const auto& [key, size] : largest) {
            EXPECT_EQ(code_at(*column, key), heatmap_size_code(size))
                << "bucket " << start / kMs << " ms, price " << static_cast<double>(key) / kPriceKeysPerUnit;
            held += size > 0 ? 1 : 0;
        }
        const auto nonzero =
            std::count_if(column->codes.begin(), column->codes.end(), [](auto code) { return code != 0; });
        EXPECT_EQ(static_cast<std::size_t>(nonzero), held)
            << "bucket " << start / kMs << " ms holds only the book's rows";
    }
    for (const Cell& cell : c.cells) {
        const HeatmapColumn* column = column_at(played.columns, cell.bucket_ms * kMs);
        ASSERT_NE(column, nullptr) << "bucket " << cell.bucket_ms << " ms";
        // Both sides pass through the code, because a code holds a large size only approximately
        // and the exact number might not come back.
        EXPECT_EQ(heatmap_code_size(code_at(*column, price_key(cell.price))),
                  heatmap_code_size(heatmap_size_code(cell.size)))
            << "bucket " << cell.bucket_ms << " ms, price " << cell.price;
    }
}

// The best bid is 20.00 and the best ask 20.02; from 19.98 to 20.05 the rows span eight ticks,
// which the memory check below relies on.
const std::vector<DepthUpdate> kOpening{bid(0, 20.00, 100), bid(1, 19.98, 200), ask(0, 20.02, 100), ask(1, 20.05, 300)};

// Each step reads as time, run, link change. In the outage case the link is down from 220 to 480
// ms, so the buckets at 200, 300 and 400 are all left out, though the first and last were down
// only in part. The 900 inserted at 300 ms shows from 500 on. The bid at 19.98 deleted at 520 ms
// still counts for bucket 500, which opened with it, and is gone in bucket 600.
INSTANTIATE_TEST_SUITE_P(
    Cases, SessionColumns,
    ::testing::Values(
        SessionCase{"ASizeAppearingAndVanishingInsideOneBucketShowsThereOnly",
                    {{0, kOpening, {}}, {130, {bid(2, 19.99, 500)}, {}}, {170, {gone(DepthSide::Bid, 2)}, {}}},
                    400,
                    {{0, 19.99, 0}, {100, 19.99, 500}, {200, 19.99, 0}, {300, 20.00, 100}},
                    {}},
        SessionCase{"ALevelMovingShowsAtBothPricesInTheBucketItMovedIn",
                    {{0, kOpening, {}}, {250, {row(DepthOperation::Update, DepthSide::Bid, 0, 19.97, 100)}, {}}},
                    500,
                    {{200, 20.00, 100}, {200, 19.97, 100}, {300, 20.00, 0}, {300, 19.97, 100}},
                    {}},
        SessionCase{"ARunThatMovesSizeBetweenRowsOfOnePriceNeverAddsThem",
                    {{0, kOpening, {}},
                     {120, {bid(5, 20.00, 150), gone(DepthSide::Bid, 0)}, {}},
                     {140, {bid(6, 20.00, 50)}, {}}},
                    300,
                    {{100, 20.00, 200}, {200, 20.00, 200}},
                    {}},
        SessionCase{"BidsAndAsksAtOnePriceAreAddedAndSubPennyPricesTakeTheirTick",
                    {{0, kOpening, {}}, {110, {ask(2, 20.00, 40), bid(3, 19.985, 25)}, {}}},
                    300,
                    {{100, 20.00, 140}, {100, 19.98, 225}, {0, 20.00, 100}},
                    {}},
        SessionCase{"AnOutageLeavesAGapAndTheBookAfterItShows",
                    {{0, kOpening, {}},
                     {220, {}, true},
                     {300, {bid(2, 19.90, 900)}, {}},
                     {480, {}, false},
                     {520, {gone(DepthSide::Bid, 1)}, {}}},
                    700,
                    {{100, 19.98, 200}, {500, 19.90, 900}, {600, 19.98, 0}},
                    {200, 300, 400}},
        SessionCase{"AQuietBookKeepsItsRowsInEveryBucket", {{0, kOpening, {}}}, 1000, {{900, 20.05, 300}}, {}}),
    [](const auto& session_info) { return std::string(session_info.param.name); });

TEST(HeatmapColumns, ZonesAddTheirPricesAsTheLadderGroupsEachSide) {
    SessionCase c{"",
                  {{0,
                    {bid(0, 20.04, 100), bid(1, 20.02, 50), bid(2, 20.01, 200), bid(3, 19.97, 300), ask(0, 20.06, 100),
                     ask(1, 20.11, 70)},
                    {}}},
                  200,
                  {},
                  {}};
    const Played played = play(c);
    const std::int64_t low = price_key(19.90);
    // Asks for the single bucket from 0 to 100 ms, as six rows of five ticks each.
    const auto read = played.columns.read(HeatmapQuery{0, 100 * kMs, kHeatmapFinest, low, 6, 5});
    ASSERT_EQ(read.size(), 1u);
    // Rows of 0.05 from 19.90: 19.95 holds 19.97 (a bid, down), 20.00 the bids
    // 20.01 to 20.04, 20.10 the ask 20.06 (up), 20.15 the ask 20.11.
    EXPECT_EQ(read[0].sizes, (std::vector<std::int64_t>{0, 300, 350, 0, 100, 70}));
    // The quotes are not grouped: the best bid stays 20.04 although its size is counted in the
    // 20.00 row.
    EXPECT_EQ(read[0].bid, price_key(20.04));
    EXPECT_EQ(read[0].ask, price_key(20.06));
}

TEST(HeatmapColumns, ACoarserColumnIsTheLargestOfItsFinerOnesAndARangeMixesTiersInOrder) {
    SessionCase c{"", {{0, kOpening, {}}}, 2500, {}, {}};
    // Each run sets the best bid's row anew, at 110, 210 and so on up to 2410 ms, so its size
    // grows by 10 in each tenth from 110 to 340.
    for (int i = 1; i < 25; ++i) {
        c.steps.push_back({i * 100 + 10, {bid(0, 20.00, 100 + i * 10)}, {}});
    }
    const Played played = play(c);
    ASSERT_EQ(played.columns.tier(1).size(), 2u) << "seconds 0 and 1 closed, 2 still open";
    const std::int64_t low = price_key(19.95);
    const auto seconds = played.columns.read(HeatmapQuery{0, 2500 * kMs, 10 * kHeatmapFinest, low, 12, 1});
    const auto tenths = played.columns.read(HeatmapQuery{0, 2500 * kMs, kHeatmapFinest, low, 12, 1});
    ASSERT_EQ(tenths.size(), 25u);
    ASSERT_EQ(seconds.size(), 3u) << "the open second comes from its tenths";
    for (std::size_t s = 0; s < seconds.size(); ++s) {
        EXPECT_EQ(seconds[s].start, static_cast<SessionTime>(s) * 10 * kHeatmapFinest);
        for (std::size_t r = 0; r < 12; ++r) {
            std::int64_t largest = 0;
            // The third second has only five tenths, 20 to 24, so the upper bound is cut to the
            // number of columns read.
            for (std::size_t t = s * 10; t < std::min<std::size_t>(s * 10 + 10, tenths.size()); ++t) {
                largest = std::max(largest, tenths[t].sizes[r]);
            }
            EXPECT_EQ(seconds[s].sizes[r], largest) << "second " << s << " row " << r;
        }
        // A coarse column carries the quote of its last tenth; for the open second that is min(29,
        // 24) = 24.
        const std::size_t last_tenth = std::min<std::size_t>(s * 10 + 9, tenths.size() - 1);
        EXPECT_EQ(seconds[s].bid, tenths[last_tenth].bid);
    }
    // Row 5 is 19.95 plus five ticks, 20.00. Second 1 ends with the run at 1910 ms, i = 19, which
    // set 290, the largest in it.
    EXPECT_EQ(seconds[1].sizes[5], heatmap_code_size(heatmap_size_code(100 + 19 * 10)));
}

TEST(HeatmapColumns, TheTiersKeepTheirCountsAndTheNewestFinestColumnsAreFoundBySerial) {
    HeatmapColumns columns;
    L2Book book("ABAT");
    columns.begin_run(0);
    for (const DepthUpdate& record : kOpening) {
        columns.before_apply(record, book);
        book.apply(record);
    }
    columns.end_run(book.best_bid(), book.best_ask());
    const std::size_t kept = kHeatmapTiers[0].kept;
    // One jump closes all the quiet buckets between, 50 more than the finest tier keeps, so the
    // oldest 50 drop out.
    columns.advance(static_cast<SessionTime>(kept + 50) * kHeatmapFinest);
    EXPECT_EQ(columns.tier(0).size(), kept);
    // The count of closed columns includes those already dropped. Serials start at 0, so asking
    // from kept + 47 gives the three columns 47, 48 and 49 past kept.
    EXPECT_EQ(columns.finest_closed(), kept + 50);
    EXPECT_EQ(columns.tier(0).front().start, 50 * kHeatmapFinest);
    const auto newest = columns.finest_since(kept + 47);
    ASSERT_EQ(newest.size(), 3u);
    EXPECT_EQ(newest.back()->start, static_cast<SessionTime>(kept + 49) * kHeatmapFinest);
    EXPECT_TRUE(columns.finest_since(kept + 50).empty());
    // Each column of this book takes its header and its eight rows, 19.98 to 20.05.
    std::size_t count = 0;
    for (std::size_t tier = 0; tier < kHeatmapTiers.size(); ++tier) count += columns.tier(tier).size();
    EXPECT_EQ(columns.memory_bytes(), count * (sizeof(HeatmapColumn) + 8 * sizeof(std::uint16_t)));
}

TEST(HeatmapColumns, SizeCodesKeepTheOrderOfSizesAndBytesSpanTheirScale) {
    std::uint16_t previous = 0;
    for (const std::int64_t size : {std::int64_t{1}, std::int64_t{2}, std::int64_t{99}, std::int64_t{100},
                                    std::int64_t{12'000}, std::int64_t{1'000'000'000}}) {
        const std::uint16_t code = heatmap_size_code(size);
        EXPECT_GT(code, previous) << size;
        previous = code;
        // The tolerance is a thousandth of the size plus a half: 0.6 for 100, but 12.5 for 12'000
        // and about a million for the largest.
        EXPECT_NEAR(static_cast<double>(heatmap_code_size(code)), static_cast<double>(size),
                    static_cast<double>(size) / 1000.0 + 0.5);
    }
    // Zero and negative sizes share code 0, which is why the loop above also demands a code above
    // 0 for size 1.
    EXPECT_EQ(heatmap_size_code(0), 0);
    EXPECT_EQ(heatmap_size_code(-5), 0);
    EXPECT_EQ(heatmap_byte(0, 12'000), 0);
    EXPECT_EQ(heatmap_byte(12'000, 12'000), 255);
    EXPECT_EQ(heatmap_byte(1, 12'000), 19);  // round(log1p(1) / log1p(12000) * 255)
    EXPECT_GE(heatmap_byte(1, 1'000'000'000), 1) << "a size held is never the background";
}

}  // namespace
}  // namespace tessival::core
