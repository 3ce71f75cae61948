// The heatmap's payloads from kept columns and classified prints: the
// live event's pacing on a given clock, what a live event and a range
// carry, and the prints on both sides whichever of a print and the book's
// change came first.
#include "tessival/app/heatmap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace tessival::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
constexpr core::SessionTime kMs = core::kNanosPerMilli;

TEST(HeatmapPacer, LetsOneEventGoPerPeriodWhateverTheTicksBetween) {
    const Clock::time_point t0{};
    HeatmapPacer pacer;
    std::vector<bool> taken;
    for (const auto offset : {0ms, 40ms, 99ms, 100ms, 150ms, 199ms, 230ms, 330ms, 331ms}) {
        taken.push_back(pacer.take(t0 + offset));
    }
    EXPECT_EQ(taken, (std::vector<bool>{true, false, false, true, false, false, true, true, false}));
}

std::vector<std::uint8_t> unbase64(const std::string& text) {
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (const char c : text) {
        if (c == '=') break;
        bits = (bits << 6) | static_cast<std::uint32_t>(kAlphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
        }
    }
    return out;
}

core::DepthUpdate quote(core::DepthSide side, std::int32_t position, double price, std::int64_t size) {
    return core::DepthUpdate{position, core::DepthOperation::Insert, side, false, price, size, "NSDQ", {}};
}

// A small session: bid 20.00 x 100 and ask 20.02 x 300 from 0; at 150 ms
// the ask moves to 20.01 (x 200) and two prints arrive 2 ms after it, one
// at 20.01 and one at 20.00. `prints_first`: the trades task handles the
// prints before the depth task handles the move.
struct Kept {
    core::L2Book book{"ABAT"};
    core::HeatmapColumns columns;
    core::VolumeAtPrice volumes;

    void run(core::SessionTime at, std::vector<core::DepthUpdate> records) {
        columns.begin_run(at);
        for (const auto& record : records) {
            columns.before_apply(record, book);
            book.apply(record);
        }
        columns.end_run(book.best_bid(), book.best_ask());
        volumes.note_quote(at, book.best_bid(), book.best_ask());
        volumes.classify_through(at);
    }
};

void play(Kept& kept, bool prints_first) {
    kept.run(0, {quote(core::DepthSide::Bid, 0, 20.00, 100), quote(core::DepthSide::Ask, 0, 20.02, 300)});
    const auto prints = [&] {
        kept.volumes.add_print(152 * kMs, 20.01, 40);
        kept.volumes.add_print(152 * kMs, 20.00, 60);
    };
    if (prints_first) prints();
    kept.run(150 * kMs, {quote(core::DepthSide::Ask, 0, 20.01, 200)});
    if (!prints_first) prints();
    kept.run(400 * kMs, {quote(core::DepthSide::Bid, 1, 19.99, 10)});  // a later record: every print classified
    kept.columns.advance(600 * kMs);
}

class PrintsInEitherOrder : public ::testing::TestWithParam<bool> {};

TEST_P(PrintsInEitherOrder, ARangeSumsEachColumnsPrintsByRowAndSideAndTheLiveEventListsThem) {
    Kept kept;
    play(kept, GetParam());
    const auto range = nlohmann::ordered_json::parse(heatmap_json(heatmap_range_payload(
        kept.columns, kept.volumes, core::HeatmapQuery{0, 1000 * kMs, 1000 * kMs, core::price_key(19.90), 21, 1})));
    EXPECT_EQ(range["column_ms"], 1000);
    EXPECT_EQ(range["price_step"], 0.01);
    EXPECT_EQ(range["prints"], nlohmann::ordered_json::parse(R"([[0,20,60,"sell"],[0,20.01,40,"buy"]])"));
    ASSERT_EQ(range["columns"].size(), 1u);
    const auto& second = range["columns"][0];
    EXPECT_EQ(second["t_ms"], 0);
    EXPECT_EQ(second["bid"], 20.0);
    EXPECT_EQ(second["ask"], 20.01);
    // Rows trimmed to 19.99 .. 20.02: 10, 100, 200 (the ask at 20.01), 300 (the ask before it moved).
    EXPECT_EQ(second["low"], 19.99);
    EXPECT_EQ(second["scale"], 300);
    const std::vector<std::int64_t> sizes{10, 100, 200, 300};
    std::vector<std::uint8_t> expected;
    expected.reserve(sizes.size());
    for (const auto size : sizes)
        expected.push_back(core::heatmap_byte(core::heatmap_code_size(core::heatmap_size_code(size)), 300));
    EXPECT_EQ(unbase64(second["cells"].get<std::string>()), expected);

    HeatmapCursor cursor;
    const auto live = live_heatmap(kept.columns, kept.volumes, 1, cursor);
    ASSERT_TRUE(live);
    const auto live_json = nlohmann::ordered_json::parse(heatmap_json(*live));
    EXPECT_EQ(live_json["column_ms"], 100);
    ASSERT_EQ(live_json["columns"].size(), 6u) << "the buckets from 0 to 500 ms closed";
    EXPECT_EQ(live_json["columns"][1]["ask"], 20.01);
    EXPECT_EQ(live_json["columns"][1]["t_ms"], 100);
    EXPECT_EQ(live_json["prints"], nlohmann::ordered_json::parse(R"([[152,20.01,40,"buy"],[152,20,60,"sell"]])"));
    // Nothing new since: no event.
    EXPECT_FALSE(live_heatmap(kept.columns, kept.volumes, 1, cursor));
    kept.columns.advance(700 * kMs);
    const auto next = live_heatmap(kept.columns, kept.volumes, 1, cursor);
    ASSERT_TRUE(next);
    ASSERT_EQ(next->columns.size(), 1u);
    EXPECT_EQ(next->columns[0].start, 600 * kMs);
    EXPECT_TRUE(next->prints.empty());
}

// Prints over three seconds at the bid, the ask and between, several to a
// row and side in each column, in an order that mixes rows and sides.
struct PrintSums {
    const char* name;
    core::SessionTime width;
    std::uint32_t grouping;
};

class RangePrintSums : public ::testing::TestWithParam<PrintSums> {};

TEST_P(RangePrintSums, AreEachColumnsPrintsSummedPerRowAndSideInRowOrder) {
    Kept kept;
    kept.run(0, {quote(core::DepthSide::Bid, 0, 20.00, 100), quote(core::DepthSide::Ask, 0, 20.02, 300)});
    const std::vector<double> prices{20.02, 20.00, 20.01, 20.00, 20.02, 20.02, 19.99, 20.03};
    for (int i = 0; i < 60; ++i) {
        kept.volumes.add_print((i * 50 + 1) * kMs, prices[static_cast<std::size_t>(i) % prices.size()], i + 1);
    }
    kept.run(3100 * kMs, {quote(core::DepthSide::Bid, 1, 19.98, 10)});
    kept.columns.advance(3200 * kMs);
    const PrintSums& sums = GetParam();
    const auto payload =
        heatmap_range_payload(kept.columns, kept.volumes,
                              core::HeatmapQuery{0, 3000 * kMs, sums.width, core::price_key(19.90), 40, sums.grouping});

    // The sums as a map of (column, zone, side) would order them.
    std::map<std::tuple<core::SessionTime, std::int64_t, core::PrintSide>, std::int64_t> expected;
    const std::uint32_t grouping = std::max<std::uint32_t>(sums.grouping, 1);
    for (const core::ClassifiedPrint& print : kept.volumes.classified()) {
        const auto order =
            print.side == core::PrintSide::Bought ? core::SortOrder::Ascending : core::SortOrder::Descending;
        expected[{print.at / sums.width * sums.width, core::zone_key(print.key, grouping, order), print.side}] +=
            print.size;
    }
    ASSERT_EQ(kept.volumes.classified().size(), 60u);
    ASSERT_EQ(payload.prints.size(), expected.size());
    auto want = expected.begin();
    for (const HeatmapPrint& print : payload.prints) {
        EXPECT_EQ(std::make_tuple(print.at, print.key, print.side, print.size),
                  std::tuple_cat(want->first, std::make_tuple(want->second)));
        ++want;
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, RangePrintSums,
                         ::testing::Values(PrintSums{"TenthsOfASecond", 100 * kMs, 1},
                                           PrintSums{"Seconds", 1000 * kMs, 1},
                                           PrintSums{"SecondsInZonesOfFive", 1000 * kMs, 5},
                                           PrintSums{"TheWholeSpan", 3000 * kMs, 1}),
                         [](const auto& param) { return std::string(param.param.name); });

INSTANTIATE_TEST_SUITE_P(Orders, PrintsInEitherOrder, ::testing::Values(false, true),
                         [](const auto& order_info) { return order_info.param ? "PrintsFirst" : "BookChangeFirst"; });

}  // namespace
}  // namespace tessival::app
