// The back end's streams: connecting, ticks and bursts, disconnecting, a second
// symbol, back pressure, the LULD feed following the stream, streams started
// from the command line and the LULD switch racing connects.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

// The relay's canned frames reach the page as different events: book rows gathered into depth
// updates, prints as trade updates, and company details that are sent and also kept for get_state.
// The symbol is given as " abat ", with spaces and in lower case; the status, the title and the
// state must show ABAT.
TEST_F(Backend, ConnectStreamsBookTradesVolumeAndCompanyInfo) {
    // The second volume frame has a total of 0 and a vwap of 12.5. The update awaited below must
    // carry 1200 and 12.5 together: a zero total leaves the last total standing, while the vwap
    // beside it is still taken.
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

    EXPECT_EQ(window->events_named("connection-status").at(0).payload,
              R"({"connected":true,"symbol":"ABAT","ibkr_rows":10})");
    EXPECT_EQ(window->titles(), std::vector<std::string>{"ABAT \u2014 vmL2"});
    ASSERT_TRUE(eventually([&] { return !window->events_named("trade-update").empty(); }));
    EXPECT_EQ(window->events_named("trade-update")[0].payload,
              R"({"time":"09:30:01.250","price":4.15,"size":100,"exchange":"NSDQ"})");
    ASSERT_TRUE(eventually([&] { return !window->events_named("company-info").empty(); }));
    EXPECT_EQ(window->events_named("company-info")[0].payload,
              R"({"long_name":"Abat <Inc>","industry":"Tech","category":"EV"})");

    // The snapshot counts as one update per row, three bids and one ask, so 4 marks the moment it
    // is wholly applied. Two of the bids share the price 4.1 and fold into one level of 300 + 100
    // = 400, its exchanges listed with their own sizes.
    const auto book = depth_update_where([](const Ordered& p) { return p["update_count"] == 4; });
    ASSERT_TRUE(book);
    EXPECT_EQ(
        (*book)["bids"].dump(),
        R"([{"price":4.1,"total_size":400,"exchanges":[["ISLD",300],["ARCA",100]]},{"price":4,"total_size":50,"exchanges":[["",50]]}])");
    EXPECT_EQ((*book)["asks"].dump(), R"([{"price":4.2,"total_size":200,"exchanges":[["EDGX",200]]}])");
    // The expected spread is worked out in double arithmetic too. 4.2 - 4.1 is about
    // 0.10000000000000053, too far from 0.1 for this comparison, which allows four units in the
    // last place.
    EXPECT_DOUBLE_EQ((*book)["spread"].get<double>(), 4.2 - 4.1);
    EXPECT_EQ((*book)["best_bid"], 4.1);

    // Volume travels with the next update: ask for one.
    ASSERT_TRUE(call("set_depth", {{"depth", 12}}));
    const auto volume = depth_update_where([](const Ordered& p) { return p["vwap"] == 12.5; });
    ASSERT_TRUE(volume);
    EXPECT_EQ((*volume)["total_volume"], 1200.0);

    const auto got = call("get_state");
    ASSERT_TRUE(got);
    // Comparing the dumped text pins the order of the keys as well as their values. The depth is
    // the 12 set above, in place of the 5 that came with connect.
    EXPECT_EQ(got->dump(), R"({"symbol":"ABAT","connected":true,"depth":12,"ibkr_rows":10,)"
                           R"("company_info":{"long_name":"Abat <Inc>","industry":"Tech","category":"EV"},)"
                           R"("stats_visible":true,"always_on_top":false})");
}

// With a relay that sends no frames the book stays empty, so an update can come from nothing but
// the refresh that set_depth asks for. That gives the count of exactly one its meaning: a second
// update would be a tick that sent without a reason.
TEST_F(Backend, TicksSendOnlyWhenSomethingChangedOrARefreshWasAsked) {
    start(relay_opening_with({}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 15}}));
    look_for_anything_more();                                   // several ticks: each must find nothing to send
    EXPECT_TRUE(window->events_named("depth-update").empty());  // the first tick finds nothing to send

    ASSERT_TRUE(call("set_depth", {{"depth", 3}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("depth-update").empty(); }));
    look_for_anything_more();  // the ticks after the asked-for one send nothing more
    const auto updates = payloads("depth-update");
    ASSERT_EQ(updates.size(), 1u);
    // What an empty book looks like to the page: prices that do not exist are null rather than 0,
    // while the counters start at 0 and both pressure and grouping at 1.
    EXPECT_EQ(updates[0].dump(),
              R"({"bids":[],"asks":[],"spread":null,"best_bid":null,"best_ask":null,"update_count":0,)"
              R"("pressure":1,"pressure_z":null,"cumulative_delta":0,"upticks":0,"downticks":0,)"
              R"("total_volume":0,"vwap":0,"grouping":1})");
    EXPECT_EQ(call("get_state")->at("depth"), 10);  // raised to the floor of 10
}

TEST_F(Backend, BurstsAreCoalescedToOneUpdatePerTickCutToTheDepth) {
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        // Thirty rows a side, bids from 100.00 down to 99.71 and asks from 100.01 up to 100.30,
        // more than either depth asked for below, so an update with exactly 20 or 12 rows shows
        // the cut and not a short book.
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
    // The clock is read after the events are counted, so the measured time runs on past the count.
    // With 1,003 ms elapsed the division gives 10 whole ticks and the limit is 11 updates.
    const auto ticks = (std::chrono::steady_clock::now() - started) / kDepthUpdatePeriod;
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
        // Each print's size is its own number, 1 to 5000, which lets the final loop find a lost,
        // repeated or swapped print by its value. Every fifth print is followed by a change to one
        // bid row: inserted at 5, then updated up to size 5000.
        for (int i = 1; i <= kPrints; ++i) {
            co_await session.send_text(R"({"type":"trade","time":"t","price":4.0,"size":)" + std::to_string(i) + "}");
            if (i % 5 == 0) co_await session.send_text(depth_frame(0, i == 5 ? 0 : 1, "bid", 3.99, i));
        }
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("trade-update").size() >= kPrints; }, 20s));
    // The last book change has size 5000, so seeing that total means the depth side has caught up
    // as well. The exact count that follows catches a repeated print, which the wait for at least
    // 5000 lets through.
    ASSERT_TRUE(depth_update_where(
        [](const Ordered& p) { return !p["bids"].empty() && p["bids"][0]["total_size"] == kPrints; }));
    const auto prints = payloads("trade-update");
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
        // A coroutine lambda keeps its captures in the lambda object, here a temporary that lasts
        // until the statement ends. The references hold because run is waited for inside that
        // statement; called like this and left to run in the background, the coroutine would
        // outlive them.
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
    const std::size_t updates = window->events_named("depth-update").size();
    look_for_anything_more();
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

    // Cleared so that the checks below see the second connect alone. It replaces a running stream
    // without a separate report of the old one's end: one connection-status and one title are
    // expected.
    window->clear();
    ASSERT_TRUE(call("connect", {{"symbol", "bbb"}, {"depth", 10}}));
    EXPECT_EQ(window->events_named("connection-status").size(), 1u);
    EXPECT_EQ(window->events_named("connection-status")[0].payload,
              R"({"connected":true,"symbol":"BBB","ibkr_rows":10})");
    EXPECT_EQ(window->titles(), std::vector<std::string>{"BBB \u2014 vmL2"});
    const auto fresh = depth_update_where([](const Ordered&) { return true; });
    ASSERT_TRUE(fresh);
    // Both relay sessions send two depth records. A count carried over from ABAT would stand at 3
    // after the first record for BBB, so a value of at most 2 points to a new book.
    EXPECT_LE((*fresh)["update_count"].get<int>(), 2);  // counted from 0 again
    EXPECT_EQ(server->transcript().connections().back().frames.at(0).payload,
              R"({"action":"subscribe","symbol":"BBB"})");
}

TEST_F(Backend, BackPressureLosesNoDepthRecord) {
    constexpr int kRecords = 50'000;  // fifty times the queue's capacity
    start([](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        for (int i = 0; i < kRecords && session.is_open(); ++i) {
            // What matters is the number of records, not the book they make: rows 0 to 499 are
            // gone through a hundred times, even ones as bids and odd ones as asks, with every
            // third record an update and the others inserts.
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
            // The count of applied records is polled until it reaches the number sent. A record
            // dropped while the queue was full would leave it short of 50,000 until the deadline,
            // and the comparison after the wait then prints the figure reached.
            runtime.run([&]() -> awaitable<void> { applied = (co_await load(state->book)).update_count(); }());
            return applied == kRecords;
        },
        kSlowBuildDeadline));
    EXPECT_EQ(applied, static_cast<std::uint64_t>(kRecords));
}

TEST_F(Backend, LuldFeedFollowsTheSwitchAndTheStream) {
    // Counts the LULD sessions the relay has begun. It is atomic because the relay's coroutines
    // add to it while the test thread reads it; the final value of 2 is one task for the connect
    // and one for the switch back on.
    std::atomic<int> luld_connections{0};
    start(relay_opening_with({}), [&](Session& session) -> awaitable<void> {
        ++luld_connections;
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"Luld","data":{"symbol":"ABAT","limit_up":4.6,"limit_down":3.8}})");
        co_await session.send_text(R"({"type":"Ping"})");
        co_await session.wait_closed();
    });

    // Switched on while disconnected: nothing starts until a stream does.
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    look_for_anything_more();
    EXPECT_EQ(luld_connections, 0);
    EXPECT_TRUE(window->events_named("luld-connection-status").empty());

    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("luld-update").empty(); }));
    EXPECT_EQ(window->events_named("luld-connection-status").at(0).payload, R"({"connected":true})");
    EXPECT_EQ(window->events_named("luld-update")[0].payload,
              R"({"symbol":"ABAT","limit_up":4.6,"limit_down":3.8,"indicator":null})");
    // The first frame on the LULD connection is the subscribe request, so a second one is the
    // client's answer to the Ping.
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
    look_for_anything_more();
    EXPECT_TRUE(window->events_named("luld-connection-status").empty());
    EXPECT_TRUE(window->events_named("luld-update").empty());

    // Switched on during a stream: a new task for the stream's symbol.
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    ASSERT_TRUE(eventually([&] { return !window->events_named("luld-update").empty(); }));
    EXPECT_EQ(luld_connections, 2);
}

// ---- streams started from the command line, switches and the LULD switch ----

// A LULD feed that answers each subscribe with one band for the symbol asked
// for, at `limit_up`, and stays open.
std::string luld_band_answering(const std::string& request, double limit_up) {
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
        // Targets are matched by prefix because a target may go on with a query string. The two
        // feeds' paths do not begin with one another, so neither is counted for the other. A
        // connection that has not subscribed yet still appears, as "(none yet)".
        if (record.ended || !record.target.starts_with(path)) continue;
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
    // No command connects here: the symbol in the startup values makes the back end start the
    // stream itself, and the lower-case "aaa" must reach the feeds as AAA.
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
        // Both positions are indexes into the same copy of the events. If no loss was reported,
        // lost is the end and its index equals the number of events, so the check fails for a
        // missing event as it does for a late one.
        EXPECT_LT(lost - events.begin(), status - events.begin())
            << "the old band is withdrawn before the switch is told";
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
    const std::vector<std::vector<Command>> rounds = {
        {on, on, on},
        {on, off, on, off, on},
        {connect_to("AAA"), on, on},
        {on, connect_to("BBB"), on, off, on},
        {on, disconnect, on, connect_to("CCC"), on},
        {off, on, connect_to("DDD"), off, on, connect_to("EEE")},
        {on, on, disconnect, on},
    };
    // Nothing is reset between the rounds, so each starts from whatever the last one left. The
    // seven rounds run four times, 28 races in all, and the wanted number of feeds is read from
    // the state afterwards instead of being fixed in the table.
    for (int repeat = 0; repeat < 4; ++repeat) {
        for (std::size_t r = 0; r < rounds.size(); ++r) {
            SCOPED_TRACE("round " + std::to_string(r) + ", repeat " + std::to_string(repeat));
            std::atomic<std::size_t> done{0};
            for (const Command& command : rounds[r]) {
                boost::asio::co_spawn(
                    runtime.executor(),
                    [&, command]() -> awaitable<void> {
                        // The command is copied into the lambda, since the loop may move on before
                        // the coroutine runs; the rest is held by reference, which relies on the
                        // wait below for done to reach the size of the round.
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
            // For example, the first round switches LULD on three times with no stream, giving
            // true and false and so 0 feeds; the third connects AAA with LULD on and must give 1.
            const std::size_t expected = luld_on && streaming ? 1 : 0;
            EXPECT_TRUE(server->transcript().wait_until(
                [&](const std::vector<ConnectionRecord>& records) {
                    const auto open = open_subscriptions(records, "/api/ws/luld");
                    // The number alone is not enough: a connection that has not subscribed may
                    // still be on its way in or out, so the one that is left must have named its
                    // symbol.
                    return open.size() == expected && std::find(open.begin(), open.end(), "(none yet)") == open.end();
                },
                kSlowBuildDeadline))
                << ::testing::PrintToString(open_subscriptions(server->transcript().connections(), "/api/ws/luld"));
            EXPECT_EQ(Json::parse(call("get_feed_state")->dump())["luld_enabled"], luld_on);
        }
    }
}

}  // namespace
}  // namespace tessival::app::backend_test
