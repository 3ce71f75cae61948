// The back end's kept session and rewind: every update rebuilt, the spill
// file and its faults, arrival times, rewound books, races with live, outages.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

// ---- Rewind ----

// One of the state's locks held from the runtime until released (at the
// latest when the holder goes), so that a test can park tasks on it.
class HeldLock {
public:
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
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    [[nodiscard]] bool wait_held() const {
        return eventually([flags = flags_] { return flags->holding.load(); });
    }
    void release() { flags_->released = true; }

private:
    struct Flags {
        std::atomic<bool> holding{false};
        std::atomic<bool> released{false};
    };
    std::shared_ptr<Flags> flags_ = std::make_shared<Flags>();
};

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
    ASSERT_EQ(views.size(), shown.size());
    std::uint64_t records = 0;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state->session.lock();
        records = session->history.depth_records();
        for (std::size_t i = 0; i < views.size(); ++i) {
            const RewindViewPayload view = rewind_view(session->history, views[i].at, session->now(), 20).value();
            EXPECT_EQ(view.depth ? to_json(*view.depth) : "none", shown[i].payload) << "update " << i;
        }
    }());
    EXPECT_GT(records, 2 * core::kSegmentRecords);
}

// get_kept_session tells what the kept session holds in memory, as the
// history counts it, and its cap: nothing before a stream, then what the
// stream's records came to.
TEST_F(Backend, TheKeptSessionsMemoryAndCapAreToldAsTheHistoryCountsThem) {
    relay_sim::LiveMarketOptions market;
    market.seed = 44;
    market.depth_rate = 2000.0;
    market.trade_rate = 200.0;
    start(relay_sim::live_l2_handler(market));
    const auto before = call("get_kept_session");
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["byte_cap"], core::kHistoryByteCap);
    EXPECT_EQ((*before)["memory_bytes"], 0u);
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
    ASSERT_TRUE(eventually([&] { return window->events_named("trade-update").size() >= 20; }, kSlowBuildDeadline));
    ASSERT_TRUE(call("disconnect"));  // the session stays as it was

    std::size_t counted = 0;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state->session.lock();
        counted = session->history.memory_bytes();
    }());
    const auto told = call("get_kept_session");
    ASSERT_TRUE(told);
    EXPECT_GT(counted, 0u);
    EXPECT_EQ((*told)["memory_bytes"], counted);
    EXPECT_EQ((*told)["byte_cap"], core::kHistoryByteCap);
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
    explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        struct rlimit small = previous_;
        small.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &small);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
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
        std::filesystem::remove_all(directory);
        std::filesystem::create_directories(directory.parent_path());
        if (c.file_in_place_of_the_directory) std::ofstream(directory) << "not a directory";
        if (c.link_in_place_of_the_directory) {
            std::filesystem::create_directories(home_ / "elsewhere");
            std::filesystem::create_directory_symlink(home_ / "elsewhere", directory);
        }
        state->session_keeping.disk_cap = c.disk_cap;
        const std::size_t lines_before = log.lines().size();
        const auto warnings = [&] {
            const auto lines = log.lines();
            return std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(lines_before), lines.end(),
                                 [&](const std::string& line) { return line.find(c.warning) != std::string::npos; });
        };
        std::optional<FileSizeLimit> limit;
        if (c.disk_full) limit.emplace(4096);
        window->clear();
        ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 20}}));
        ASSERT_TRUE(eventually([&] { return warnings() >= 1; }, kSlowBuildDeadline));
        // The live book goes on, long enough for more segments to be given up.
        const std::size_t shown = window->events_named("depth-update").size();
        ASSERT_TRUE(
            eventually([&] { return window->events_named("depth-update").size() >= shown + 25; }, kSlowBuildDeadline));
        limit.reset();
        EXPECT_EQ(warnings(), 1);
        if (c.link_in_place_of_the_directory) {
            EXPECT_TRUE(std::filesystem::is_empty(home_ / "elsewhere"));
        }
        // The live moment rebuilds what the window showed last, and the
        // answer says where the session now begins.
        const auto answer = call("rewind", {{"back_ms", 0}});
        ASSERT_TRUE(answer) << answer.error();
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
    ASSERT_TRUE(session_held.wait_held());
    send = true;
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) {
            return !records.empty() && std::ranges::any_of(records[0].frames, [](const relay_sim::ClientFrame& frame) {
                return frame.payload == R"({"action":"pong"})";
            });
        },
        5s));
    ASSERT_TRUE(eventually([&] { return state->session.has_waiters(); }));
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
    EXPECT_GT(*session_began(), *first_session);

    const auto bad = call("rewind", {{"at_ms", -5}});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("at_ms"), std::string::npos);
    const auto none = call("rewind");
    ASSERT_FALSE(none);
    EXPECT_NE(none.error().find("back_ms"), std::string::npos);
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
        ASSERT_TRUE(eventually([&] { return state->depth.has_waiters(); }));

        c.overtake();
        depth_held.release();
        ASSERT_TRUE(eventually([&] { return rewound.load(); }));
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
    EXPECT_LE((*inside)["outages"][0]["from_ms"], inside_ms);
    EXPECT_GT((*inside)["outages"][0]["from_ms"], before_ms);
    EXPECT_TRUE((*inside)["outages"][0]["to_ms"].is_null());

    // A relay again on the same port, with a new book.
    relay_sim::ServerOptions options;
    options.port = port;
    options.routes["/api/ws/l2"] = relay_opening_with({depth_frame(0, 1, "bid", 10.5, 100, "ARCA")});
    auto restarted = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(restarted) << restarted.error();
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

}  // namespace
}  // namespace tessival::app::backend_test
