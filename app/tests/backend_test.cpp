// The back end end to end without a window: commands, the depth stream and
// the LULD feed against the relay simulator's server on 127.0.0.1, with a
// recording window in place of the real one.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/hanging_lookup.hpp"
#include "tessival/testing/raw_tcp_server.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/rewind.hpp"
#include "tessival/app/session_recording.hpp"
#include "tessival/app/session_spill_file.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/protocol/messages.hpp"
#include "tessival/protocol/recording.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app {
namespace {

using testing::RecordingWindow;

using namespace std::chrono_literals;
using async::testing::TestRuntime;
using relay_sim::ConnectionRecord;
using relay_sim::Session;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;  // payloads keep their key order
template <class T>
using awaitable = boost::asio::awaitable<T>;

// Saved as a key by one settings test and then looked for after every test: TearDown fails if this
// text turns up in a log line, an event payload or a window title.
constexpr std::string_view kSecretKey = "s3cret-relay-key-9f2";

// Both feed clients: a short pause, and a dead link found in 1.5 s; each
// state lasts long enough to be seen by a 100 ms tick on a busy machine.
const net::FeedTiming kQuickFeed{.retry_pause = 50ms, .ping_after = 300ms, .dead_after = 1500ms, .pong_wait = 200ms};

using async::testing::eventually;
using async::testing::kSlowBuildDeadline;

// Puts one depth message together as text, with nothing escaped, so side and exchange must be
// plain words. The stream's default of six significant digits also drops floating-point noise:
// 100.0 - 29 * 0.01 is written as 99.71, and 4.0 as 4.
std::string depth_frame(int position, int operation, const char* side, double price, int size,
                        const char* exchange = "") {
    std::ostringstream frame;
    frame << R"({"type":"depth","position":)" << position << R"(,"operation":)" << operation << R"(,"side":")" << side
          << R"(","price":)" << price << R"(,"size":)" << size << R"(,"exchange":")" << exchange << R"("})";
    return frame.str();
}

// A relay that opens with the given frames after the subscribe request and then stays open.
relay_sim::Handler relay_opening_with(std::vector<std::string> frames) {
    // The frames are copied into the handler, which runs once for each connection, so a client
    // that reconnects gets the same opening again. What next_text returns is not looked at;
    // waiting for it puts the frames after the subscribe request.
    return [frames](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        for (const auto& frame : frames) co_await session.send_text(frame);
        co_await session.wait_closed();
    };
}

// The usual path through a test is start, then commands sent with call, then checks on three
// records: the window's events and titles, the relay's transcript and the log. gtest builds a new
// object for each test, so these members do not carry over from one to the next.
class Backend : public ::testing::Test {
protected:
    // Settings, session files and recordings are looked for below HOME, so it is pointed at a
    // directory of this process before a back end is set up. The process id in the name keeps test
    // programs that run at the same time apart.
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("tessival-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }

    // The stream is ended first so that its tasks no longer send events or write files while the
    // records are searched and the home directory is removed. The searches run after every test of
    // the fixture, not just those that save a key.
    void TearDown() override {
        stop_stream();
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
        for (const auto& event : window->events()) EXPECT_EQ(event.payload.find(kSecretKey), std::string::npos);
        for (const auto& title : window->titles()) EXPECT_EQ(title.find(kSecretKey), std::string::npos);
        std::filesystem::remove_all(home_);
    }

    // Starts the relay (and LULD) server and the back end pointed at it.
    void start(relay_sim::Handler l2, relay_sim::Handler luld = {}, StartupValues values = {},
               relay_sim::SessionFaults faults = {}) {
        relay_sim::ServerOptions options;
        options.faults = faults;
        options.routes["/api/ws/l2"] = std::move(l2);
        // Without a LULD handler this route stays unregistered, though the back end is still given
        // its URL.
        if (luld) options.routes["/api/ws/luld"] = std::move(luld);
        auto started = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        // Both URLs are overwritten whatever the test put in values, as they come from the server
        // just started. They have to be in place before setup_app, because a symbol in the values
        // makes the back end connect by itself.
        values.settings.remote = server->url("/api/ws/l2");
        values.settings.luld_ws_url = server->url("/api/ws/luld");
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
    }

    // Changes the setting in the state directly, past save_settings with its checks, its file and
    // its restart of a running stream. The next connect picks the new URL up.
    void set_remote(const std::string& url) {
        runtime.run([&]() -> awaitable<void> {
            auto settings = co_await state->settings.lock();
            settings->remote = url;
        }());
    }

    // The states the indicator was sent, in order, repeats folded.
    std::vector<std::string> health_states() const {
        // Folding makes the list independent of how often a state was reported: connecting, live,
        // live, silent becomes connecting, live, silent. A state that returns after another one is
        // kept, so live, silent, live stays three entries.
        std::vector<std::string> states;
        for (const auto& payload : payloads("feed-health")) {
            const std::string state_name = payload["state"];
            if (states.empty() || states.back() != state_name) states.push_back(state_name);
        }
        return states;
    }

    // Sends a command through dispatch_command and blocks the test thread until run returns. The
    // optional tells an unanswered command from an answered one: if the coroutine did not get to
    // its end it is still empty, and the caller gets an error result.
    CommandResult call(std::string name, Json args = Json::object()) {
        std::optional<CommandResult> result;
        // The lambda is called on the spot and its captures live in the lambda object, not in the
        // coroutine. That object is a temporary which lasts to the end of the statement, so the
        // references hold for as long as run is waiting.
        runtime.run([&]() -> awaitable<void> { result = co_await dispatch_command(app, state, name, args); }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    }

    void stop_stream() {
        if (state) runtime.run([&]() -> awaitable<void> { co_await tear_down_stream(app, state); }());
    }

    std::vector<Ordered> payloads(std::string_view event) const {
        std::vector<Ordered> parsed;
        for (const auto& e : window->events_named(event)) parsed.push_back(Ordered::parse(e.payload));
        return parsed;
    }

    // Waits for a "depth-update" that satisfies `wanted` and returns it.
    std::optional<Ordered> depth_update_where(const std::function<bool(const Ordered&)>& wanted,
                                              std::chrono::milliseconds limit = 5s) {
        // Each look goes through the window's whole record from its start and takes the oldest
        // match, not the latest. An update sent before the call can satisfy the condition, so a
        // test that wants a new one has to clear the window first or ask for something no earlier
        // update had.
        std::optional<Ordered> found;
        eventually(
            [&] {
                for (const auto& payload : payloads("depth-update")) {
                    if (wanted(payload)) {
                        found = payload;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    std::size_t relay_connections() const { return server->transcript().connection_count(); }

    // Members are destroyed in reverse order: the state and the app go before the server, the
    // window and the runtime, and the log capture goes last, so lines written while the others
    // wind down are still caught.
    core::LogCapture log;
    TestRuntime runtime{2};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::unique_ptr<relay_sim::Server> server;
    AppHandle app;
    std::shared_ptr<AppState> state;
    std::filesystem::path home_;
};

// Book rows, prints and company details reach the page as different events, so the waits below are
// separate too and no order between the kinds is assumed. The symbol arrives as " abat " and is
// trimmed and put in capitals before it is reported.
TEST_F(Backend, ConnectStreamsBookTradesVolumeAndCompanyInfo) {
    // Of the two volume frames the later one carries a total of 0. It must not wipe the 1200
    // already known, while its vwap of 12.5 does replace 4.02.
    start(relay_opening_with({
        R"({"type":"rt_volume","total_volume":1200,"vwap":4.02})",
        R"({"type":"rt_volume","total_volume":0,"vwap":12.5})",
        R"({"type":"contract_info","long_name":"Abat <Inc>","industry":"Tech","category":"EV"})",
        R"({"type":"snapshot","bids":[{"position":0,"price":4.1,"size":300,"exchange":"ISLD"},)"
        R"({"position":1,"price":4.1,"size":100,"exchange":"ARCA"},{"position":2,"price":4.0,"size":50}],)"
        R"("asks":[{"position":0,"price":4.2,"size":200,"exchange":"EDGX"}]})",
        R"({"type":"trade","time":"09:30:01.250","price":4.15,"size":100,"exchange":"NSDQ"})",
    }));
    EXPECT_EQ(call("connect", {{"symbol", " abat "}, {"depth", 5}})->dump(), "null");

    // Status and title are checked without waiting: connect answers after they have been sent,
    // whereas the book and the prints come in later, at the pace of the stream.
    EXPECT_EQ(window->events_named("connection-status").at(0).payload,
              R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
    EXPECT_EQ(window->titles(), std::vector<std::string>{"ABAT \u2014 vmL2"});
    ASSERT_TRUE(eventually([&] { return !window->events_named("trade-update").empty(); }));
    EXPECT_EQ(window->events_named("trade-update")[0].payload,
              R"({"time":"09:30:01.250","price":4.15,"size":100,"exchange":"NSDQ"})");
    ASSERT_TRUE(eventually([&] { return !window->events_named("company-info").empty(); }));
    EXPECT_EQ(window->events_named("company-info")[0].payload,
              R"({"long_name":"Abat <Inc>","industry":"Tech","category":"EV"})");

    // Four is three bids plus one ask, since a snapshot is counted row by row. The merged level at
    // 4.1 holds 300 + 100 = 400, and the row sent without an exchange shows up under an empty
    // name.
    const auto book = depth_update_where([](const Ordered& p) { return p["update_count"] == 4; });
    ASSERT_TRUE(book);
    EXPECT_EQ(
        (*book)["bids"].dump(),
        R"([{"price":4.1,"total_size":400,"exchanges":[["ISLD",300],["ARCA",100]]},{"price":4,"total_size":50,"exchanges":[["",50]]}])");
    EXPECT_EQ((*book)["asks"].dump(), R"([{"price":4.2,"total_size":200,"exchanges":[["EDGX",200]]}])");
    // Written as a subtraction because 4.2 - 4.1 in doubles is about 0.10000000000000053 and would
    // not pass for 0.1 here.
    EXPECT_DOUBLE_EQ((*book)["spread"].get<double>(), 4.2 - 4.1);
    EXPECT_EQ((*book)["best_bid"], 4.1);

    // Volume travels with the next update: ask for one.
    ASSERT_TRUE(call("set_depth", {{"depth", 12}}));
    const auto volume = depth_update_where([](const Ordered& p) { return p["vwap"] == 12.5; });
    ASSERT_TRUE(volume);
    EXPECT_EQ((*volume)["total_volume"], 1200.0);

    const auto got = call("get_state");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->dump(), R"({"symbol":"ABAT","connected":true,"depth":12,"ibkr_rows":10,)"
                           R"("company_info":{"long_name":"Abat <Inc>","industry":"Tech","category":"EV"},)"
                           R"("stats_visible":true,"always_on_top":false})");
}

TEST_F(Backend, TicksSendOnlyWhenSomethingChangedOrARefreshWasAsked) {
    start(relay_opening_with({}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 15}}));
    // At one tick every 100 ms this spans about four of them. An unconditional send would leave
    // several updates in the window by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(window->events_named("depth-update").empty());  // the first tick finds nothing to send

    ASSERT_TRUE(call("set_depth", {{"depth", 3}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("depth-update").empty(); }));
    std::this_thread::sleep_for(400ms);
    const auto updates = payloads("depth-update");
    // Exactly one, because the refresh asked for by set_depth is used up by the tick that serves
    // it, and the book itself did not change.
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].dump(),
              R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,)"
              R"("pressure":1,"pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,)"
              R"("total_volume":0,"vwap":0,"grouping":1})");
    EXPECT_EQ(call("get_state")->at("depth"), 10);  // raised to the floor of 10
}

TEST_F(Backend, BurstsAreCoalescedToOneUpdatePerTickCutToTheDepth) {
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        // The book is made deeper than the depths asked for: 30 rows a side against 20 and later
        // 12. If it were shallower, the size checks could not tell a cut from a lack of rows.
        for (int level = 0; level < 30; ++level) {
            co_await session.send_text(depth_frame(level, 0, "bid", 100.0 - level * 0.01, 100, "ARCA"));
            co_await session.send_text(depth_frame(level, 0, "ask", 100.01 + level * 0.01, 100, "EDGX"));
        }
        for (int i = 0; session.is_open(); ++i) {
            co_await session.send_text(depth_frame(i % 30, 1, "bid", 100.0 - (i % 30) * 0.01, 100 + i % 7));
            co_await session.sleep_for(2ms);
        }
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["bids"].size() == 20 && p["asks"].size() == 20; }));

    // However busy the machine, never more than one event per 100 ms tick
    // (the first may come at once), and the burst keeps them coming.
    const std::size_t before = window->events_named("depth-update").size();
    const auto started = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    const std::size_t sent = window->events_named("depth-update").size() - before;
    const auto ticks = (std::chrono::steady_clock::now() - started) / kDepthUpdatePeriod;
    // The count is taken first and the time after it, so a pause between the two can only loosen
    // the limit. For 1,040 ms the limit is 10 + 1 = 11 updates, against up to some five hundred
    // changes sent in that time.
    EXPECT_LE(sent, static_cast<std::size_t>(ticks) + 1);
    EXPECT_TRUE(eventually([&] { return window->events_named("depth-update").size() > before + sent; }));

    ASSERT_TRUE(call("set_depth", {{"depth", 12}}));
    EXPECT_TRUE(depth_update_where([](const Ordered& p) { return p["bids"].size() == 12 && p["asks"].size() == 12; }));
}

// A burst of prints mixed with book changes, sent as fast as the link
// takes them: every print reaches the window, once each and in the order
// sent, however the reader and the trades task hand them over.
TEST_F(Backend, EveryPrintOfABurstReachesTheWindowInOrder) {
    constexpr int kPrints = 5000;
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        for (int i = 1; i <= kPrints; ++i) {
            co_await session.send_text(R"({"type":"trade","time":"t","price":4.0,"size":)" + std::to_string(i) + "}");
            // The row is inserted with the fifth print and updated from then on. Its size follows
            // the print's number, so the last change, sent after print 5000, has size 5000 and
            // marks the end of the depth side.
            if (i % 5 == 0) co_await session.send_text(depth_frame(0, i == 5 ? 0 : 1, "bid", 3.99, i));
        }
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("trade-update").size() >= kPrints; }, 20s));
    ASSERT_TRUE(depth_update_where(
        [](const Ordered& p) { return !p["bids"].empty() && p["bids"][0]["total_size"] == kPrints; }));
    const auto prints = payloads("trade-update");
    // The wait above is satisfied by 5000 or more, so a repeated print shows up here, and a
    // swapped or lost one in the loop, where the print at index i must have size i + 1.
    ASSERT_EQ(prints.size(), static_cast<std::size_t>(kPrints));
    for (int i = 0; i < kPrints; ++i) ASSERT_EQ(prints[static_cast<std::size_t>(i)]["size"], i + 1) << "print " << i;
}

TEST_F(Backend, DisconnectStopsTheStreamAndClosesTheRelayConnection) {
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"rt_volume","total_volume":900,"vwap":3.5})");
        for (int i = 0; session.is_open(); ++i) {
            co_await session.send_text(depth_frame(0, 0, "bid", 4.0, 100 + i));
            co_await session.sleep_for(50ms);
        }
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["update_count"] >= 2; }));
    double volume = 0.0;
    ASSERT_TRUE(eventually([&] {
        runtime.run([&]() -> awaitable<void> { volume = co_await load(state->total_volume); }());
        return volume == 900.0;
    }));

    ASSERT_TRUE(call("disconnect"));
    const auto statuses = window->events_named("connection-status");
    EXPECT_EQ(statuses.back().payload, R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
    EXPECT_EQ(window->titles().back(), "vmL2");
    const auto got = call("get_state");
    EXPECT_EQ(got->at("connected"), false);
    EXPECT_EQ(got->at("symbol"), "ABAT");
    runtime.run([&]() -> awaitable<void> { volume = co_await load(state->total_volume); }());
    EXPECT_EQ(volume, 0.0);

    // The relay client ended with the stream: its connection is closed.
    EXPECT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 1 && records[0].ended; }, 3s));
    // Counted after the relay has seen the connection close. A task that had outlived the stream
    // would have time for two or three ticks in the pause that follows.
    const std::size_t updates = window->events_named("depth-update").size();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(window->events_named("depth-update").size(), updates);

    // Disconnecting again still reports the last symbol.
    ASSERT_TRUE(call("disconnect"));
    EXPECT_EQ(window->events_named("connection-status").back().payload,
              R"({"connected":false,"symbol":"ABAT","ibkr_rows":10})");
}

TEST_F(Backend, ConnectingToASecondSymbolStartsAfreshStream) {
    start([](Session& session) -> awaitable<void> {
        auto subscribe = co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"contract_info","long_name":"first only","industry":"","category":""})");
        co_await session.send_text(depth_frame(0, 0, "bid", 4.0, 100));
        co_await session.send_text(depth_frame(0, 0, "ask", 4.1, 100));
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["update_count"] == 2; }));
    ASSERT_TRUE(eventually([&] { return call("get_state")->at("company_info") != nullptr; }));

    window->clear();
    ASSERT_TRUE(call("connect", {{"symbol", "bbb"}, {"depth", 10}}));
    EXPECT_EQ(window->events_named("connection-status").size(), 1u);
    EXPECT_EQ(window->events_named("connection-status")[0].payload,
              R"({"connected":true,"symbol":"BBB","ibkr_rows":10})");
    EXPECT_EQ(window->titles(), std::vector<std::string>{"BBB \u2014 vmL2"});
    const auto fresh = depth_update_where([](const Ordered&) { return true; });
    ASSERT_TRUE(fresh);
    // Had the count gone on from ABAT's two records, BBB's first would have made it 3.
    EXPECT_LE((*fresh)["update_count"].get<int>(), 2);  // counted from 0 again
    EXPECT_EQ(server->transcript().connections().back().frames.at(0).payload,
              R"({"action":"subscribe","symbol":"BBB"})");
}

TEST_F(Backend, BackPressureLosesNoDepthRecord) {
    constexpr int kRecords = 50'000;  // fifty times the queue's capacity
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        for (int i = 0; i < kRecords && session.is_open(); ++i) {
            // 500 is even, so a row number keeps its side in each pass: even rows bid, odd rows
            // ask. Whether the rows make a sensible book is beside the point, as the check counts
            // applied records.
            co_await session.send_text(
                depth_frame(i % 500, i % 3 == 2 ? 1 : 0, i % 2 ? "ask" : "bid", 50.0 + (i % 500) * 0.01, 100 + i % 9));
        }
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));

    // Hold the book for a second: the depth task stalls, the queue fills, the relay waits.
    // The second is no bound: on a slower machine less fills, and nothing may be lost either way.
    runtime.run([&]() -> awaitable<void> {
        auto held = co_await state->book.lock();
        co_await async::sleep_for(1s);
    }());

    std::uint64_t applied = 0;
    EXPECT_TRUE(eventually(
        [&] {
            runtime.run([&]() -> awaitable<void> { applied = (co_await load(state->book)).update_count(); }());
            // Equality is the goal because the relay sends exactly this many. One record lost
            // while the queue was full would keep the count below it until the deadline.
            return applied == kRecords;
        },
        kSlowBuildDeadline));
    EXPECT_EQ(applied, static_cast<std::uint64_t>(kRecords));
}

TEST_F(Backend, LuldFeedFollowsTheSwitchAndTheStream) {
    std::atomic<int> luld_connections{0};
    start(relay_opening_with({}), [&](Session& session) -> awaitable<void> {
        // Counted at the start of the session, before the request is read, so even a connection
        // that did nothing would show in the check for 0.
        ++luld_connections;
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":4.6,"limit_down":3.8}})");
        co_await session.send_text(R"({"type":"Ping"})");
        co_await session.wait_closed();
    });

    // Switched on while disconnected: nothing starts until a stream does.
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(luld_connections, 0);
    EXPECT_TRUE(window->events_named("luld-connection-status").empty());

    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("luld-update").empty(); }));
    EXPECT_EQ(window->events_named("luld-connection-status").at(0).payload, R"({"connected":true})");
    EXPECT_EQ(window->events_named("luld-update")[0].payload,
              R"({"symbol":"ABAT","limit_up":4.6,"limit_down":3.8,"indicator":null})");
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) {
            for (const auto& record : records) {
                if (record.target == "/api/ws/luld" && record.frames.size() >= 2) return true;
            }
            return false;
        },
        5s));
    EXPECT_TRUE(eventually([&] { return log.contains("INFO tessival_gui: LULD WS connected, subscribed to ABAT"); }));

    // Switched off: the task stops and the page hears it.
    window->clear();
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", false}}));
    EXPECT_EQ(window->events_named("luld-connection-status").back().payload, R"({"connected":false})");
    window->clear();
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(window->events_named("luld-connection-status").empty());
    EXPECT_TRUE(window->events_named("luld-update").empty());

    // Switched on during a stream: a new task for the stream's symbol.
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("luld-update").empty(); }));
    EXPECT_EQ(luld_connections, 2);
}

// ---- feed health and the life of the relay client ----

TEST_F(Backend, FeedHealthFollowsTheLinkThroughSilenceDeathAndReconnection) {
    relay_sim::SessionFaults stall;
    stall.stall_after = 1s;  // every connection: one frame, then nothing at all
    start(relay_opening_with({depth_frame(0, 0, "bid", 4.0, 100)}), {}, {}, stall);
    state->feed_timing = kQuickFeed;
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));

    // Connecting, live, silent after 300 ms without a byte (a quiet but
    // healthy link is silent too until its ping is answered), reconnecting
    // once declared dead at 1.5 s, and live again on the new link.
    const std::vector<std::string> journey{"connecting", "live", "silent", "reconnecting", "live"};
    // Walks through the reported states and ticks the journey off in order. Extra states in
    // between are allowed: after connecting, live, silent, a further live and silent change
    // nothing, and reconnecting then moves on. So a busy machine may flip between two states
    // without failing the test.
    const auto followed_journey = [&] {
        const auto states = health_states();
        if (states.empty() || states.front() != "connecting") return false;
        auto next = journey.begin();
        for (const std::string& state_name : states) {
            if (next != journey.end() && state_name == *next) ++next;
            // Reaching reconnecting while silent is still outstanding means that the page was not
            // shown the silence first. For connecting, live, reconnecting the next entry is
            // silent, not live, so the answer is false and stays false, as the start of the list
            // does not change.
            if (state_name == "reconnecting" && next != journey.end() && *next != "live") return false;  // died unseen
        }
        return next == journey.end();
    };
    EXPECT_TRUE(eventually(followed_journey, kSlowBuildDeadline)) << ::testing::PrintToString(health_states());
    EXPECT_GE(relay_connections(), 2u);
    // The book changed on the first link only moments ago: no age yet.
    EXPECT_EQ(payloads("feed-health").back()["book_age_s"], nullptr);

    ASSERT_TRUE(call("disconnect"));
    EXPECT_EQ(window->events().back().name, "feed-health");
    EXPECT_EQ(window->events().back().payload, R"({"state":"off","book_age_s":null})");
    // Nothing follows the stream's end. Checking an absence needs a while to
    // look; a busy machine can only make a fault harder to see, never fail a
    // correct back end.
    const std::size_t events = window->events().size();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(window->events().size(), events);
}

TEST_F(Backend, DisconnectAndANewConnectEndTheRelayClientOnAQuietRelayAndOnOneThatIsDown) {
    start(relay_opening_with({}));
    state->feed_timing = kQuickFeed;

    // A quiet relay: each connect closes the last stream's connection.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(call("connect", {{"symbol", "BBB"}, {"depth", 10}}));
    // The last part of the condition makes sure that the subscribe frame has been recorded, as
    // frames[0] is read right after.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) {
            return records.size() == 2 && records[0].ended && !records[1].frames.empty();
        },
        kSlowBuildDeadline));
    EXPECT_EQ(server->transcript().connections()[1].frames[0].payload, R"({"action":"subscribe","symbol":"BBB"})");
    ASSERT_TRUE(call("disconnect"));
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 2 && records[1].ended; },
        kSlowBuildDeadline));

    // A relay that is down (every attempt closed at once): the attempts stop
    // with the stream, while another stream's go on every 50 ms.
    std::array<std::atomic<int>, 2> attempts{};
    // Makes a handler that counts the attempt and closes the socket before any WebSocket
    // handshake, so the client sees a failed connection and tries again. The counters are declared
    // before the two servers and so outlive them.
    const auto counting = [&attempts](std::size_t listener) {
        return [&attempts, listener](testing::tcp::socket socket, std::size_t) -> awaitable<void> {
            ++attempts[listener];
            socket.close();
            co_return;
        };
    };
    testing::RawServer first(counting(0));
    testing::RawServer second(counting(1));
    set_remote(first.url("ws", "/api/ws/l2"));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return attempts[0] >= 3; }));
    ASSERT_TRUE(call("disconnect"));
    // Read after disconnect has returned: from here on an attempt at the first listener would come
    // from a client that outlived its stream.
    const int after_disconnect = attempts[0];
    set_remote(second.url("ws", "/api/ws/l2"));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // Six attempts at the second listener have five pauses of 50 ms between them, time enough for
    // a client left over from the first stream to have tried again. An unchanged count at the
    // first listener then shows that it is gone.
    ASSERT_TRUE(eventually([&] { return attempts[1] >= 6; }, kSlowBuildDeadline));
    EXPECT_EQ(attempts[0].load(), after_disconnect);
    ASSERT_TRUE(call("connect", {{"symbol", "BBB"}, {"depth", 10}}));
    const int after_connect = attempts[1];
    set_remote(first.url("ws", "/api/ws/l2"));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return attempts[0] >= after_disconnect + 6; }, kSlowBuildDeadline));
    EXPECT_LE(attempts[1].load(), after_connect + 1);  // BBB's own attempt before the switch, at most
}

TEST_F(Backend, StoppingTheLuldFeedNeverWaitsForANameLookup) {
    testing::HangingLookup lookup;
    StartupValues values;
    values.luld_enabled = true;
    start(relay_opening_with({}), {}, values);
    runtime.run([&]() -> awaitable<void> {
        // The URL is put into the state after start, because start replaces the one in the values.
        // It has a host name where the relay's has an address, so it is the LULD client that
        // enters the lookup.
        auto settings = co_await state->settings.lock();
        settings->luld_ws_url = "ws://luld.invalid:30083/api/ws/luld";
    }());

    // Switching LULD off, and disconnecting, each stop a task stuck in a
    // lookup that never returns: returning at all is returning at once.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // The number of lookups entered grows by one for each LULD task started: the connect, the
    // switch back on, the connect to BBB and the connect to CCC, which makes 4. That last connect
    // has to stop a stuck task as well, as no disconnect comes before it.
    ASSERT_TRUE(eventually([&] { return lookup.entered() == 1; }));
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", false}}));
    EXPECT_EQ(window->events_named("luld-connection-status").back().payload, R"({"connected":false})");
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    ASSERT_TRUE(eventually([&] { return lookup.entered() == 2; }));
    ASSERT_TRUE(call("disconnect"));
    ASSERT_TRUE(call("connect", {{"symbol", "BBB"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return lookup.entered() == 3; }));
    ASSERT_TRUE(call("connect", {{"symbol", "CCC"}, {"depth", 10}}));
    EXPECT_TRUE(eventually([&] { return lookup.entered() == 4; }));
}

TEST_F(Backend, SaveSettingsStoresAndReconnectsOnlyWhileConnected) {
    start(relay_opening_with({}));
    const std::string remote = server->url("/api/ws/l2");
    const std::string luld = server->url("/api/ws/luld");

    // Disconnected: stored, nothing restarts; an empty key is no key.
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", ""}, {"luldWsUrl", luld}}));
    // The empty key reads back as "" from the command and is stored in the file as null: no key,
    // rather than a key of no characters.
    EXPECT_EQ(call("get_settings")->dump(),
              Ordered({{"remote", remote}, {"api_key", ""}, {"luld_ws_url", luld}}).dump());
    std::ifstream file(home_ / ".config/vellmarch/tessival-gui.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(R"("api_key": null)"), std::string::npos) << text;
    EXPECT_EQ(relay_connections(), 0u);
    EXPECT_TRUE(window->events().empty());

    // Connected: the stream restarts with the new key.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return relay_connections() == 1; }));
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", std::string(kSecretKey)}, {"luldWsUrl", luld}}));
    EXPECT_EQ(window->events_named("connection-status").size(), 2u);
    // A connection is recorded when accepted; its target once the upgrade request is read.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 2 && !records[1].target.empty(); },
        5s));
    // The second connection's target shows the key just saved, which proves that the restart read
    // the new settings and not those the first stream began with.
    EXPECT_EQ(server->transcript().connections()[1].target, "/api/ws/l2?api_key=" + std::string(kSecretKey));
}

TEST_F(Backend, SaveSettingsRefusesAUrlThatCanNeverWorkAndChangesNothing) {
    start(relay_opening_with({}));
    const std::string remote = server->url("/api/ws/l2");
    const std::string luld = server->url("/api/ws/luld");
    const std::filesystem::path file = home_ / ".config/vellmarch/tessival-gui.json";
    const auto file_text = [&] {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // Empty URLs are no URL to refuse.
    ASSERT_TRUE(call("save_settings", {{"remote", ""}, {"apiKey", ""}, {"luldWsUrl", ""}}));
    EXPECT_EQ(call("get_settings")->dump(), Ordered({{"remote", ""}, {"api_key", ""}, {"luld_ws_url", ""}}).dump());
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", "kept-key"}, {"luldWsUrl", luld}}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    const std::string saved_file = file_text();
    const std::string live = call("get_settings")->dump();
    ASSERT_EQ(live, Ordered({{"remote", remote}, {"api_key", "kept-key"}, {"luld_ws_url", luld}}).dump());

    struct Case {
        std::string remote;
        std::string luld;
        std::string error;
    };
    // The message begins with the name of the argument at fault, as the command spells it. In the
    // last row both URLs are bad and remote is the one reported, so it takes precedence.
    const Case cases[] = {
        {"not a url", luld, "remote: the URL does not start with ws:// or wss://"},
        {"ws://", luld, "remote: the URL has no host"},
        {"http://127.0.0.1:1/x", luld, "remote: the URL does not start with ws:// or wss://"},
        {"ws://127.0.0.1:99999/x", luld, "remote: the URL's port must be a number from 1 to 65535"},
        {"ws://[::1/x", luld, "remote: the URL's IPv6 address has no closing bracket"},
        {remote + "\r\nX-Injected: yes", luld, "remote: the URL contains a character a URL cannot hold"},
        {remote, luld + " x", "luldWsUrl: the URL contains a character a URL cannot hold"},
        {remote, "wss://", "luldWsUrl: the URL has no host"},
        {"ws://", "wss://", "remote: the URL has no host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + " | " + c.luld);
        // The new key differs from the kept one and is itself acceptable. If it were stored before
        // the URLs were checked, it would show up in the comparison with the live settings or with
        // the saved file.
        const auto saved = call("save_settings", {{"remote", c.remote}, {"apiKey", "new-key"}, {"luldWsUrl", c.luld}});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(call("get_settings")->dump(), live);
        EXPECT_EQ(file_text(), saved_file);
    }
    // The running stream was never restarted.
    EXPECT_EQ(window->events_named("connection-status").size(), 1u);
}

TEST_F(Backend, CommandErrorsNameTheArgumentAndChangeNothing) {
    start(relay_opening_with({}));
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Arguments of the wrong type or range are refused, not adjusted: a depth of -1 or 12.5 is an
    // error here, while a valid depth of 3 is raised to 10 elsewhere in these tests. The symbol
    // rows cover a newline, an escape and a delete character, inside the text or at its end.
    const Case cases[] = {
        {"bogus", Json::object(), "command bogus not found"},
        {"connect", {{"symbol", "   "}, {"depth", 40}}, "Symbol cannot be empty"},
        {"connect",
         {{"symbol", "AB\nZZ 2026-01-01T00:00:00Z ERROR fake line"}, {"depth", 40}},
         "a symbol cannot contain control characters"},
        {"connect", {{"symbol", " ab\x1b[31mc "}, {"depth", 40}}, "a symbol cannot contain control characters"},
        {"connect", {{"symbol", "ab\x7f"}, {"depth", 40}}, "a symbol cannot contain control characters"},
        {"connect", {{"depth", 40}}, "invalid args `symbol` for command `connect`"},
        {"set_depth", {{"depth", -1}}, "invalid args `depth` for command `set_depth`"},
        {"set_depth", {{"depth", 12.5}}, "invalid args `depth` for command `set_depth`"},
        {"set_luld_enabled", {{"enabled", "yes"}}, "invalid args `enabled` for command `set_luld_enabled`"},
        {"set_stats_visible", Json::object(), "invalid args `visible` for command `set_stats_visible`"},
        {"save_settings",
         {{"remote", "ws://127.0.0.1:1/x"}, {"luldWsUrl", "ws://127.0.0.1:1/y"}},
         "invalid args `apiKey` for command `save_settings`"},
    };
    for (const Case& c : cases) {
        const auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        // rfind with a start of 0 looks at the beginning only, so this asks whether the message
        // starts with the expected text and lets it go on with details.
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
    // Most of the refused connects carried a depth of 40, and the depth still reads 15: a command
    // that fails on its symbol must not have stored its other arguments.
    EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,)"
                                         R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    EXPECT_EQ(relay_connections(), 0u);

    ASSERT_TRUE(call("set_stats_visible", {{"visible", false}}));
    ASSERT_TRUE(call("set_always_on_top", {{"enabled", true}}));
    EXPECT_EQ(window->always_on_top_calls(), std::vector<bool>{true});
    EXPECT_EQ(call("get_state")->at("stats_visible"), false);
    EXPECT_EQ(call("get_state")->at("always_on_top"), true);
    ASSERT_TRUE(call("close_window"));
    EXPECT_EQ(window->close_calls(), 1);
}

TEST_F(Backend, DisplayOptionsReportTheLargeSizeOfTheCommandLine) {
    struct Case {
        std::optional<std::uint64_t> large_size;
        const char* result;
    };
    // The last row is the largest 64-bit unsigned value. Passed through a double it would be
    // rounded to 18446744073709551616, so the exact text shows that it stays an integer on the way
    // to the page.
    const Case cases[] = {
        {std::nullopt, R"({"large_size":null})"},
        {1, R"({"large_size":1})"},
        {5000, R"({"large_size":5000})"},
        {std::numeric_limits<std::uint64_t>::max(), R"({"large_size":18446744073709551615})"},
    };
    for (const Case& c : cases) {
        StartupValues values;
        values.large_size = c.large_size;
        // No relay is started: without a startup symbol there is nothing to connect to. setup_app
        // is called again for each row, so each has a state of its own made from its values.
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
        // Arguments are ignored, like those of the other queries.
        for (const Json& args : {Json::object(), Json{{"large_size", 7}}}) {
            const auto result = call("get_display_options", args);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->dump(), c.result);
        }
        EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,)"
                                             R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    }
    EXPECT_TRUE(window->events().empty());
}

TEST_F(Backend, StartupSymbolConnectsByItself) {
    StartupValues values;
    values.symbol = "  abat ";
    // Chosen below 10, the floor that set_depth applies, to show that the startup value does not
    // pass through it.
    values.depth = 5;
    start(relay_opening_with({}), {}, values);
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 1 && !records[0].frames.empty(); },
        10s));
    // The flag is polled, as the connect was started by the back end and not by a command whose
    // return could be waited for.
    EXPECT_TRUE(eventually([&] { return call("get_state")->at("connected") == true; }));
    EXPECT_EQ(call("get_state")->at("depth"), 5);  // the command line's depth is kept as given
    EXPECT_EQ(server->transcript().connections()[0].frames.at(0).payload, R"({"action":"subscribe","symbol":"ABAT"})");
}

TEST_F(Backend, AStartupSymbolWithAControlCharacterFailsTheAutoConnectOnOneLine) {
    StartupValues values;
    values.symbol = "AB\nZZ 2026-01-01T00:00:00Z ERROR fake line";
    values.depth = 30;
    start(relay_opening_with({}), {}, values);
    const std::string failed = "Auto-connect failed: a symbol cannot contain control characters";
    ASSERT_TRUE(eventually([&] { return log.contains(failed); }));
    // The attempt ends before any connection; the command line's other values stay.
    EXPECT_EQ(relay_connections(), 0u);
    EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":30,"ibkr_rows":10,)"
                                         R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    // The refused symbol holds a newline and then text in the form of a log entry. It must not be
    // echoed, or its second half would stand in the log as a line of its own.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("fake line"), std::string::npos) << line;
}

TEST_F(Backend, BlankStartupSymbolConnectsNothing) {
    StartupValues values;
    values.symbol = "   ";
    start(relay_opening_with({}), {}, values);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(relay_connections(), 0u);
}

// ---- the view: grouping in the back end, the figures on the ungrouped book ----

TEST_F(Backend, AGroupedViewZonesTheLadderAndLeavesTheFiguresAndTopOfBookAlone) {
    // Prices sit between the 5-cent borders. Bids are grouped downwards, so 20.04, 20.02 and 20.01
    // fall to 20.00 with 100 + 50 + 200 = 350, and 19.97 to 19.95; asks go upwards, 20.06 to 20.10
    // and 20.11 to 20.15. Rounding away from the middle keeps a zone from showing a better price
    // than its orders have.
    start(relay_opening_with({
        R"({"type":"snapshot","bids":[{"position":0,"price":20.04,"size":100,"exchange":"NSDQ"},)"
        R"({"position":1,"price":20.02,"size":50,"exchange":"NSDQ"},{"position":2,"price":20.01,"size":200,"exchange":"ARCA"},)"
        R"({"position":3,"price":19.97,"size":300,"exchange":"EDGX"}],)"
        R"("asks":[{"position":0,"price":20.06,"size":100,"exchange":"ARCA"},{"position":1,"price":20.11,"size":70,"exchange":"IEX"}]})",
    }));
    EXPECT_FALSE(call("set_view", {{"grouping", 5}}));  // no symbol shown yet
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    EXPECT_EQ(Ordered::parse(window->events_named("view").back().payload)["grouping"], 1);
    const auto plain = depth_update_where([](const Ordered& p) { return p["update_count"] == 6; });
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["grouping"], 1);

    const auto grouped_view = call("set_view", {{"grouping", 5}});
    ASSERT_TRUE(grouped_view) << grouped_view.error();
    EXPECT_EQ((*grouped_view)["grouping"], 5);
    EXPECT_EQ(window->events_named("view").back().payload, grouped_view->dump());
    const auto grouped = depth_update_where([](const Ordered& p) { return p["grouping"] == 5; });
    ASSERT_TRUE(grouped);
    // Within a zone the sizes are added per exchange and the larger comes first: ARCA with 200
    // before NSDQ with 100 + 50 = 150, although NSDQ has the better prices.
    EXPECT_EQ((*grouped)["bids"].dump(), R"([{"price":20,"total_size":350,"exchanges":[["ARCA",200],["NSDQ",150]]},)"
                                         R"({"price":19.95,"total_size":300,"exchanges":[["EDGX",300]]}])");
    EXPECT_EQ(
        (*grouped)["asks"].dump(),
        R"([{"price":20.1,"total_size":100,"exchanges":[["ARCA",100]]},{"price":20.15,"total_size":70,"exchanges":[["IEX",70]]}])");
    // These are worked out on the ungrouped book. From the zones the best bid would read 20
    // instead of 20.04 and the spread 0.1 instead of 0.02.
    for (const char* figure : {"best_bid", "best_ask", "spread", "pressure", "update_count"}) {
        EXPECT_EQ((*grouped)[figure], (*plain)[figure]) << figure;
    }

    // A bad value refuses the whole change, naming its field.
    const auto refused = call("set_view", {{"grouping", 3}, {"theme", "high-contrast"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "grouping must be one of 1, 2, 5, 10, 25, 50, 100");
    EXPECT_EQ(call("set_view", {{"rows", "sideways"}}).error(), R"(rows must be "per_exchange" or "per_price")");
    EXPECT_EQ(call("set_view", {{"text_step", 3}}).error(), "text_step must be 0, 1 or 2");
    // The refused call also asked for another theme. It still reads default, so the rest of a
    // change is not applied when one of its fields is refused.
    EXPECT_EQ((*call("get_view"))["theme"], "default");

    // The grouping is the symbol's: another symbol starts ungrouped, and coming back finds it.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    EXPECT_EQ((*call("get_view"))["grouping"], 1);
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    EXPECT_EQ((*call("get_view"))["grouping"], 5);
    EXPECT_EQ(Ordered::parse(window->events_named("view").back().payload)["grouping"], 5);
}

// ---- streams started from the command line, switches and the LULD switch ----

// A LULD feed that answers each subscribe with one band for the symbol asked
// for, at `limit_up`, and stays open.
std::string luld_band_answering(const std::string& request, double limit_up) {
    // The symbol is read from the request so that the same feed can follow a switch of symbols.
    // Halves such as 10.5 / 2 = 5.25 are exact in binary and print without stray digits.
    const std::string symbol = Json::parse(request, nullptr, false).value("symbol", std::string());
    return Json{{"type", "Luld"}, {"data", {{"symbol", symbol}, {"limit_up", limit_up}, {"limit_down", limit_up / 2}}}}
        .dump();
}

relay_sim::Handler luld_band_for_each_symbol(double limit_up) {
    return [limit_up](Session& session) -> awaitable<void> {
        const auto request = co_await session.next_text(5s);
        if (!request) co_return;
        co_await session.send_text(luld_band_answering(*request, limit_up));
        co_await session.wait_closed();
    };
}

// The connections to `path` still open at the relay, and the symbols they subscribed to.
std::vector<std::string> open_subscriptions(const std::vector<ConnectionRecord>& records, std::string_view path) {
    std::vector<std::string> symbols;
    for (const auto& record : records) {
        // An ended connection is skipped, and so is one whose target is not known yet, as an empty
        // target does not begin with the path. The prefix match lets a target with a query string
        // through.
        if (record.ended || !record.target.starts_with(path)) continue;
        // The placeholder keeps a connection that has not subscribed in the list, so callers that
        // compare the whole list see it as an extra entry instead of missing it.
        symbols.push_back(
            record.frames.empty()
                ? "(none yet)"
                : Json::parse(record.frames[0].payload, nullptr, false).value("symbol", std::string("?")));
    }
    return symbols;
}

TEST_F(Backend, AStreamStartedFromTheCommandLineIsTheOneEverySwitchEndsAndThePageCanReadItsFeeds) {
    StartupValues values;
    values.symbol = "aaa";
    values.luld_enabled = true;
    // A stream that no command started has to be as easy to end as the others. The startup symbol
    // sets it off through setup_app, and the first switch below must then find it and close it.
    start(relay_opening_with({depth_frame(0, 0, "bid", 10.0, 100)}), luld_band_for_each_symbol(10.5), values);

    // A page that loads now learns what the events told before it listened.
    const auto feed_state = [&] { return call("get_feed_state")->dump(); };
    EXPECT_TRUE(eventually([&] {
        return feed_state() ==
               R"({"feed_health":{"state":"live","book_age_s":null},"luld_enabled":true,"luld_connected":true,)"
               R"("luld":{"symbol":"AAA","limit_up":10.5,"limit_down":5.25,"indicator":null}})";
    })) << feed_state();

    // Each switch ends the last stream's relay client and LULD feed, and no
    // band of the old symbol reaches the page after the new connection-status.
    const auto only_open = [&](std::string_view path, const std::string& symbol) {
        return server->transcript().wait_until(
            [&](const std::vector<ConnectionRecord>& records) {
                // Comparing with a list of one demands two things: the new symbol's connection is
                // open, and no other one is, the last symbol's included.
                return open_subscriptions(records, path) == std::vector<std::string>{symbol};
            },
            kSlowBuildDeadline);
    };
    const std::pair<const char*, double> switches[] = {{"BBB", 50.5}, {"CCC", 50.5}, {"DDD", 50.5}};
    for (const auto& [symbol, limit_up] : switches) {
        SCOPED_TRACE(symbol);
        window->clear();
        ASSERT_TRUE(call("connect", {{"symbol", symbol}, {"depth", 10}}));
        EXPECT_TRUE(only_open("/api/ws/l2", symbol));
        EXPECT_TRUE(only_open("/api/ws/luld", symbol));
        ASSERT_TRUE(eventually([&] { return !window->events_named("luld-update").empty(); }));
        const auto events = window->events();
        const auto status =
            std::find_if(events.begin(), events.end(), [](const auto& e) { return e.name == "connection-status"; });
        const auto lost = std::find_if(events.begin(), events.end(), [](const auto& e) {
            return e.name == "luld-connection-status" && e.payload == R"({"connected":false})";
        });
        // A search that finds nothing returns the end, whose index is the number of events. A
        // missing loss report therefore fails the check too.
        EXPECT_LT(lost - events.begin(), status - events.begin())
            << "the old band is withdrawn before the switch is told";
        // From the new status onwards a band for another symbol would be shown beside the wrong
        // book, so each one is checked. Bands before it are left alone, since they belong to the
        // stream that was ending.
        for (auto e = status; e != events.end(); ++e) {
            if (e->name == "luld-update") {
                EXPECT_EQ(Json::parse(e->payload)["symbol"], symbol) << e->payload;
            }
        }
    }
    EXPECT_TRUE(eventually([&] { return Json::parse(feed_state())["luld"]["symbol"] == "DDD"; }));

    // Disconnect: nothing open, nothing shown.
    ASSERT_TRUE(call("disconnect"));
    EXPECT_EQ(
        feed_state(),
        R"({"feed_health":{"state":"off","book_age_s":null},"luld_enabled":true,"luld_connected":false,"luld":null})");
    EXPECT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) {
            return open_subscriptions(records, "/api/ws/l2").empty() &&
                   open_subscriptions(records, "/api/ws/luld").empty();
        },
        kSlowBuildDeadline));
}

TEST_F(Backend, LuldTogglesRacingConnectsAndDisconnectsLeaveOneFeedWhileOnAndConnectedAndNoneOtherwise) {
    start(relay_opening_with({}), luld_band_for_each_symbol(10.5));
    // Each round starts these commands all at once on the runtime and waits
    // for all of them; whatever order they ran in, the relay ends up with a
    // LULD connection exactly when LULD is on and a stream runs.
    struct Command {
        const char* name;
        Json args;
    };
    const auto on = Command{"set_luld_enabled", {{"enabled", true}}};
    const auto off = Command{"set_luld_enabled", {{"enabled", false}}};
    const auto connect_to = [](const char* symbol) { return Command{"connect", {{"symbol", symbol}, {"depth", 10}}}; };
    const auto disconnect = Command{"disconnect", Json::object()};
    // The rounds run in this order and inherit the state of the one before: the stream and the
    // switch are not reset. The mix has switching alone, connects among switches, and a disconnect
    // next to both.
    const std::vector<std::vector<Command>> rounds = {
        {on, on, on},
        {on, off, on, off, on},
        {connect_to("AAA"), on, on},
        {on, connect_to("BBB"), on, off, on},
        {on, disconnect, on, connect_to("CCC"), on},
        {off, on, connect_to("DDD"), off, on, connect_to("EEE")},
        {on, on, disconnect, on},
    };
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            SCOPED_TRACE("round " + std::to_string(r) + ", repeat " + std::to_string(repeat));
            std::atomic<std::size_t> done{0};
            for (const Command& command : rounds[r]) {
                boost::asio::co_spawn(
                    runtime.executor(),
                    [&, command]() -> awaitable<void> {
                        const auto result = co_await dispatch_command(app, state, command.name, command.args);
                        EXPECT_TRUE(result) << command.name;
                        ++done;
                    },
                    boost::asio::detached);
            }
            ASSERT_TRUE(eventually([&] { return done == rounds[r].size(); }, kSlowBuildDeadline));
            bool luld_on = false;
            bool streaming = false;
            runtime.run([&]() -> awaitable<void> {
                luld_on = co_await load(state->luld_enabled);
                streaming = co_await load(state->connected);
            }());
            // Taken from the state after the race, as the order in which the commands ran is
            // unknown. With LULD on and DDD or EEE streaming it is 1; after the last round, which
            // disconnects, it is 0 whatever the switch says.
            const std::size_t expected = luld_on && streaming ? 1 : 0;
            // Links that were replaced may take a moment to close at the relay, hence the wait.
            // The condition also turns down an open link that has not subscribed, which could
            // still be one about to go.
            EXPECT_TRUE(server->transcript().wait_until(
                [&](const std::vector<ConnectionRecord>& records) {
                    const auto open = open_subscriptions(records, "/api/ws/luld");
                    return open.size() == expected && std::find(open.begin(), open.end(), "(none yet)") == open.end();
                },
                kSlowBuildDeadline))
                << ::testing::PrintToString(open_subscriptions(server->transcript().connections(), "/api/ws/luld"));
            EXPECT_EQ(Json::parse(call("get_feed_state")->dump())["luld_enabled"], luld_on);
        }
    }
}

TEST_F(Backend, AQuietLinkThatAnswersItsPingsStaysLive) {
    // A relay with one book change, then nothing; it answers each ping 300 ms late.
    std::atomic<int> pings{0};
    // A relay written by hand, because the pong has to come late: after the handshake it reads and
    // writes raw frames, past the WebSocket library, which would answer pings by itself.
    testing::RawServer relay([&pings](testing::tcp::socket socket, std::size_t) -> awaitable<void> {
        boost::beast::websocket::stream<testing::tcp::socket> ws(std::move(socket));
        if (!co_await testing::accept_and_read_first_message(ws)) co_return;
        auto& raw = ws.next_layer();
        const std::string book = depth_frame(0, 0, "bid", 4.0, 100);
        co_await testing::write_raw(raw, testing::server_frame(0x81, book));
        for (;;) {
            const auto [first_byte, payload] = co_await testing::read_client_frame(raw);
            if (first_byte == 0) co_return;
            // The low four bits of the first byte are the opcode, and 9 is a ping, as in 0x89 &
            // 0x0F = 9. Other frames are read and passed over.
            if ((first_byte & 0x0F) != 0x9) continue;
            boost::asio::steady_timer late(raw.get_executor(), 300ms);
            co_await late.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            // An empty pong: final bit and opcode 10, followed by a length of 0. The size 2 is
            // given because the text would otherwise end at its zero byte.
            if (!co_await testing::write_raw(raw, std::string_view("\x8A\x00", 2))) co_return;
            ++pings;
        }
    });
    start(relay_opening_with({}));
    set_remote(relay.url("ws", "/api/ws/l2"));
    // The answer that comes 300 ms late fits well within the 2 s allowed for a pong, so a link
    // that is quiet for longer than the 200 ms before a ping must still count as live.
    state->feed_timing = net::FeedTiming{.retry_pause = 50ms, .ping_after = 200ms, .dead_after = 10s, .pong_wait = 2s};
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return pings >= 5; }, kSlowBuildDeadline));
    // Five pings went by without a silent or a reconnecting, and the relay accepted a single
    // connection throughout.
    EXPECT_EQ(health_states(), (std::vector<std::string>{"connecting", "live"}));
    EXPECT_EQ(relay.accepted(), 1u);
}

// Established IPv4 connections to 127.0.0.1:`port`, as the kernel lists them:
// what clients hold open, whoever holds them.
std::size_t established_to(std::uint16_t port) {
    char remote[16];
    std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);  // the header
    std::size_t count = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, peer, state;
        fields >> slot >> local >> peer >> state;
        // The peer column holds the port for the client's end of a connection; the relay's own end
        // has it in the local column and is not counted. State 01 is established.
        if (peer == remote && state == "01") ++count;
    }
    return count;
}

// Child processes a test starts, each ended with the test (or the fixture's
// relay, which may still start one for a reconnection after the test body).
class Children {
public:
    ~Children() {
        std::lock_guard lock(mutex_);
        // Killed and then waited for: without the wait the ended child would stay behind as a
        // zombie until the test program ends.
        for (const pid_t child : pids_) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
    }
    // Starts `/bin/sleep 120`.
    void start_sleeper() {
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "120";
        char* const argv[] = {sleep_path, seconds, nullptr};
        pid_t child = -1;
        // A spawned process inherits the descriptors that are not marked to close on exec. A
        // socket held that way stays open after the back end has closed its own copy, which is the
        // situation the children can bring about. A failed spawn adds nothing to the list, and the
        // count checked at the end then falls short.
        if (::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ) != 0) return;
        std::lock_guard lock(mutex_);
        pids_.push_back(child);
    }
    [[nodiscard]] std::size_t count() const {
        std::lock_guard lock(mutex_);
        return pids_.size();
    }

private:
    mutable std::mutex mutex_;
    std::vector<pid_t> pids_;
};

TEST_F(Backend, TwentyLinksThatHangAfterAnsweredPingsAreEachClosedWhenDeclaredDead) {
    // Every link: four "Ping"s answered, then the relay hangs: it sends and
    // reads nothing more, pongs included, and never closes. While each link
    // is up a child process starts, as the window's web processes do; a dead
    // link must close all the same.
    const auto children = std::make_shared<Children>();
    testing::RawServer relay([children](testing::tcp::socket socket, std::size_t) -> awaitable<void> {
        boost::beast::websocket::stream<testing::tcp::socket> ws(std::move(socket));
        if (!co_await testing::accept_and_read_first_message(ws)) co_return;
        auto& raw = ws.next_layer();
        // Four answered Pings show that the link worked both ways before it hangs. A first byte of
        // 0 from the reader ends the session early.
        for (int i = 0; i < 4; ++i) {
            if (!co_await testing::write_raw(raw, testing::server_frame(0x81, R"({"type":"Ping"})"))) co_return;
            if ((co_await testing::read_client_frame(raw)).first == 0) co_return;
        }
        children->start_sleeper();
        // The timer keeps this coroutine, and with it the socket, alive without reading from it.
        // If the coroutine returned, the socket would be closed and the client would see an end
        // rather than a hang.
        boost::asio::steady_timer hung(raw.get_executor(), std::chrono::hours(1));
        co_await hung.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    });
    start(relay_opening_with({}));
    set_remote(relay.url("ws", "/api/ws/l2"));
    // A link is declared dead after 600 ms of silence and the next attempt follows 20 ms later, so
    // twenty deaths take some 12 seconds at the least.
    state->feed_timing =
        net::FeedTiming{.retry_pause = 20ms, .ping_after = 200ms, .dead_after = 600ms, .pong_wait = 200ms};
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    const auto deaths = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("L2 WS link dead") != std::string::npos; });
    };
    ASSERT_TRUE(eventually([&] { return deaths() >= 20; }, kSlowBuildDeadline)) << deaths() << " links declared dead";
    // At most the link in use may be open. If dead links stayed open, the kernel's table would
    // list about twenty.
    EXPECT_TRUE(eventually([&] { return established_to(relay.port()) <= 1; }))
        << established_to(relay.port()) << " connections open";
    EXPECT_GE(children->count(), 19u);
    // Stopped here and not left to TearDown, because the relay is a local of this body: it goes
    // first, and a client still running would keep on trying to reach it.
    stop_stream();
}

TEST(Startup, SettingsFileWinsOverTheCommandLine) {
    core::Args args;
    args.remote = "ws://127.0.0.1:1/cli";
    args.api_key = "cli-key";
    struct Case {
        SavedSettings saved;
        AppSettings expected;
    };
    // Settled field by field: a field missing from the file takes the command line's value. An
    // empty text is not a missing one, so in the last row the file's empty remote wins over the
    // command line's.
    const Case cases[] = {
        {{}, {"ws://127.0.0.1:1/cli", "cli-key", args.luld_ws_url}},
        {{"ws://127.0.0.1:2/file", std::nullopt, std::nullopt}, {"ws://127.0.0.1:2/file", "cli-key", args.luld_ws_url}},
        {{"", "file-key", "ws://127.0.0.1:3/luld"}, {"", "file-key", "ws://127.0.0.1:3/luld"}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_settings(c.saved, args), c.expected);
}

// ---- Rewind ----

// One of the state's locks held from the runtime until released (at the
// latest when the holder goes), so that a test can park tasks on it.
class HeldLock {
public:
    // The lock is taken by a coroutine on the runtime, so the constructor may return before it is
    // held; callers need wait_held. The mutex is kept by reference and has to outlive that
    // coroutine. The flags are shared, as the coroutine can go on for a few milliseconds after the
    // holder is destroyed.
    template <class Mutex>
    HeldLock(TestRuntime& runtime, Mutex& mutex) {
        boost::asio::co_spawn(
            runtime.executor(),
            [&mutex, flags = flags_]() -> awaitable<void> {
                auto held = co_await mutex.lock();
                flags->holding = true;
                // Held however long the test takes; 5 ms is only the step at which the flag is looked at.
                while (!flags->released.load()) co_await async::sleep_for(5ms);
            },
            boost::asio::detached);
    }
    // A copy would share the flags, and the destructor of either would release the lock for both.
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    [[nodiscard]] bool wait_held() const {
        return eventually([flags = flags_] { return flags->holding.load(); });
    }
    // Raises the flag and returns. The lock itself is given up at the coroutine's next look, about
    // 5 ms later at most on an idle machine.
    void release() { flags_->released = true; }

private:
    struct Flags {
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

// Every view the session kept, oldest first.
std::vector<core::ShownView> kept_views(TestRuntime& runtime, AppState& state) {
    std::vector<core::ShownView> views;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state.session.lock();
        views = session->history.views().value();
    }());
    return views;
}

TEST_F(Backend, EveryDepthUpdateShownLiveIsRebuiltExactlyFromTheKeptSession) {
    relay_sim::LiveMarketOptions market;
    market.seed = 42;
    market.depth_rate = 3000.0;  // a segment of the history fills in under two seconds
    market.trade_rate = 40.0;
    start(relay_sim::live_l2_handler(market));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("depth-update").size() >= 50; }, kSlowBuildDeadline));
    ASSERT_TRUE(call("disconnect"));  // the session stays to be looked at

    const auto shown = window->events_named("depth-update");
    const auto views = kept_views(runtime, *state);
    // One view was kept for each update sent, in the same order, which is what lets the loop pair
    // them by index.
    ASSERT_EQ(views.size(), shown.size());
    std::uint64_t records = 0;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state->session.lock();
        records = session->history.depth_records();
        for (std::size_t i = 0; i < views.size(); ++i) {
            // The book at each view's time is rebuilt at the depth of 20 the stream was connected
            // with, and its JSON text must equal what was sent. Comparing text also covers the
            // derived figures and the order of the fields.
            const RewindViewPayload view = rewind_view(session->history, views[i].at, session->now(), 20).value();
            EXPECT_EQ(view.depth ? to_json(*view.depth) : "none", shown[i].payload) << "update " << i;
        }
    }());
    // More than two segments' worth of records makes sure that the session did not fit in its
    // first segment, so rebuilding from later ones is covered as well.
    EXPECT_GT(records, 2 * core::kSegmentRecords);
}

TEST_F(Backend, ASessionSpilledToItsFileRebuildsEveryUpdateShownAndTheFileGoesWithItsStream) {
    relay_sim::LiveMarketOptions market;
    market.seed = 43;
    market.depth_rate = 3000.0;  // a segment of the history fills in under two seconds
    start(relay_sim::live_l2_handler(market));
    // Every closed segment leaves memory for the file at once.
    state->session_keeping.memory_span = core::kNanosPerMilli;
    const std::filesystem::path directory = home_ / ".cache" / "vellmarch" / "tessival" / "sessions";
    ASSERT_EQ(state->session_keeping.directory, directory);
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
    const auto spilled = [&] {
        bool some_on_disk = false;
        runtime.run([&]() -> awaitable<void> {
            auto session = co_await state->session.lock();
            // At least two segments must have left memory. With three segments and one resident, 1
            // + 1 < 3 holds; with two resident it does not.
            some_on_disk = session->history.resident_segments() + 1 < session->history.segment_count();
        }());
        return some_on_disk;
    };
    ASSERT_TRUE(eventually(spilled, kSlowBuildDeadline));
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".spill");
    EXPECT_EQ(std::filesystem::status(files[0]).permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    ASSERT_TRUE(call("disconnect"));
    // The file is gone by name once the stream ends, yet the session it belonged to must still
    // answer the rebuilds below.
    EXPECT_FALSE(std::filesystem::exists(files[0]));

    // Read back from what the file held, each moment is what the window showed.
    const auto shown = window->events_named("depth-update");
    const auto views = kept_views(runtime, *state);
    ASSERT_EQ(views.size(), shown.size());
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state->session.lock();
        for (std::size_t i = 0; i < views.size(); ++i) {
            const RewindViewPayload view = rewind_view(session->history, views[i].at, session->now(), 20).value();
            EXPECT_EQ(view.depth ? to_json(*view.depth) : "none", shown[i].payload) << "update " << i;
        }
    }());
}

// A file size limit for the whole process while it lives (its signal
// ignored), so that a spill file's writes fail as on a full disk.
class FileSizeLimit {
public:
    // Going over the limit raises SIGXFSZ, which ends the process by default. Ignored, it leaves
    // the write to fail with an error that the back end has to handle. The signal is dealt with
    // first, before the limit is lowered.
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit small = previous_;
        // The soft limit alone is lowered. The hard limit stays as it was, so the old soft limit
        // can be put back without privileges.
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        // Restored last: as long as the small limit holds, the signal has to stay ignored.
        std::signal(SIGXFSZ, old_handler_);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    void (*old_handler_)(int);
    struct rlimit previous_ {};
};

TEST_F(Backend, ASpillThatCannotBeWrittenGivesUpTheOldestPartWithOneWarnAndTheLiveBookGoesOn) {
    relay_sim::LiveMarketOptions market;
    market.seed = 44;
    market.depth_rate = 3000.0;  // a segment of the history fills in under two seconds
    start(relay_sim::live_l2_handler(market));
    state->session_keeping.memory_span = core::kNanosPerMilli;  // closed segments leave memory at once
    const std::filesystem::path directory = *state->session_keeping.directory;
    struct Case {
        const char* what;
        const char* warning;
        std::uint64_t disk_cap = core::kSpillByteCap;
        bool disk_full = false;
        bool file_in_place_of_the_directory = false;
        bool link_in_place_of_the_directory = false;
    };
    const Case cases[] = {
        {.what = "a directory that cannot be made",
         .warning = "The session cannot be kept on disk",
         .file_in_place_of_the_directory = true},
        {.what = "a link in place of the directory",
         .warning = "The session cannot be kept on disk",
         .link_in_place_of_the_directory = true},
        {.what = "a disk that is full", .warning = "The session file could not be written", .disk_full = true},
        {.what = "a cap of a few segments", .warning = "The session file reached its cap", .disk_cap = 100'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // remove_all removes a link itself and not what it points to, so this clears the last
        // row's leftovers, be they a file, a link or a directory, without touching the place the
        // link led to.
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory.parent_path());
        if (c.file_in_place_of_the_directory) std::ofstream(directory) << "not a directory";
        if (c.link_in_place_of_the_directory) {
            std::filesystem::create_directories(home_ / "elsewhere");
            std::filesystem::create_directory_symlink(home_ / "elsewhere", directory);
        }
        state->session_keeping.disk_cap = c.disk_cap;
        // Two rows expect the same warning text, and the log is not cleared between rows, so the
        // count starts after the lines already there.
        const std::size_t lines_before = log.lines().size();
        const auto warnings = [&] {
            const auto lines = log.lines();
            return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                 [&](const std::string& line) { return line.find(c.warning) != std::string::npos; });
        };
        std::optional<FileSizeLimit> limit;
        // Set before the connect, so that the limit is in force when the first segment is written
        // out.
        if (c.disk_full) limit.emplace(4096);
        window->clear();
        ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
        ASSERT_TRUE(eventually([&] { return warnings() >= 1; }, kSlowBuildDeadline));
        // The live book goes on, long enough for more segments to be given up.
        const std::size_t shown = window->events_named("depth-update").size();
        ASSERT_TRUE(
            eventually([&] { return window->events_named("depth-update").size() >= shown + 25; }, kSlowBuildDeadline));
        limit.reset();
        // Segments go on being given up while the 25 further updates come in, but the log gets one
        // warning and not one for each.
        EXPECT_EQ(warnings(), 1);
        if (c.link_in_place_of_the_directory) {
            EXPECT_TRUE(std::filesystem::is_empty(home_ / "elsewhere"));
        }
        // The live moment rebuilds what the window showed last, and the
        // answer says where the session now begins.
        const auto answer = call("rewind", {{"back_ms", 0}});
        ASSERT_TRUE(answer) << answer.error();
        // A start later than 0 tells the page that the beginning of the session is no longer
        // there.
        EXPECT_GT((*answer)["start_ms"], 0) << answer->dump();
        ASSERT_TRUE(eventually([&] { return !window->events_named("rewind-view").empty(); }));
        EXPECT_TRUE(payloads("rewind-view").back()["depth"].is_object());
        ASSERT_TRUE(call("rewind_live"));
        ASSERT_TRUE(call("disconnect"));
    }
}

TEST_F(Backend, TheKeptSessionTimesEachRecordWhenItArrivedNotWhenItWasHandled) {
    std::atomic<bool> send{false};
    start([&send](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(depth_frame(0, 0, "bid", 10.0, 100, "ARCA"));
        // Waits for the test's flag however long it takes; 5 ms is only the step at which it is looked at.
        while (!send.load()) co_await session.sleep_for(5ms);
        co_await session.send_text(depth_frame(0, 1, "bid", 10.05, 300, "NSDQ"));
        co_await session.send_text(R"({"type":"trade","time":"09:30:02.000","price":10.05,"size":7})");
        co_await session.send_text(R"({"type":"rt_volume","total_volume":900,"vwap":3.5})");
        co_await session.send_text(protocol::ping_message());  // its answer says the three were read
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.0; }));

    // The kept session held, so that every consumer waits for it with its record in hand.
    HeldLock session_held(runtime, state->session);
    // If the flag below went up before the lock was held, the consumers could handle the new
    // records at once and the test would prove nothing.
    ASSERT_TRUE(session_held.wait_held());
    send = true;
    // The ping is sent after the three records and one connection delivers in order, so its pong
    // means that they have been read. The session is still held by the test, so none of them can
    // have been added to it.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) {
            return !records.empty() && std::ranges::any_of(records[0].frames, [](const relay_sim::ClientFrame& frame) {
                return frame.payload == R"({"action":"pong"})";
            });
        },
        5s));
    ASSERT_TRUE(eventually([&] { return state->session.has_waiters(); }));
    // The dividing line is taken just before the release. A record timed on arrival is earlier;
    // one timed when handled has to wait for the lock first and would be later.
    const auto released_at = std::chrono::steady_clock::now();
    session_held.release();
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.05; }));
    ASSERT_TRUE(eventually([&] { return window->events_named("trade-update").size() == 1; }));

    ASSERT_TRUE(call("disconnect"));
    core::SessionTime released = 0;
    core::HistoryExcerpt kept;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state->session.lock();
        released = session->since_began(released_at);
        kept = session->history.excerpt(0, session->now()).value();
    }());
    ASSERT_EQ(kept.records.size(), 4u);  // the two depth records, the print, the volume figure
    EXPECT_LT(kept.records[0].at, released);
    for (std::size_t i = 1; i < kept.records.size(); ++i) {
        EXPECT_LT(kept.records[i].at, released) << "record " << i << " was timed when it was handled";
        // Records may share a time, but a later record may not have an earlier one.
        EXPECT_GE(kept.records[i].at, kept.records[i - 1].at) << "record " << i;
    }
}

TEST_F(Backend, RewindShowsAnEarlierBookAndItsPrintsWhileTheStreamRunsOn) {
    std::atomic<bool> release{false};
    start([&release](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(depth_frame(0, 0, "bid", 10.0, 100, "ARCA"));
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.100","price":10.0,"size":5})");
        // Polls the test's release flag: the change comes only once the test has seen the first book.
        while (!release.load()) co_await session.sleep_for(5ms);
        co_await session.send_text(depth_frame(0, 1, "bid", 10.05, 300, "NSDQ"));
        co_await session.send_text(R"({"type":"trade","time":"09:30:02.000","price":10.05,"size":7})");
        co_await session.wait_closed();
    });
    const auto refused = call("rewind", {{"back_ms", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "No session to rewind");

    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.0; }));
    ASSERT_TRUE(eventually([&] { return !window->events_named("trade-update").empty(); }));
    release = true;
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.05; }));
    ASSERT_TRUE(eventually([&] { return window->events_named("trade-update").size() == 2; }));
    // Nanoseconds cut down to whole milliseconds, the unit of at_ms. A view kept at 12,345,678 ns
    // is asked for as 12 ms, and that millisecond must still find it.
    const std::int64_t first_ms = kept_views(runtime, *state).front().at / core::kNanosPerMilli;

    // Back to the first book: its ladder and only the print before it.
    const auto answer = call("rewind", {{"at_ms", first_ms}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["at_ms"], first_ms);
    EXPECT_EQ((*answer)["start_ms"], 0);
    EXPECT_GE((*answer)["now_ms"].get<std::int64_t>(), first_ms);
    auto views = payloads("rewind-view");
    ASSERT_EQ(views.size(), 1u);
    EXPECT_EQ(views[0]["at_ms"], first_ms);
    // One level at 10 with ARCA's 100, and an update count of 1: the later change to 10.05,
    // already in the session, must not show through.
    EXPECT_EQ(views[0]["depth"]["bids"].dump(), R"([{"price":10,"total_size":100,"exchanges":[["ARCA",100]]}])");
    EXPECT_EQ(views[0]["depth"]["update_count"], 1);
    EXPECT_EQ(views[0]["trades"].dump(), R"([{"time":"09:30:00.100","price":10,"size":5,"exchange":""}])");
    EXPECT_EQ(window->titles().back(), "ABAT \u2014 vmL2 (rewind)");

    // Live again; then the newest moment is the new book with both prints.
    ASSERT_TRUE(call("rewind_live"));
    EXPECT_EQ(window->titles().back(), "ABAT \u2014 vmL2");
    ASSERT_TRUE(call("rewind", {{"back_ms", 0}}));
    views = payloads("rewind-view");
    EXPECT_EQ(views.back()["depth"]["best_bid"], 10.05);
    EXPECT_EQ(views.back()["trades"].size(), 2u);

    // Before the first update there is no book; far back is clamped to the start.
    ASSERT_TRUE(call("rewind", {{"back_ms", 3'600'000}}));
    views = payloads("rewind-view");
    EXPECT_EQ(views.back()["at_ms"], 0);
    EXPECT_TRUE(views.back()["depth"].is_null());

    // Disconnect keeps the session (and the mark); a new connect starts another.
    ASSERT_TRUE(call("disconnect"));
    // The title loses its symbol with the stream but keeps the mark, as the rewound view is still
    // on show.
    EXPECT_EQ(window->titles().back(), "vmL2 (rewind)");
    ASSERT_TRUE(call("rewind", {{"at_ms", first_ms}}));
    EXPECT_EQ(payloads("rewind-view").back()["depth"]["best_bid"], 10.0);
    const auto session_began = [&] {
        std::optional<std::chrono::steady_clock::time_point> began;
        runtime.run([&]() -> awaitable<void> { began = (co_await state->session.lock())->began; }());
        return began;
    };
    const auto first_session = session_began();
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    EXPECT_EQ(window->titles().back(), "ABAT \u2014 vmL2");
    // Another session: the relay may already have sent the new stream's first book into it.
    ASSERT_TRUE(first_session && session_began());
    // The sessions are told apart by their starting times, because their contents could look
    // alike: the relay sends the same first book to each connection.
    EXPECT_GT(*session_began(), *first_session);

    const auto bad = call("rewind", {{"at_ms", -5}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("at_ms"), std::string::npos);
    // With neither at_ms nor back_ms given the call is refused; a missing argument does not stand
    // for the present moment.
    const auto none = call("rewind");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("back_ms"), std::string::npos);
}

TEST_F(Backend, ASavedRecordingReplayedByTheSimulatorGivesTheSameLadders) {
    relay_sim::LiveMarketOptions market;
    market.seed = 7;
    market.depth_rate = 2000.0;
    market.trade_rate = 30.0;
    start(relay_sim::live_l2_handler(market));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 12}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("depth-update").size() >= 25; }, kSlowBuildDeadline));
    ASSERT_TRUE(call("disconnect"));
    const auto views = kept_views(runtime, *state);
    const auto shown = payloads("depth-update");
    ASSERT_EQ(views.size(), shown.size());

    // The session up to its last update and up to its tenth, both saved
    // before a replay starts a new session.
    struct Case {
        Json args;
        std::size_t last_shown;
        std::vector<protocol::RecordedFrame> frames;
    };
    // The second case ends at the tenth update, index 9, so its recording must be a part of the
    // session: fewer frames and an earlier last ladder. The times go to the command in whole
    // milliseconds.
    std::vector<Case> cases{{{{"to_ms", views.back().at / core::kNanosPerMilli}}, shown.size() - 1, {}},
                            {{{"to_ms", views[9].at / core::kNanosPerMilli}}, 9, {}}};
    for (Case& c : cases) {
        const auto saved = call("save_recording", c.args);
        ASSERT_TRUE(saved) << saved.error();
        const std::filesystem::path path = (*saved)["path"].get<std::string>();
        EXPECT_EQ(path.parent_path(), home_ / ".local" / "share" / "vellmarch" / "tessival" / "recordings");
        EXPECT_TRUE(path.filename().string().starts_with("ABAT-"));
        std::ifstream file(path);
        auto frames = protocol::read_recording(file);
        ASSERT_TRUE(frames) << frames.error();
        EXPECT_EQ(frames->size(), (*saved)["frames"].get<std::size_t>());
        c.frames = std::move(*frames);
    }
    EXPECT_LT(cases[1].frames.size(), cases[0].frames.size());

    // Replayed fast into a new session, the last ladders are those shown last.
    for (Case& c : cases) {
        relay_sim::ServerOptions options;
        options.routes["/api/ws/l2"] = relay_sim::replay_handler(std::move(c.frames), 50.0);
        auto replay = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(replay) << replay.error();
        set_remote((*replay)->url("/api/ws/l2"));
        // Cleared so that a ladder from the live run or from the first case cannot satisfy the
        // wait.
        window->clear();
        ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 12}}));
        const Ordered& expected = shown[c.last_shown];
        EXPECT_TRUE(depth_update_where(
            [&](const Ordered& p) { return p["bids"] == expected["bids"] && p["asks"] == expected["asks"]; },
            kSlowBuildDeadline))
            << "up to update " << c.last_shown;
        // The replay server is a local of this loop, so the stream is ended before the server
        // goes.
        ASSERT_TRUE(call("disconnect"));
    }
}

// The lines of a recording after its format line, contract details left out.
std::vector<std::string> recording_lines(std::istream& text) {
    std::vector<std::string> lines;
    std::string line;
    std::getline(text, line);
    while (std::getline(text, line)) {
        if (line.find("contract_info") == std::string::npos) lines.push_back(line);
    }
    return lines;
}

TEST_F(Backend, SavingALongSessionFromEitherTierLetsTheLiveLadderRunAndWritesItWhole) {
    relay_sim::LiveMarketOptions market;
    market.seed = 5;
    market.depth_rate = 500.0;
    start(relay_sim::live_l2_handler(market));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("depth-update").size() >= 3; }, kSlowBuildDeadline));

    // The same half hour held in memory, and spilled to a session file
    // but for its last segment: the save reads both tiers alike.
    struct Case {
        const char* what;
        bool spilled;
    };
    for (const Case& c : {Case{"in memory", false}, Case{"spilled to its file", true}}) {
        SCOPED_TRACE(c.what);
        // A busy half hour in the kept session, as if the stream had run that
        // long: 300,000 depth records, prints and views over 29 minutes.
        std::shared_ptr<SessionSpillFile> spill_file;
        core::HistoryOptions options;
        if (c.spilled) {
            auto created = SessionSpillFile::create(home_ / "spills", "ABAT");
            ASSERT_TRUE(created) << created.error();
            spill_file = *created;
            options.memory_span = core::kNanosPerMilli;  // every closed segment goes to the file
            options.spill = spill_file;
        }
        core::SessionHistory filled(options);
        core::L2Book book("ABAT");
        for (int batch = 0; batch < 3000; ++batch) {
            // 3,000 batches, 580 ms apart, make 1,740 s or 29 minutes, the last one at 1,739.42 s;
            // with 100 records each they make the 300,000.
            const core::SessionTime at = batch * 580 * core::kNanosPerMilli;
            std::vector<core::DepthUpdate> records;
            for (int i = 0; i < 100; ++i) {
                const int position = (batch + i) % 20;
                // Rows are inserted in the first batch and updated after it. An odd i is an ask
                // and an even one a bid: bids go down from 10.00 and asks up from 10.01, so the
                // two sides do not cross.
                const auto operation = batch < 1 ? core::DepthOperation::Insert : core::DepthOperation::Update;
                records.push_back({position, operation, i % 2 ? core::DepthSide::Ask : core::DepthSide::Bid, false,
                                   i % 2 ? 10.01 + position * 0.01 : 10.0 - position * 0.01, 100 + batch % 50, "ARCA"});
            }
            // The history is given the book as it stood before these records, so apply_all comes
            // second. The view is added last, with the count the book has reached after them.
            filled.add_depth(records, book, at);
            book.apply_all(records);
            filled.add_trade({"09:30:00.000", 10.0, batch, "NSDQ"}, at);
            filled.add_view({at, book.update_count(), {}, 0.0, 0.0});
        }
        filled.settle_spill();
        if (c.spilled) {
            EXPECT_LT(filled.resident_segments() * 10, filled.segment_count()) << "most of it in the file";
        }
        // The expected text is made now, as the history is moved into the session below.
        std::istringstream filled_text(recording_text(filled.excerpt(0, INT64_MAX).value(), "ABAT").text);
        const std::vector<std::string> filled_lines = recording_lines(filled_text);
        runtime.run([&]() -> awaitable<void> {
            // The session is dated 30 minutes back while its records end at 29, so those the
            // running stream adds from now on carry later times and the order in time is kept.
            auto session = co_await state->session.lock();
            *session = KeptSession{std::chrono::steady_clock::now() - 30min, std::move(filled), spill_file};
        }());

        // The save held after its first piece is written, until live updates came meanwhile.
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::uint64_t> held_at;  // frames written when the save was held
        bool release = false;
        // Called by the save with the number of frames written. The first call notes it and blocks
        // until the test releases it; later calls find held_at set and return at once.
        const auto hold_first_piece = [&](std::uint64_t frames) {
            std::unique_lock lock(mutex);
            if (held_at) return;
            held_at = frames;
            changed.notify_all();
            changed.wait(lock, [&] { return release; });
        };
        std::optional<CommandResult> saved;
        std::atomic<bool> done{false};
        const Json no_bounds = Json::object();
        const CommandArgs whole_session("save_recording", no_bounds);
        boost::asio::co_spawn(
            runtime.executor(),
            [&]() -> awaitable<void> {
                saved = co_await save_recording(state, whole_session, hold_first_piece);
                done = true;
            },
            boost::asio::detached);
        {
            std::unique_lock lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, kSlowBuildDeadline, [&] { return held_at.has_value(); }));
        }
        const std::size_t shown = window->events_named("depth-update").size();
        EXPECT_TRUE(
            eventually([&] { return window->events_named("depth-update").size() >= shown + 3; }, kSlowBuildDeadline))
            << "the live ladder stood still while the save was held";
        {
            std::lock_guard lock(mutex);
            // Changed under the mutex: a change without it could fall between the waiting side's
            // look at the flag and its going to sleep, and the wake-up would be lost.
            release = true;
        }
        changed.notify_all();
        ASSERT_TRUE(eventually([&] { return done.load(); }, kSlowBuildDeadline));
        ASSERT_TRUE(*saved) << saved->error();

        // Held mid-way, and the file holds the whole half hour, then the live records up to the save.
        const std::uint64_t frames = (**saved)["frames"].get<std::uint64_t>();
        // The save was held with less than half of the frames written, so the live updates seen
        // meanwhile came in the middle of the writing and not at its end.
        EXPECT_LT(*held_at, frames / 2);
        std::ifstream file((**saved)["path"].get<std::string>());
        const std::vector<std::string> lines = recording_lines(file);
        // The live stream kept adding records until the save, so the file may be longer. Its
        // opening lines must equal the prepared text exactly.
        ASSERT_GE(lines.size(), filled_lines.size());
        for (std::size_t i = 0; i < filled_lines.size(); ++i) ASSERT_EQ(lines[i], filled_lines[i]) << "line " << i;
        std::ifstream again((**saved)["path"].get<std::string>());
        const auto recorded = protocol::read_recording(again);
        ASSERT_TRUE(recorded) << recorded.error();
        EXPECT_EQ(recorded->size(), frames);
    }
}

TEST_F(Backend, ASaveRefusesABackwardSpan) {
    start(relay_opening_with({depth_frame(0, 0, "bid", 10.0, 100, "ARCA")}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    const auto saved = call("save_recording", {{"from_ms", 5000}, {"to_ms", 4000}});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "from_ms is after to_ms");
    // Passes if the directory was not made at all, or was made and is empty: either way the
    // refused save left no file.
    EXPECT_FALSE(std::filesystem::exists(home_ / ".local" / "share" / "vellmarch" / "tessival" / "recordings") &&
                 !std::filesystem::is_empty(home_ / ".local" / "share" / "vellmarch" / "tessival" / "recordings"));
}

TEST_F(Backend, AReturnToLiveOrANewStreamWinsOverARewindStillUnderWay) {
    start(relay_opening_with({depth_frame(0, 0, "bid", 10.0, 100, "ARCA")}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.0; }));
    ASSERT_TRUE(call("disconnect"));  // no depth task to queue on the locks below

    struct Case {
        const char* name;
        std::function<void()> overtake;
        std::string title;
    };
    // Both ways of overtaking must finish while the depth lock is still held by the test, as the
    // release comes after them. The second calls start_stream itself and not the connect command,
    // which comes with a depth.
    const Case cases[] = {
        {"rewind_live", [&] { ASSERT_TRUE(call("rewind_live")); }, "vmL2"},
        {"a new stream",
         [&] { runtime.run([&]() -> awaitable<void> { EXPECT_TRUE(co_await start_stream(app, state, "ABAT")); }()); },
         "ABAT \u2014 vmL2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window->clear();
        // The display depth held, so that a rewind parks on it once begun.
        HeldLock depth_held(runtime, state->depth);
        ASSERT_TRUE(depth_held.wait_held());
        std::atomic<bool> rewound{false};
        std::optional<CommandResult> answer;
        const Json back_to_now{{"back_ms", 0}};
        const std::string_view rewind_command = "rewind";
        boost::asio::co_spawn(
            runtime.executor(),
            [&]() -> awaitable<void> {
                answer = co_await dispatch_command(app, state, rewind_command, back_to_now);
                rewound = true;
            },
            boost::asio::detached);
        // Waiting for a queued task shows that the rewind has begun and is parked. Without it the
        // overtaking step could run first, and the rewind would then be a later one, free to show
        // its view.
        ASSERT_TRUE(eventually([&] { return state->depth.has_waiters(); }));

        c.overtake();
        depth_held.release();
        ASSERT_TRUE(eventually([&] { return rewound.load(); }));
        // Overtaken is not failed: the command still answers, but it leaves the title alone and
        // sends no view.
        ASSERT_TRUE(*answer) << answer->error();
        EXPECT_EQ(window->titles().back(), c.title);
        EXPECT_TRUE(window->events_named("rewind-view").empty());
    }
}

TEST_F(Backend, ARewoundMomentInsideAnOutageSaysSoAndDisconnectHoldsTheSessionsEnd) {
    start(relay_opening_with({depth_frame(0, 0, "bid", 10.0, 100, "ARCA")}));
    state->feed_timing = kQuickFeed;
    const std::uint16_t port = server->port();
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.0; }));
    ASSERT_TRUE(eventually([&] { return !health_states().empty() && health_states().back() != "connecting"; }));
    const std::int64_t before_ms = kept_views(runtime, *state).front().at / core::kNanosPerMilli;

    // The relay goes away: the link fails and every attempt is refused.
    server->stop();
    ASSERT_TRUE(eventually([&] { return health_states().back() == "reconnecting"; }, kSlowBuildDeadline));
    const auto inside = call("rewind", {{"back_ms", 0}});
    ASSERT_TRUE(inside) << inside.error();
    const std::int64_t inside_ms = (*inside)["at_ms"];
    // The answer names the outage still under way.
    ASSERT_EQ((*inside)["outages"].size(), 1u) << inside->dump();
    // The outage is bracketed rather than compared with a fixed time: it began after the first
    // book and no later than the moment asked for. An end of null means that it is not over.
    EXPECT_LE((*inside)["outages"][0]["from_ms"], inside_ms);
    EXPECT_GT((*inside)["outages"][0]["from_ms"], before_ms);
    EXPECT_TRUE((*inside)["outages"][0]["to_ms"].is_null());

    // A relay again on the same port, with a new book.
    relay_sim::ServerOptions options;
    options.port = port;
    options.routes["/api/ws/l2"] = relay_opening_with({depth_frame(0, 1, "bid", 10.5, 100, "ARCA")});
    auto restarted = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(restarted) << restarted.error();
    // The assignment destroys the stopped server together with its transcript, so what the relay
    // saw earlier cannot be checked from here on.
    server = std::move(*restarted);
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_bid"] == 10.5; }, kSlowBuildDeadline));
    ASSERT_TRUE(eventually([&] { return health_states().back() != "reconnecting"; }, kSlowBuildDeadline));

    struct Case {
        Json args;
        bool feed_down;
    };
    const Case cases[] = {{{{"at_ms", before_ms}}, false}, {{{"at_ms", inside_ms}}, true}, {{{"back_ms", 0}}, false}};
    for (const Case& c : cases) {
        ASSERT_TRUE(call("rewind", c.args));
        EXPECT_EQ(payloads("rewind-view").back()["feed_down"], c.feed_down) << c.args.dump();
        // The first back is the latest rewind-view event, the second the last field of that
        // object, a place that has a meaning because the payload was parsed with its order kept.
        EXPECT_EQ(payloads("rewind-view").back().back(), c.feed_down);  // the last field
    }

    // Disconnected: "now" is the session's end, however much later it is asked.
    ASSERT_TRUE(call("disconnect"));
    const auto at_end = call("rewind", {{"back_ms", 0}});
    ASSERT_TRUE(at_end) << at_end.error();
    const std::int64_t end_ms = (*at_end)["now_ms"];
    EXPECT_EQ((*at_end)["at_ms"], end_ms);
    // The outage is over, and the session has no other.
    ASSERT_EQ((*at_end)["outages"].size(), 1u) << at_end->dump();
    EXPECT_LE((*at_end)["outages"][0]["from_ms"], inside_ms);
    EXPECT_GT((*at_end)["outages"][0]["to_ms"], inside_ms);
    EXPECT_LT((*at_end)["outages"][0]["to_ms"], end_ms);
    // Lets real time run more than 200 ms past the end of the session, so that a now taken from
    // the clock would differ visibly from the stored end.
    EXPECT_TRUE(eventually([&] {
        std::int64_t now_ms = 0;
        runtime.run([&]() -> awaitable<void> {
            auto session = co_await state->session.lock();
            now_ms = session->since_began(std::chrono::steady_clock::now()) / core::kNanosPerMilli;
        }());
        return now_ms > end_ms + 200;
    }));
    const auto later = call("rewind", {{"back_ms", 0}});
    ASSERT_TRUE(later) << later.error();
    EXPECT_EQ((*later)["now_ms"], end_ms);
    EXPECT_EQ((*later)["at_ms"], end_ms);
    const auto back = call("rewind", {{"back_ms", 100}});
    ASSERT_TRUE(back);
    EXPECT_EQ((*back)["at_ms"], end_ms - 100);
}

TEST(Startup, TheLargeSizeComesFromTheCommandLineAndABadOneDiscardsTheWholeLine) {
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    struct Case {
        std::vector<const char*> argv;
        std::optional<std::uint64_t> large_size;
        std::optional<std::string> symbol;
    };
    // A bad size does not fall back to a default on its own: the rows with 0, -5, a word or the
    // option given twice lose ABAT too, since the line is dropped as a whole.
    const Case cases[] = {
        {{"tessival", "ABAT"}, std::nullopt, "ABAT"},
        {{"tessival", "ABAT", "--large-size", "2500"}, 2500, "ABAT"},
        {{"tessival", "ABAT", "--large-size", "0"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size=-5"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size", "lots"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size", "10", "--large-size", "20"}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        const StartupValues values = read_startup_values(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(values.large_size, c.large_size) << c.argv.back();
        EXPECT_EQ(values.symbol, c.symbol) << c.argv.back();
    }
}

TEST(Startup, ASymbolWithAControlCharacterKeepsTheOtherOptions) {
    // The symbol is refused when the auto-connect runs, not by the parser.
    const char* argv[] = {"tessival", "AB\nZZ", "--depth", "30", "--luld-enabled", "--remote", "ws://127.0.0.1:9/l2"};
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    const StartupValues values = read_startup_values(7, argv);
    EXPECT_EQ(values.symbol, "AB\nZZ");
    EXPECT_EQ(values.depth, 30u);
    EXPECT_TRUE(values.luld_enabled);
    EXPECT_EQ(values.settings.remote, "ws://127.0.0.1:9/l2");
}

TEST(Startup, AnUnparsableCommandLineCountsAsEmpty) {
    const char* argv[] = {"tessival", "--depth", "30", "--bogus", "ABAT"};
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    const StartupValues values = read_startup_values(5, argv);
    // 15 and not 30: the depth stands before the unknown option and is well formed, yet it is
    // dropped with the rest of the line.
    EXPECT_EQ(values.depth, 15u);
    EXPECT_FALSE(values.symbol);
    EXPECT_EQ(values.settings.remote, "ws://127.0.0.1:30083/api/ws/l2");
}

// ---- volume at price: prints against the book at their arrival ----

TEST_F(Backend, VolumeAtPriceCountsEachPrintAgainstTheBookItArrivedOnAndStartsAgainWithTheStream) {
    // Shared with the relay's sessions, which may outlive the test's body.
    const auto stage = std::make_shared<std::atomic<int>>(0);
    // The first prints meet a bid of 20.00 and an ask of 20.02: 100 at the ask are bought, 50 at
    // the bid are sold, and 30 at 20.01 lie between. The ask then moves to 20.01 and the last 200
    // are bought there.
    start([stage](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(depth_frame(0, 0, "bid", 20.00, 100, "ARCA"));
        co_await session.send_text(depth_frame(0, 0, "ask", 20.02, 100, "NSDQ"));
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.100","price":20.02,"size":100})");
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.200","price":20.0,"size":50})");
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.300","price":20.01,"size":30})");
        // Each stage once the test has seen the one before (and at once on a later connection).
        while (stage->load() < 1) co_await session.sleep_for(5ms);
        co_await session.send_text(depth_frame(0, 1, "ask", 20.01, 100, "NSDQ"));
        while (stage->load() < 2) co_await session.sleep_for(5ms);
        // Held back until the test has seen the new ask in an update, so on the first connection
        // this print is sure to meet the changed book.
        co_await session.send_text(R"({"type":"trade","time":"09:30:01.000","price":20.01,"size":200})");
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // The default view carries no volumes.
    const auto plain = depth_update_where([](const Ordered& p) { return p["update_count"] == 2; });
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->contains("volume_at_price"));

    ASSERT_TRUE(call("set_view", {{"volume_at_price", true}}));
    // At the ask bought, at the bid sold; 20.01 (between) is not on the ladder yet.
    const std::string before =
        R"([{"price":20,"bought":0,"sold":50,"between":0},{"price":20.02,"bought":100,"sold":0,"between":0}])";
    ASSERT_TRUE(depth_update_where(
        [&](const Ordered& p) { return p.contains("volume_at_price") && p["volume_at_price"].dump() == before; }));
    stage->store(1);
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_ask"] == 20.01; }));
    stage->store(2);
    // The print at 20.01 now meets the ask there: bought; the earlier one stays between.
    const auto after = depth_update_where([](const Ordered& p) {
        return p.contains("volume_at_price") && p["volume_at_price"].dump().find("\"bought\":200") != std::string::npos;
    });
    ASSERT_TRUE(after);
    // The 100 bought at 20.02 are missing, as the ladder has no row there any more. At 20.01 the
    // 30 from before the move stay between, next to the 200 bought.
    EXPECT_EQ((*after)["volume_at_price"].dump(),
              R"([{"price":20,"bought":0,"sold":50,"between":0},{"price":20.01,"bought":200,"sold":0,"between":30}])");

    // A rewound view shows the volumes as they were before the last print.
    std::optional<core::SessionTime> before_switch;
    for (const core::ShownView& view : kept_views(runtime, *state)) {
        // The loop does not stop at the first match, so it ends with the last view before the ask
        // moved. The update awaited above had the same count of 2, so the three prints are in by
        // then.
        if (view.update_count == 2) before_switch = view.at;
    }
    ASSERT_TRUE(before_switch);
    ASSERT_TRUE(call("rewind", {{"at_ms", *before_switch / core::kNanosPerMilli}}));
    const auto rewound = payloads("rewind-view").back()["depth"];
    // The rewound ladder has its row at 20.02 again and with it the 100 bought there; the 200 that
    // came later are absent.
    EXPECT_EQ(rewound["volume_at_price"].dump(), before);
    ASSERT_TRUE(call("rewind_live"));

    // A new stream counts from nothing: each print once.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    // On this connection the relay sends straight through, as the stage is already 2. The rows
    // left on the ladder are 20.00 and 20.01, so the total awaited is 50 + 30 + 200 = 280; counts
    // kept from ABAT would go beyond it and fail the exact checks below.
    const auto again = depth_update_where([&](const Ordered& p) {
        if (!p.contains("volume_at_price") || p["best_ask"] != 20.01) return false;
        std::int64_t total = 0;
        for (const auto& entry : p["volume_at_price"]) {
            total += entry["bought"].get<std::int64_t>() + entry["sold"].get<std::int64_t>() +
                     entry["between"].get<std::int64_t>();
        }
        return total >= 280;
    });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["volume_at_price"][0].dump(), R"({"price":20,"bought":0,"sold":50,"between":0})");
    EXPECT_EQ((*again)["volume_at_price"][1]["price"], 20.01);
    const auto& at_ask = (*again)["volume_at_price"][1];
    // How the 30 are classed is left open here, so the sum 30 + 200 = 230 is what is checked.
    EXPECT_EQ(at_ask["bought"].get<std::int64_t>() + at_ask["between"].get<std::int64_t>(), 230);
}

}  // namespace
}  // namespace tessival::app
