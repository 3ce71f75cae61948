/*
 * Checks that a trade counts as bought, sold or between by the top of book in force when it
 * arrived, and that the sums by price land on the right ladder levels. The tests of the first part
 * note quotes and add prints to a VolumeAtPrice, where a print waits until it is classified and
 * only then enters the totals. Classifying by time leaves a print waiting while more quotes of its
 * moment may come; classifying by count settles it with what is known. The second part hands
 * totals of the same type to fill_volumes, which groups them by the ladder's zones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tessival/core/volume_at_price.hpp"

namespace tessival::core {
namespace {

// ---- prints against books ----

// The top of book after a run of depth records that arrived at `at`.
struct QuoteRun {
    SessionTime at;
    // An empty optional means that side of the book has no orders.
    std::optional<double> bid;
    std::optional<double> ask;
};

struct Print {
    SessionTime at;
    double price;
    std::int64_t size;
    PrintSide expected;
};

struct PrintCase {
    const char* name;
    std::vector<QuoteRun> runs;  // in arrival order
    std::vector<Print> prints;   // in arrival order
};

class PrintsAgainstBooks : public ::testing::TestWithParam<PrintCase> {};

std::vector<ClassifiedPrint> expected_of(const PrintCase& c) {
    std::vector<ClassifiedPrint> expected;
    // Prices go through price_key because classified prints hold the key, not the price as a
    // double.
    for (const Print& print : c.prints)
        expected.push_back({print.at, price_key(print.price), print.size, print.expected});
    return expected;
}

// The depth task notes the runs and the trades task adds the prints in
// either order: every interleaving of the two gives the same sides.
TEST_P(PrintsAgainstBooks, EachPrintStandsAgainstTheBookAtItsArrivalWhateverTheOrderSeen) {
    const PrintCase& c = GetParam();
    const std::size_t steps = c.runs.size() + c.prints.size();
    // Every interleaving: a mask of which steps are runs.
    std::vector<bool> is_run(steps, false);
    std::fill(is_run.begin(), is_run.begin() + static_cast<std::ptrdiff_t>(c.runs.size()), true);
    // Sorting puts every false first, the lowest arrangement, which next_permutation needs in
    // order to visit each one once before it returns false. Three runs and four prints make 7! /
    // (3! * 4!) = 35 orders.
    std::sort(is_run.begin(), is_run.end());
    int orders = 0;
    do {
        VolumeAtPrice volumes;
        std::size_t run = 0;
        std::size_t print = 0;
        for (const bool next_is_run : is_run) {
            if (next_is_run) {
                // Runs and prints each keep their own arrival order; only how the two mix changes
                // from one round to the next.
                const QuoteRun& noted = c.runs[run++];
                volumes.note_quote(noted.at, noted.bid, noted.ask);
                volumes.classify_through(noted.at);
            } else {
                const Print& added = c.prints[print++];
                // The print may be seen long after later runs. With runs at 1, 3 and 5 already
                // noted, a print at 2 for 10.02 must still be bought against the ask of run 1, not
                // sold against the bid of run 3, so earlier tops have to be kept.
                volumes.add_print(added.at, added.price, added.size);
            }
        }
        // Every run noted and the queue seen empty: the rest can be classified.
        volumes.classify_first(volumes.waiting());
        // The comparison covers order as well as sides: classified prints must come out in arrival
        // order.
        const std::vector<ClassifiedPrint> seen(volumes.classified().begin(), volumes.classified().end());
        EXPECT_EQ(seen, expected_of(c)) << "order " << orders;
        ++orders;
    } while (std::next_permutation(is_run.begin(), is_run.end()));
    EXPECT_GT(orders, 0);
}

constexpr auto kBought = PrintSide::Bought;
constexpr auto kSold = PrintSide::Sold;
// Also the answer when no side can be told: before any book, or when the price does not reach the
// one side present, such as 9.00 against a lone ask of 10.02.
constexpr auto kBetween = PrintSide::Between;

// The cases across a switch keep the price and move the book: 10.02 is the ask at 2 and the bid
// from 3 on, so the same price turns from bought to sold. The case below one dollar needs keys
// that tell 0.5235 from 0.5236.
INSTANTIATE_TEST_SUITE_P(
    Prints, PrintsAgainstBooks,
    ::testing::Values(
        PrintCase{"at_the_bid_is_sold", {{1, 10.00, 10.02}}, {{2, 10.00, 100, kSold}}},
        PrintCase{"at_the_ask_is_bought", {{1, 10.00, 10.02}}, {{2, 10.02, 300, kBought}}},
        PrintCase{"inside_the_spread_is_between", {{1, 10.00, 10.02}}, {{2, 10.01, 200, kBetween}}},
        PrintCase{"through_several_levels", {{1, 10.00, 10.02}}, {{2, 10.05, 900, kBought}, {3, 9.97, 800, kSold}}},
        PrintCase{"across_a_switch_of_the_top",
                  {{1, 10.00, 10.02}, {3, 10.02, 10.04}, {5, 9.98, 10.00}},
                  // before the switch; read with it (so after it); after it; after the next
                  {{2, 10.02, 100, kBought}, {3, 10.02, 100, kSold}, {4, 10.02, 100, kSold}, {6, 10.00, 100, kBought}}},
        PrintCase{
            "before_any_book_is_between", {{5, 10.00, 10.02}}, {{1, 10.02, 100, kBetween}, {6, 10.02, 100, kBought}}},
        PrintCase{
            "one_side_empty",
            {{1, std::nullopt, 10.02}, {3, 10.00, std::nullopt}},
            {{2, 9.00, 100, kBetween}, {2, 10.02, 100, kBought}, {4, 11.00, 100, kBetween}, {4, 10.00, 100, kSold}}},
        PrintCase{"below_one_dollar", {{1, 0.5234, 0.5236}}, {{2, 0.5236, 100, kBought}, {2, 0.5235, 100, kBetween}}}),
    [](const ::testing::TestParamInfo<PrintCase>& param) { return std::string(param.param.name); });

TEST(VolumeAtPrice, APrintWaitsUntilTheBookBeforeItIsKnown) {
    VolumeAtPrice volumes;
    volumes.note_quote(1, 10.00, 10.02);
    volumes.add_print(5, 10.02, 100);
    // The runs noted so far arrived before the print: more may come before it.
    volumes.classify_through(1);
    EXPECT_EQ(volumes.waiting(), 1u);
    // Totals hold classified prints only; a waiting one adds nothing yet.
    EXPECT_TRUE(volumes.totals().empty());
    // A run that arrived before the print, seen late, still counts.
    volumes.note_quote(4, 10.02, 10.04);
    volumes.classify_through(4);
    EXPECT_EQ(volumes.waiting(), 1u);
    // A run read with the print may be followed by more of the same read.
    volumes.note_quote(5, 9.99, 10.01);
    volumes.classify_through(5);
    EXPECT_EQ(volumes.waiting(), 1u);
    // Nothing of its read is still to come: it is classified against the run at 5, read with it.
    volumes.classify_first(1);
    EXPECT_EQ(volumes.waiting(), 0u);
    // The price tells the runs apart: 10.02 lies above the ask of 10.01 noted at 5, so it is
    // bought, while against the run at 4 it would meet the bid and count as sold. The fields of
    // PrintVolume are bought, sold and between, in that order.
    EXPECT_EQ(volumes.totals().at(price_key(10.02)), (PrintVolume{100, 0, 0}));
}

TEST(VolumeAtPrice, PrintsSumByPriceAndAPastMomentSumsAgainAndTheOldestAreLetGo) {
    VolumeAtPrice volumes;
    volumes.note_quote(1, 10.00, 10.02);
    volumes.add_print(2, 10.02, 100);
    volumes.add_print(3, 10.02, 50);
    volumes.add_print(4, 10.00, 70);
    volumes.add_print(5, 10.01, 30);
    volumes.classify_first(volumes.waiting());
    EXPECT_EQ(volumes.totals(),
              (VolumeTotals{
                  {price_key(10.00), {0, 70, 0}}, {price_key(10.01), {0, 0, 30}}, {price_key(10.02), {150, 0, 0}}}));
    // The moment asked for is included: the prints at 2 and 3 give 100 + 50 = 150, and those at 4
    // and 5 are left out.
    EXPECT_EQ(volumes.totals_at(3), (VolumeTotals{{price_key(10.02), {150, 0, 0}}}));
    EXPECT_EQ(volumes.totals_at(0), VolumeTotals{});
    // The print at 4 itself stays, since only earlier ones go. The 150 bought at 10.02 leaves the
    // totals with them, and its price disappears rather than staying as zeros.
    volumes.forget_before(4);
    EXPECT_EQ(volumes.totals(), (VolumeTotals{{price_key(10.00), {0, 70, 0}}, {price_key(10.01), {0, 0, 30}}}));
    EXPECT_EQ(volumes.classified().size(), 2u);
}

TEST(VolumeAtPrice, TheTopKeptIsBoundedWhenNoPrintComes) {
    VolumeAtPrice volumes;
    for (SessionTime at = 0; at < static_cast<SessionTime>(kQuoteHistory) * 3; ++at) {
        volumes.note_quote(at, 10.00 + static_cast<double>(at % 2) / 100, 10.05);
    }
    // A print later than all: against the last top.
    const auto last = static_cast<SessionTime>(kQuoteHistory) * 3;
    // Needs an even kQuoteHistory. The last run then has an odd time, 3 * kQuoteHistory - 1, and a
    // bid of 10.01, which this print meets and is sold. With an odd one the last bid would be
    // 10.00 and the print would fall between.
    volumes.add_print(last, 10.01, 10);
    volumes.classify_first(1);
    EXPECT_EQ(volumes.classified().back().side, kSold);
}

// ---- the volumes beside a ladder ----

AggregatedLevel level(double price) { return AggregatedLevel{price, 100, {{"NSDQ", 100}}}; }

struct FillCase {
    const char* name;
    std::uint32_t grouping;
    SortOrder order;
    std::vector<AggregatedLevel> levels;
    // A level without volume gets no entry, so this can be shorter than `levels`: 20.01 is missing
    // in the first case.
    std::vector<PriceVolume> expected;
};

class VolumesBesideALadder : public ::testing::TestWithParam<FillCase> {};

TEST_P(VolumesBesideALadder, EachLevelOrZoneSumsItsPrices) {
    const FillCase& c = GetParam();
    const VolumeTotals totals{{price_key(19.99), {10, 0, 0}},   {price_key(20.00), {1, 2, 3}},
                              {price_key(20.03), {0, 40, 0}},   {price_key(20.05), {0, 0, 500}},
                              {price_key(20.06), {6000, 0, 0}}, {price_key(0.5231), {7, 0, 0}},
                              {price_key(0.5235), {0, 8, 0}}};
    std::vector<PriceVolume> out;
    fill_volumes(totals, c.levels, c.grouping, c.order, out);
    EXPECT_EQ(out, c.expected);
}

// The sort order decides the rounding. With zones of 5 ticks, descending levels take prices from
// their own upward: 20.00 sums 20.00 and 20.03 to {1, 42, 3}. Ascending levels take prices up to
// their own: 20.00 sums 19.99 and 20.00 to {11, 2, 3}, and 20.03 moves to 20.05. Below one dollar
// a tick is 0.0001, so the zone at 0.5235 reaches down to 0.5231 and holds both small prices.
INSTANTIATE_TEST_SUITE_P(
    Ladders, VolumesBesideALadder,
    ::testing::Values(FillCase{"one_tick_is_the_price_itself",
                               1,
                               SortOrder::Descending,
                               {level(20.03), level(20.01), level(20.00)},
                               {{20.03, {0, 40, 0}}, {20.00, {1, 2, 3}}}},
                      FillCase{"bid_zones_round_down",
                               5,
                               SortOrder::Descending,
                               {level(20.05), level(20.00), level(19.95)},
                               {{20.05, {6000, 0, 500}}, {20.00, {1, 42, 3}}, {19.95, {10, 0, 0}}}},
                      FillCase{"ask_zones_round_up",
                               5,
                               SortOrder::Ascending,
                               {level(20.00), level(20.05), level(20.10)},
                               {{20.00, {11, 2, 3}}, {20.05, {0, 40, 500}}, {20.10, {6000, 0, 0}}}},
                      FillCase{"a_hundred_ticks",
                               100,
                               SortOrder::Descending,
                               {level(20.00), level(19.00)},
                               {{20.00, {6001, 42, 503}}, {19.00, {10, 0, 0}}}},
                      FillCase{"below_one_dollar_zones_of_hundredths_of_a_cent",
                               5,
                               SortOrder::Ascending,
                               {level(0.5235)},
                               {{0.5235, {7, 8, 0}}}}),
    [](const ::testing::TestParamInfo<FillCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tessival::core
