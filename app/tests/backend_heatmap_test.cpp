// The back end's heatmap through its commands and events: live columns
// only while the panel is open, a range read from the kept session, and
// each argument's refusal naming its field.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

// Takes the session's lock just for the read and copies the count out, so polling it from
// `eventually` holds the back end up only briefly. The tests use the count as their clock: it
// grows as columns close, whether or not the panel is open.
std::size_t finest_closed(TestRuntime& runtime, AppState& state) {
    std::size_t closed = 0;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state.session.lock();
        closed = session->heatmap.finest_closed();
    }());
    return closed;
}

// The session's own time in whole milliseconds, the unit `heatmap_range` takes; the division drops
// any part of a millisecond.
std::int64_t session_now_ms(TestRuntime& runtime, AppState& state) {
    std::int64_t now = 0;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state.session.lock();
        now = session->now() / core::kNanosPerMilli;
    }());
    return now;
}

TEST_F(Backend, TheHeatmapSendsLiveColumnsOnlyWhileOpenAndARangeReadsTheKeptSession) {
    // The first print is at the ask and the second at the bid, so the range read below can tell a
    // buy from a sell. The last bid widens the book to 19.99 without moving the best prices.
    start(relay_opening_with({
        depth_frame(0, 0, "bid", 20.00, 100, "ARCA"),
        depth_frame(0, 0, "ask", 20.02, 300, "NSDQ"),
        R"({"type":"trade","time":"09:30:00.100","price":20.02,"size":70})",
        R"({"type":"trade","time":"09:30:00.200","price":20.0,"size":50})",
        depth_frame(1, 0, "bid", 19.99, 10, "IEX"),
    }));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // Three of the five frames are depth, and prints don't count as updates, so a count of 3 means
    // the 19.99 bid is in and the book is complete.
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["update_count"] == 3; }));
    // Columns are kept with the panel closed, and none is sent.
    ASSERT_TRUE(eventually([&] { return finest_closed(runtime, *state) >= 5; }, kSlowBuildDeadline));
    EXPECT_TRUE(window->events_named(kHeatmapColumnsEvent).empty());

    const auto opened = call("set_view", {{"heatmap", true}});
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ((*opened)["heatmap"], true);
    EXPECT_EQ((*opened)["heatmap_width"], 360);
    ASSERT_TRUE(eventually([&] { return !payloads(kHeatmapColumnsEvent).empty(); }, kSlowBuildDeadline));
    const Ordered live = payloads(kHeatmapColumnsEvent).front();
    EXPECT_EQ(live["column_ms"], 100);
    EXPECT_EQ(live["price_step"], 0.01);
    ASSERT_FALSE(live["columns"].empty());
    // The newest column of the first event, closed with all three levels in the book. Its scale of
    // 300 matches the largest resting size, the ask's, against 100 and 10 on the bids.
    const auto& column = live["columns"].back();
    EXPECT_EQ(column["bid"], 20.0);
    EXPECT_EQ(column["ask"], 20.02);
    EXPECT_EQ(column["low"], 19.99);
    EXPECT_EQ(column["scale"], 300);
    // Base64 turns every 3 bytes or part of them into 4 characters, so 8 characters fit one byte
    // for each of four rows; two bytes a row would take 12.
    EXPECT_EQ(column["cells"].get<std::string>().size(), 8u) << "four rows, 19.99 to 20.02, in base64";
    for (const Ordered& event : payloads(kHeatmapColumnsEvent)) {
        for (const auto& sent : event["columns"]) EXPECT_GE(sent["t_ms"].get<std::int64_t>(), 0);
    }

    // The whole session so far, a column a second: its prints by side.
    const std::int64_t now = session_now_ms(runtime, *state);
    const auto range =
        call("heatmap_range",
             {{"from_ms", 0}, {"to_ms", now}, {"column_ms", 1000}, {"price_low", 19.9}, {"price_high", 20.1}});
    ASSERT_TRUE(range) << range.error();
    EXPECT_EQ((*range)["column_ms"], 1000);
    ASSERT_FALSE((*range)["columns"].empty());
    EXPECT_EQ((*range)["columns"][0]["t_ms"], 0);
    // Listed by price and not by arrival: the print at 20.02 was sent first but comes second. Both
    // fall in the column that starts at 0.
    EXPECT_EQ((*range)["prints"], Ordered::parse(R"([[0,20,50,"sell"],[0,20.02,70,"buy"]])"));

    // Closed again: nothing more comes.
    ASSERT_TRUE(call("set_view", {{"heatmap", false}}));
    // Counted after the command has answered. Three more columns must then close, so a sender
    // still running would go past the one event allowed for.
    const std::size_t sent = window->events_named(kHeatmapColumnsEvent).size();
    const std::size_t closed_at = finest_closed(runtime, *state);
    ASSERT_TRUE(eventually([&] { return finest_closed(runtime, *state) >= closed_at + 3; }, kSlowBuildDeadline));
    EXPECT_LE(window->events_named(kHeatmapColumnsEvent).size(), sent + 1) << "at most the one already on its way";
}

// `name` becomes the test's suffix, so it must be unique and hold only letters, digits or
// underscores; `args` is JSON text; `error` is compared whole.
struct RangeRefusal {
    const char* name;
    const char* args;
    const char* error;
};

// Found by GoogleTest through the type's namespace; without it a failure would print the struct's
// raw bytes.
void PrintTo(const RangeRefusal& refusal, std::ostream* out) { *out << refusal.name; }

class HeatmapRangeRefusal : public Backend, public ::testing::WithParamInterface<RangeRefusal> {};

TEST_P(HeatmapRangeRefusal, NamesTheField) {
    // No stream is connected, and a valid range is answered even so, as the test after these
    // shows, so each refusal comes from the arguments alone.
    start(relay_opening_with({}));
    const auto refused = call("heatmap_range", Json::parse(GetParam().args));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), GetParam().error);
}

// Each case breaks one rule and keeps the others. The limits are passed by the least step: 99 ms
// against 100, 400001 ms needing a 4001st column of 100 ms, and 10 to 30.00 making 2001 rows of
// 0.01 with both ends counted.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeatmapRangeRefusal,
    ::testing::Values(
        RangeRefusal{"Missing", R"({"from_ms":0,"to_ms":10,"column_ms":100,"price_low":1})",
                     "invalid args `price_high` for command `heatmap_range`: command heatmap_range missing required "
                     "key price_high"},
        RangeRefusal{"FromAfterTo", R"({"from_ms":11,"to_ms":10,"column_ms":100,"price_low":1,"price_high":2})",
                     "from_ms is after to_ms"},
        RangeRefusal{"ColumnsTooNarrow", R"({"from_ms":0,"to_ms":10,"column_ms":99,"price_low":1,"price_high":2})",
                     "column_ms must be at least 100"},
        RangeRefusal{"TooManyColumns", R"({"from_ms":0,"to_ms":400001,"column_ms":100,"price_low":1,"price_high":2})",
                     "the range holds more than 4000 columns"},
        RangeRefusal{"PricesUpsideDown", R"({"from_ms":0,"to_ms":10,"column_ms":100,"price_low":2,"price_high":1})",
                     "price_low is above price_high"},
        RangeRefusal{"TooManyRows", R"({"from_ms":0,"to_ms":10,"column_ms":100,"price_low":10,"price_high":30.0})",
                     "the range holds more than 2000 rows"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// The accepted side of the same limits: 400000 / 100 is 4000 columns, and 10 to 29.99 in steps of
// 0.01 is 2000 rows.
TEST_F(Backend, AHeatmapRangeOfExactlyTheMostColumnsAndRowsIsAnswered) {
    start(relay_opening_with({}));
    const auto answered =
        call("heatmap_range",
             {{"from_ms", 0}, {"to_ms", 400000}, {"column_ms", 100}, {"price_low", 10}, {"price_high", 29.99}});
    ASSERT_TRUE(answered) << answered.error();
    EXPECT_TRUE((*answered)["columns"].empty()) << "no session yet";
    // A column width between two hundreds is rounded up.
    const auto rounded = call(
        "heatmap_range", {{"from_ms", 0}, {"to_ms", 1000}, {"column_ms", 150}, {"price_low", 10}, {"price_high", 11}});
    ASSERT_TRUE(rounded) << rounded.error();
    // The answer gives the width used, not the one asked for, so a reader of the columns has to go
    // by this field.
    EXPECT_EQ((*rounded)["column_ms"], 200);
}

}  // namespace
}  // namespace tessival::app::backend_test
