// A page that loads late asks for the present: end to end without a window,
// against the relay simulator on 127.0.0.1, with a recording window whose
// event list is the page's event order.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app {
namespace {

using testing::RecordingWindow;

using namespace std::chrono_literals;
using async::testing::eventually;
using async::testing::kSlowBuildDeadline;
using async::testing::TestRuntime;
using relay_sim::Session;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;
template <class T>
using awaitable = boost::asio::awaitable<T>;

// Runs the real backend against a local relay. A test calls start once with its handlers, drives
// the app through call, and reads the results from the recording window.
class Present : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // directory. HOME points there, so files found through it stay out of the user's own home.
        home_ = std::filesystem::temp_directory_path() / ("tessival-present-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        // The state is null if start stopped at its ASSERT. The stream is torn down here, while
        // the server and runtime still exist, because members are destroyed only after TearDown.
        if (state) runtime.run([&]() -> awaitable<void> { co_await tear_down_stream(app, state); }());
        std::filesystem::remove_all(home_);
    }

    // The server must be up before setup_app, since the settings carry the URLs it hands out.
    void start(relay_sim::Handler l2, relay_sim::Handler luld, bool luld_enabled) {
        relay_sim::ServerOptions options;
        options.routes["/api/ws/l2"] = std::move(l2);
        options.routes["/api/ws/luld"] = std::move(luld);
        auto started = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        StartupValues values;
        values.settings.remote = server_->url("/api/ws/l2");
        values.settings.luld_ws_url = server_->url("/api/ws/luld");
        values.luld_enabled = luld_enabled;
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
    }

    CommandResult call(std::string name, Json args = Json::object()) {
        // Stays empty if the coroutine ends without assigning it, and the caller then gets an
        // error instead of an empty optional being read.
        std::optional<CommandResult> result;
        runtime.run([&]() -> awaitable<void> { result = co_await dispatch_command(app, state, name, args); }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    }

    std::size_t count(std::string_view event) const { return window->events_named(event).size(); }

    core::LogCapture log;
    // Declared before app and state, so it is destroyed after them; the app handle is built on its
    // executor.
    TestRuntime runtime{2};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    AppHandle app;
    std::shared_ptr<AppState> state;

private:
    std::filesystem::path home_;
    std::unique_ptr<relay_sim::Server> server_;
};

// What a page that had seen every event up to `events[upto]` would show,
// written as the present writes it.
struct Expected {
    Ordered depth;
    // Starts as an empty array, not null, to match a present sent before any print.
    Ordered trades = Ordered::array();
    Ordered alert;
};

// Replays the events from the start, leaving out the one at upto. A status with connected true
// drops the book and the prints but keeps the alert; one with connected false drops nothing.
Expected shown_before(const std::vector<RecordingWindow::Event>& events, std::size_t upto) {
    Expected shown;
    std::vector<std::string> prints;
    for (std::size_t i = 0; i < upto; ++i) {
        const auto& event = events[i];
        if (event.name == "connection-status" && Ordered::parse(event.payload)["connected"] == true) {
            shown.depth = nullptr;
            prints.clear();
        } else if (event.name == "depth-update") {
            shown.depth = Ordered::parse(event.payload);
        } else if (event.name == "trade-update") {
            // Kept as text and parsed only if it is among the newest, as most prints on a busy
            // stream are not.
            prints.push_back(event.payload);
        } else if (event.name == "alert") {
            shown.alert = Ordered::parse(event.payload);
        }
    }
    // With 30 prints more than the limit, the first 30 are skipped. The comparison comes first
    // because the subtraction is unsigned and would wrap with fewer prints.
    const std::size_t first = prints.size() > kPresentPrints ? prints.size() - kPresentPrints : 0;
    for (std::size_t i = first; i < prints.size(); ++i) shown.trades.push_back(Ordered::parse(prints[i]));
    return shown;
}

// Where the newest present is among `events` (a print may have come after it).
std::size_t last_present(const std::vector<RecordingWindow::Event>& events) {
    // Walks back with at one past the event being looked at, so 0 can mean that none was found.
    std::size_t at = events.size();
    while (at > 0 && events[at - 1].name != "present") --at;
    EXPECT_GT(at, 0u) << "no present sent";
    return at == 0 ? 0 : at - 1;
}

TEST_F(Present, APageThatLoadsAfterTheBookPrintsBandAndAlertGetsEachOfThem) {
    start(
        [](Session& session) -> awaitable<void> {
            // Nothing is sent until the client's first message arrives, or 5 s pass.
            co_await session.next_text(5s);
            co_await session.send_text(
                R"({"type":"snapshot","bids":[{"position":0,"price":4.1,"size":300,"exchange":"ISLD"}],)"
                R"("asks":[{"position":0,"price":4.2,"size":200,"exchange":"EDGX"}]})");
            // Sent after the snapshot: the test later waits for its vwap of 4.02 to show up in a
            // depth update.
            co_await session.send_text(R"({"type":"rt_volume","total_volume":1200,"vwap":4.02})");
            co_await session.send_text(
                R"({"type":"trade","time":"09:30:01.250","price":4.15,"size":100,"exchange":"NSDQ"})");
            co_await session.send_text(
                R"({"type":"trade","time":"09:30:01.500","price":4.16,"size":900,"exchange":"ARCA"})");
            // Holds the session open until the client closes it, so the feed can still read live
            // when the present is asked for.
            co_await session.wait_closed();
        },
        [](Session& session) -> awaitable<void> {
            co_await session.next_text(5s);
            co_await session.send_text(R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":4.6,"limit_down":3.8}})");
            co_await session.wait_closed();
        },
        true);
    // Of the two prints, 100 and 900, only the second reaches 500, so exactly one alert is
    // expected. The rule is set before connecting, so it is in place when the prints arrive.
    const Json rule = {{"id", "big"}, {"symbol", "ABAT"}, {"kind", "print"}, {"min_size", 500}};
    ASSERT_TRUE(call("set_alert_rules", {{"rules", Json::array({rule})}}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // Each part of the script must have reached the page, or the present could rightly lack it.
    // The emptiness check comes before back(), which needs at least one event.
    ASSERT_TRUE(eventually(
        [&] {
            return count("trade-update") == 2 && count("alert") == 1 && count("luld-update") == 1 &&
                   !window->events_named("depth-update").empty() &&
                   Ordered::parse(window->events_named("depth-update").back().payload)["vwap"] == 4.02;
        },
        kSlowBuildDeadline));
    ASSERT_TRUE(eventually(
        [&] { return Ordered::parse(window->events_named("feed-health").back().payload)["state"] == "live"; },
        kSlowBuildDeadline));

    // The stream is quiet now: a page loading now gets everything at once.
    EXPECT_EQ(call("get_present")->dump(), "null");
    // The command itself answers null; the present arrives as a window event, which gives it a
    // place in the event order.
    ASSERT_EQ(count("present"), 1u);
    const auto events = window->events();
    const std::size_t first = last_present(events);
    const Ordered present = Ordered::parse(events[first].payload);
    // The expected content comes from the recorded events, so the present is held to what the page
    // was really sent.
    const Expected shown = shown_before(events, first);
    EXPECT_EQ(present["depth"], shown.depth);
    EXPECT_EQ(present["depth"]["bids"].dump(), R"([{"price":4.1,"total_size":300,"exchanges":[["ISLD",300]]}])");
    EXPECT_EQ(present["depth"]["total_volume"], 1200);
    EXPECT_EQ(present["trades"].dump(), R"([{"time":"09:30:01.250","price":4.15,"size":100,"exchange":"NSDQ"},)"
                                        R"({"time":"09:30:01.500","price":4.16,"size":900,"exchange":"ARCA"}])");
    EXPECT_EQ(present["alert"]["rule_id"], "big");
    EXPECT_EQ(present["alert"], shown.alert);
    // The age and the clock values depend on when the test runs, so only their bounds are checked.
    EXPECT_GE(present["alert_age_ms"].get<std::int64_t>(), 0);
    EXPECT_EQ(present["feed"]["feed_health"]["state"], "live");
    EXPECT_EQ(present["feed"]["luld_enabled"], true);
    EXPECT_EQ(present["feed"]["luld_connected"], true);
    EXPECT_EQ(present["feed"]["luld"]["limit_up"], 4.6);
    EXPECT_GT(present["now_ms"].get<std::int64_t>(), 0);
    EXPECT_LE(present["start_ms"].get<std::int64_t>(), present["now_ms"].get<std::int64_t>());

    // A new stream forgets the old one's book and prints at its start.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    ASSERT_TRUE(call("get_present"));
    const auto later = window->events();
    const std::size_t second = last_present(later);
    const Ordered after_switch = Ordered::parse(later[second].payload);
    const Expected shown_after = shown_before(later, second);
    // The new session plays the same script, and the present may fall before or after any part of
    // it. The comparison is therefore with the events before it, not with a fixed text.
    EXPECT_EQ(after_switch["depth"], shown_after.depth);
    EXPECT_EQ(after_switch["trades"], shown_after.trades);
}

// Pages that load at any moment of a busy stream: each present reflects
// exactly the events before it, so nothing the page is sent after it is
// missing from the page or shown twice.
TEST_F(Present, EachPresentHoldsExactlyWhatCameBeforeItOnABusyStream) {
    relay_sim::LiveMarketOptions market;
    market.seed = 7;
    market.depth_rate = 2000.0;
    market.trade_rate = 300.0;  // hundreds of prints: the present keeps only the newest
    start(relay_sim::live_l2_handler(market), relay_sim::luld_handler({}), false);
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 15}}));
    // Waits until more prints have passed than a present can hold, so each present below must be
    // full.
    ASSERT_TRUE(eventually([&] { return count("trade-update") > kPresentPrints + 50; }, kSlowBuildDeadline));

    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        // The round ends once the count has passed this figure, which spreads the requests over
        // the stream instead of firing them back to back.
        const std::size_t prints_before = count("trade-update");
        ASSERT_TRUE(call("get_present"));
        // The next round once the stream has moved on.
        ASSERT_TRUE(eventually([&] { return count("trade-update") > prints_before; }, kSlowBuildDeadline));
    }
    // Stops the stream before the events are copied, so the checks run on a finished record.
    ASSERT_TRUE(call("disconnect"));

    const auto events = window->events();
    int checked = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (events[i].name != "present") continue;
        const Ordered present = Ordered::parse(events[i].payload);
        // Replays from the first event for each present, so a print lost or doubled around the
        // request shows as a difference in the lists.
        const Expected shown = shown_before(events, i);
        EXPECT_EQ(present["depth"], shown.depth) << "present " << checked;
        EXPECT_EQ(present["trades"], shown.trades) << "present " << checked;
        // Guards the size separately, as a present and a replay that were both too short would
        // still be equal.
        EXPECT_EQ(present["trades"].size(), kPresentPrints) << "present " << checked;
        ++checked;
    }
    // One present for each request and none unasked; it also keeps the loop from passing with
    // nothing checked.
    EXPECT_EQ(checked, kRounds);
}

}  // namespace
}  // namespace tessival::app
