// The back end's saving: a saved recording replayed, a long session saved from
// either tier while the live ladder runs, a backward span refused.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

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
        window->clear();
        ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 12}}));
        const Ordered& expected = shown[c.last_shown];
        EXPECT_TRUE(depth_update_where(
            [&](const Ordered& p) { return p["bids"] == expected["bids"] && p["asks"] == expected["asks"]; },
            kSlowBuildDeadline))
            << "up to update " << c.last_shown;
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
            const core::SessionTime at = batch * 580 * core::kNanosPerMilli;
            std::vector<core::DepthUpdate> records;
            for (int i = 0; i < 100; ++i) {
                const int position = (batch + i) % 20;
                const auto operation = batch < 1 ? core::DepthOperation::Insert : core::DepthOperation::Update;
                records.push_back({position, operation, i % 2 ? core::DepthSide::Ask : core::DepthSide::Bid, false,
                                   i % 2 ? 10.01 + position * 0.01 : 10.0 - position * 0.01, 100 + batch % 50, "ARCA"});
            }
            filled.add_depth(records, book, at);
            book.apply_all(records);
            filled.add_trade({"09:30:00.000", 10.0, batch, "NSDQ"}, at);
            filled.add_view({at, book.update_count(), {}, 0.0, 0.0});
        }
        filled.settle_spill();
        if (c.spilled) {
            EXPECT_LT(filled.resident_segments() * 10, filled.segment_count()) << "most of it in the file";
        }
        std::istringstream filled_text(recording_text(filled.excerpt(0, INT64_MAX).value(), "ABAT").text);
        const std::vector<std::string> filled_lines = recording_lines(filled_text);
        runtime.run([&]() -> awaitable<void> {
            auto session = co_await state->session.lock();
            *session = KeptSession{std::chrono::steady_clock::now() - 30min, std::move(filled), spill_file};
        }());

        // The save held after its first piece is written, until live updates came meanwhile.
        std::mutex mutex;
        std::condition_variable changed;
        std::optional<std::uint64_t> held_at;  // frames written when the save was held
        bool release = false;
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
            release = true;
        }
        changed.notify_all();
        ASSERT_TRUE(eventually([&] { return done.load(); }, kSlowBuildDeadline));
        ASSERT_TRUE(*saved) << saved->error();

        // Held mid-way, and the file holds the whole half hour, then the live records up to the save.
        const std::uint64_t frames = (**saved)["frames"].get<std::uint64_t>();
        EXPECT_LT(*held_at, frames / 2);
        std::ifstream file((**saved)["path"].get<std::string>());
        const std::vector<std::string> lines = recording_lines(file);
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
    EXPECT_FALSE(std::filesystem::exists(home_ / ".local" / "share" / "vellmarch" / "tessival" / "recordings") &&
                 !std::filesystem::is_empty(home_ / ".local" / "share" / "vellmarch" / "tessival" / "recordings"));
}

}  // namespace
}  // namespace tessival::app::backend_test
