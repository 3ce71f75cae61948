// Alerts on the live stream, end to end without a window: rules from the
// alerts file and from the commands, a scripted relay on 127.0.0.1 whose
// books and prints fire them, and what the page and the desktop are told.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "tessival/app/alert_rules_file.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app {
namespace {

using testing::RecordingWindow;

using namespace std::chrono_literals;
using async::testing::eventually;
using async::testing::TestRuntime;
using relay_sim::Session;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// One step of a scripted relay: its frames are sent once `ready` holds.
struct Step {
    // Polled until it returns true; an empty function means the frames go out at once.
    std::function<bool()> ready;
    std::vector<std::string> frames;
};

// Builds a handler that plays the steps from the first one again on each connection it serves. The
// steps are captured by value because the handler outlives this call. The coroutine reads them
// from the lambda object, not from its own frame, so the handler must stay alive while a session
// runs.
relay_sim::Handler paced_relay(std::vector<Step> steps) {
    return [steps](Session& session) -> boost::asio::awaitable<void> {
        // Nothing is sent before the client has spoken, or 5 s have passed.
        co_await session.next_text(5s);
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
        for (const Step& step : steps) {
            // Each step has 20 s of its own. When its condition never holds, its frames are sent
            // anyway, so a broken script ends in a failed expectation and not in a hang.
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (step.ready && !step.ready() && std::chrono::steady_clock::now() < deadline) {
                pause.expires_after(5ms);
                // Waiting on a timer and not sleeping leaves the thread free for other work
                // between polls.
                co_await pause.async_wait(boost::asio::use_awaitable);
            }
            for (const auto& frame : step.frames) co_await session.send_text(frame);
        }
        // Running out of steps does not end the handler: it waits here until the session is
        // closed.
        co_await session.wait_closed();
    };
}

// A dead link found in 1.5 s, a reconnect 50 ms later.
const net::FeedTiming kQuickFeed{.retry_pause = 50ms, .ping_after = 300ms, .dead_after = 1500ms, .pong_wait = 200ms};

std::string trade(double price, int size, const char* exchange) {
    std::ostringstream frame;
    frame << R"({"type":"trade","time":"09:41:07.000","price":)" << price << R"(,"size":)" << size << R"(,"exchange":")"
          << exchange << R"("})";
    return frame.str();
}

std::string bid(int position, int operation, double price, int size, const char* exchange) {
    std::ostringstream frame;
    frame << R"({"type":"depth","position":)" << position << R"(,"operation":)" << operation
          << R"(,"side":"bid","price":)" << price << R"(,"size":)" << size << R"(,"exchange":")" << exchange << R"("})";
    return frame.str();
}

// Leaves the enabled flag at its default, which the tests count on being true.
core::AlertRule rule(std::string id, core::AlertCondition condition, bool one_shot = false,
                     std::string symbol = "ABAT") {
    core::AlertRule made;
    made.id = std::move(id);
    made.symbol = std::move(symbol);
    made.condition = condition;
    made.one_shot = one_shot;
    return made;
}

class AlertsOnTheStream : public ::testing::Test {
protected:
    void SetUp() override {
        // The process number keeps test processes that run at the same time out of each other's
        // directory.
        home_ = std::filesystem::temp_directory_path() / ("tessival-alerts-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        file_ = home_ / ".config" / "vellmarch" / "tessival-alerts.json";
        std::filesystem::create_directories(file_.parent_path());
    }

    void TearDown() override {
        // There is no state when a test ends before start() has finished, and then no stream to
        // stop. A running stream is stopped before its home directory is removed.
        if (state) runtime.run([&]() -> boost::asio::awaitable<void> { co_await tear_down_stream(app, state); }());
        std::filesystem::remove_all(home_);
    }

    void start(std::vector<Step> steps, relay_sim::SessionFaults faults = {}) {
        start_relay(paced_relay(std::move(steps)), faults);
    }

    void start_relay(relay_sim::Handler relay, relay_sim::SessionFaults faults = {}) {
        relay_sim::ServerOptions options;
        options.faults = faults;
        options.routes["/api/ws/l2"] = std::move(relay);
        auto started = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
        StartupValues values;
        values.settings.remote = server_->url("/api/ws/l2");
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
    }

    CommandResult call(std::string name, Json args = Json::object()) {
        std::optional<CommandResult> result;
        runtime.run(
            [&]() -> boost::asio::awaitable<void> { result = co_await dispatch_command(app, state, name, args); }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    }

    // Parses the recorded events afresh on each call, in the order they were emitted, so polling
    // it sees new ones and back() is the latest.
    std::vector<Ordered> payloads(std::string_view event) const {
        std::vector<Ordered> parsed;
        for (const auto& e : window->events_named(event)) parsed.push_back(Ordered::parse(e.payload));
        return parsed;
    }

    std::size_t alerts_told() const { return window->events_named("alert").size(); }

    // Members are destroyed in reverse order of declaration: the server goes first, then the state
    // and the app handle, while the window, the runtime and the log capture outlast them.
    core::LogCapture log;
    TestRuntime runtime{2};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    AppHandle app;
    std::shared_ptr<AppState> state;
    std::filesystem::path home_;
    std::filesystem::path file_;

private:
    std::unique_ptr<relay_sim::Server> server_;
};

TEST_F(AlertsOnTheStream, ScriptedBooksAndPrintsFireExactlyTheExpectedAlertsInOrder) {
    using Report = core::SizePulledCondition::Report;
    const std::vector<core::AlertRule> rules = {
        rule("price", core::PriceCondition{4.20, core::PriceCondition::Direction::AtOrAbove}),
        rule("print", core::PrintCondition{10'000}),
        rule("resting", core::RestingSizeCondition{5000, 5}),
        rule("pulled", core::SizePulledCondition{5000, 5, Report::Pulled}),
        rule("traded", core::SizePulledCondition{5000, 5, Report::Traded}),
        rule("once", core::PriceCondition{4.05, core::PriceCondition::Direction::AtOrBelow}, true),
        rule("elsewhere", core::PrintCondition{1}, false, "ZZZ"),
    };
    ASSERT_TRUE(save_alert_rules(file_, rules, false));

    // The best bid as the page last saw it, to send a print only once the
    // change it trades against is in the book.
    const auto best_bid_size_is = [this](int size) {
        return [this, size] {
            const auto updates = payloads("depth-update");
            return !updates.empty() && !updates.back()["bids"].empty() &&
                   updates.back()["bids"][0]["total_size"] == size;
        };
    };
    const auto told = [this](std::size_t count) { return [this, count] { return alerts_told() >= count; }; };
    start({
        // The snapshot's 9,000 is the book as it stands: no resting-size alert.
        {{},
         {R"({"type":"snapshot","bids":[{"position":0,"price":4.1,"size":9000,"exchange":"ISLD"}],)"
          R"("asks":[{"position":0,"price":4.3,"size":200,"exchange":"EDGX"}]})",
          trade(4.15, 100, "NSDQ")}},
        {[this] { return !window->events_named("trade-update").empty(); }, {bid(1, 0, 4.12, 6000, "ARCA")}},
        {told(1), {trade(4.21, 12'000, "NSDQ")}},
        {told(3), {bid(1, 2, 4.12, 6000, "ARCA")}},             // goes, and nothing trades there
        {told(4), {bid(0, 1, 4.10, 2000, "ISLD")}},             // 7,000 of it goes ...
        {best_bid_size_is(2000), {trade(4.10, 7000, "ISLD")}},  // ... and trades
        {told(5), {trade(4.04, 100, "NSDQ")}},
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));

    ASSERT_TRUE(eventually([&] { return alerts_told() >= 6; }, 30s)) << alerts_told();
    std::vector<std::pair<std::string, std::string>> alerts;
    for (const auto& alert : payloads("alert")) {
        EXPECT_EQ(alert["symbol"], "ABAT");
        EXPECT_EQ(alert["count"], 1);
        EXPECT_TRUE(std::regex_match(alert["time"].get<std::string>(), std::regex(R"(\d\d:\d\d:\d\d)")));
        alerts.emplace_back(alert["rule_id"], alert["text"]);
    }
    EXPECT_EQ(alerts, (std::vector<std::pair<std::string, std::string>>{
                          {"resting", "ABAT bid 6,000 @ 4.12 ARCA"},
                          {"price", "ABAT 4.21 ≥ 4.20"},
                          {"print", "ABAT print 12,000 @ 4.21 NSDQ"},
                          {"pulled", "ABAT bid 6,000 @ 4.12 ARCA pulled"},
                          {"traded", "ABAT bid 7,000 @ 4.10 ISLD traded"},
                          {"once", "ABAT 4.04 ≤ 4.05"},
                      }));

    // Each reached the desktop with its kind and time, without a sound.
    const auto notices = window->notices();
    ASSERT_EQ(notices.size(), 6u);
    const std::vector<std::string> kinds = {"resting size alert", "price alert",       "print alert",
                                            "size pulled alert",  "size pulled alert", "price alert"};
    for (std::size_t i = 0; i < notices.size(); ++i) {
        EXPECT_EQ(notices[i].summary, alerts[i].second);
        EXPECT_TRUE(std::regex_match(notices[i].body, std::regex(kinds[i] + R"( · \d\d:\d\d:\d\d)")))
            << notices[i].body;
        EXPECT_FALSE(notices[i].sound);
    }

    // The one-shot rule is spent: disabled in the file and on the page.
    ASSERT_TRUE(eventually([&] { return !payloads("alert-rules").empty(); }));
    const auto kept = load_alert_rules(file_, std::chrono::system_clock::now());
    ASSERT_EQ(kept.rules.size(), rules.size());
    for (const auto& kept_rule : kept.rules) EXPECT_EQ(kept_rule.enabled, kept_rule.id != "once") << kept_rule.id;
    EXPECT_EQ(payloads("alert-rules").back()["rules"][5]["enabled"], false);
    const auto listed = call("get_alert_rules");
    ASSERT_TRUE(listed);
    EXPECT_EQ((*listed)["alerts"].size(), 6u);
    EXPECT_EQ((*listed)["alerts"][0]["text"], "ABAT bid 6,000 @ 4.12 ARCA");
}

TEST_F(AlertsOnTheStream, RulesSetByCommandAreCheckedSavedAndWatchedAtOnce) {
    // An unreadable file at start-up: moved aside, said once, and saving still works.
    std::ofstream(file_) << "{\"version\":1,";
    std::atomic<bool> rules_set{false};
    start({{[&] { return rules_set.load(); }, {trade(4.21, 300, "NSDQ")}}});
    EXPECT_TRUE(log.contains("The alerts file tessival-alerts.json could not be read (not a JSON object)"));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));

    const auto before = call("get_alert_rules");
    ASSERT_TRUE(before);
    EXPECT_EQ((*before)["rules"], Ordered::array());
    EXPECT_TRUE((*before)["problem"].get<std::string>().starts_with("The alerts file tessival-alerts.json could not"));
    EXPECT_EQ((*before)["sound"], false);

    // A bad rule refuses the whole list, naming it and its field; nothing is written.
    const Json good = {{"id", "big"}, {"symbol", "ABAT"}, {"kind", "print"}, {"min_size", 200}};
    const Json bad = {
        {"id", "near"}, {"symbol", "ABAT"}, {"kind", "resting_size"}, {"min_size", 100}, {"within_levels", 0}};
    const auto refused = call("set_alert_rules", {{"rules", Json::array({good, bad})}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "rule 2: within_levels must be from 1 to 50");
    EXPECT_FALSE(std::filesystem::exists(file_));

    const auto set = call("set_alert_rules", {{"rules", Json::array({good})}, {"sound", true}});
    ASSERT_TRUE(set) << set.error();
    EXPECT_EQ((*set)["rules"][0]["min_size"], 200);
    EXPECT_EQ((*set)["sound"], true);
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    EXPECT_EQ(load_alert_rules(file_, std::chrono::system_clock::now()).rules.size(), 1u);
    EXPECT_EQ(payloads("alert-rules").size(), 1u);

    // The running stream watches the new rule at once.
    rules_set = true;
    ASSERT_TRUE(eventually([&] { return alerts_told() == 1; }));
    EXPECT_EQ(payloads("alert")[0]["text"], "ABAT print 300 @ 4.21 NSDQ");
    ASSERT_EQ(window->notices().size(), 1u);
    EXPECT_TRUE(window->notices()[0].sound);
}

// The relay goes silent after 1 s on each connection, so the link keeps failing and reconnecting
// while the test runs. Two rules watch ABAT and one ZZZ, which shows whether alerts stay with the
// symbol on screen.
TEST_F(AlertsOnTheStream, RulesFollowTheLinkThroughAHangingRelayAndTheSymbolThroughASwitch) {
    ASSERT_TRUE(save_alert_rules(file_,
                                 {rule("abat", core::PrintCondition{1}), rule("link", core::FeedCondition{}),
                                  rule("zzz", core::PrintCondition{1}, false, "ZZZ")},
                                 false));
    relay_sim::SessionFaults hang;
    hang.stall_after = 1s;  // every connection: a print, then nothing at all, pings unanswered
    // The trade frame names no symbol, so the same print counts for ABAT at first and for ZZZ
    // after the switch.
    start({{{}, {trade(4.21, 100, "NSDQ")}}}, hang);
    // Set before the first connect, so the stream starts with the short times; a dead link is then
    // noticed within seconds.
    state->feed_timing = kQuickFeed;
    const auto told_by = [this] {
        std::vector<std::string> rules;
        for (const auto& alert : payloads("alert")) rules.push_back(alert["rule_id"]);
        return rules;
    };

    // The print, then the link declared dead: reconnecting. (The print on
    // the new link is inside the print rule's 10 s.)
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // Waits for at least two and compares only the first two, because the relay goes on hanging
    // and more link alerts may follow.
    ASSERT_TRUE(eventually([&] { return told_by().size() >= 2; }, 20s)) << told_by().size();
    const auto first = told_by();
    EXPECT_EQ(std::vector<std::string>(first.begin(), first.begin() + 2), (std::vector<std::string>{"abat", "link"}));
    EXPECT_EQ(payloads("alert")[1]["text"], "ABAT feed reconnecting");

    // A switch: only the new symbol's rules are watched from here on, and
    // nothing of the old symbol's is told after it.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return std::ranges::count(told_by(), "zzz") > 0; }, 20s));
    const auto after = told_by();
    // The wait above saw a "zzz" alert, so the search finds one and its position is a valid index.
    // From there on each alert must be for "zzz": the link rule belongs to ABAT, so later
    // reconnects must stay silent.
    const auto first_zzz = std::ranges::find(after, "zzz");
    EXPECT_TRUE(std::all_of(first_zzz, after.end(), [](const std::string& id) { return id == "zzz"; }));
    EXPECT_EQ(payloads("alert")[static_cast<std::size_t>(first_zzz - after.begin())]["text"],
              "ZZZ print 100 @ 4.21 NSDQ");
}

// Frames the relay sends at once, then the pause before the next group.
struct Group {
    std::vector<std::string> frames;
    std::chrono::milliseconds pause_after{};
};

// Plays `round` once each time the test opens a round (raises `opened`).
relay_sim::Handler rounds_relay(std::shared_ptr<std::atomic<int>> opened, int rounds, std::vector<Group> round) {
    return [opened, rounds, round](Session& session) -> boost::asio::awaitable<void> {
        co_await session.next_text(5s);
        boost::asio::steady_timer pause(co_await boost::asio::this_coro::executor);
        const auto wait = [&pause](std::chrono::milliseconds length) -> boost::asio::awaitable<void> {
            pause.expires_after(length);
            co_await pause.async_wait(boost::asio::use_awaitable);
        };
        for (int played = 0; played < rounds; ++played) {
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (opened->load() <= played && std::chrono::steady_clock::now() < deadline) co_await wait(5ms);
            for (const Group& group : round) {
                for (const auto& frame : group.frames) co_await session.send_text(frame);
                if (group.pause_after > 0ms) co_await wait(group.pause_after);
            }
        }
        co_await session.wait_closed();
    };
}

// Whether vanished size traded, whichever of the print and the book's change
// arrives first. Six bids of k × 1,000 shares at level k (19.99 down to
// 19.94, NSDQ) go deepest first, each its own way: the print 30 ms or 1 ms
// before, in the same burst, 1 ms or 30 ms after, or no print at all. Rule k
// is about level k alone: at least k × 1,000 shares within k levels. Before
// each goes, a burst of small changes far below the inside and of prints at
// another price keeps both stream tasks busy. Each of 20 rounds has rules of
// its own (a rule tells at most once in 10 s) and must tell the same.
TEST_F(AlertsOnTheStream, TradedOrPulledWhicheverArrivesFirstTheSameEveryRound) {
    constexpr int kRounds = 20;
    constexpr int kLevels = 6;
    const auto price_at = [](int level) { return 20.00 - 0.01 * level; };
    const auto busy = [] {
        Group burst;
        for (int i = 0; i < 150; ++i) {
            burst.frames.push_back(bid(10 + i % 10, 0, 19.00 + 0.01 * (i % 10), 100 + i, "EDGX"));
            if (i % 3 == 0) burst.frames.push_back(trade(19.50, 100, "ARCA"));
        }
        return burst;
    };
    const auto print_at = [&](int level) { return trade(price_at(level), 1000 * level, "NSDQ"); };
    const auto goes = [&](int level) { return bid(level, 2, price_at(level), 0, "NSDQ"); };

    Group orders;
    for (int level = 1; level <= kLevels; ++level) {
        orders.frames.push_back(bid(level, 0, price_at(level), 1000 * level, "NSDQ"));
    }
    const std::vector<Group> round = {
        orders,
        busy(),
        {{print_at(6)}, 30ms},
        {{goes(6)}},  // the print 30 ms before
        busy(),
        {{print_at(5)}, 1ms},
        {{goes(5)}},  // 1 ms before
        busy(),
        {{print_at(4), goes(4)}},  // in the same burst
        busy(),
        {{goes(3)}, 1ms},
        {{print_at(3)}},  // 1 ms after
        busy(),
        {{goes(2)}, 30ms},
        {{print_at(2)}},  // 30 ms after
        busy(),
        {{goes(1)}},  // no print
    };
    const std::vector<std::string> expected = {
        "ABAT bid 1,000 @ 19.99 NSDQ pulled", "ABAT bid 2,000 @ 19.98 NSDQ traded",
        "ABAT bid 3,000 @ 19.97 NSDQ traded", "ABAT bid 4,000 @ 19.96 NSDQ traded",
        "ABAT bid 5,000 @ 19.95 NSDQ traded", "ABAT bid 6,000 @ 19.94 NSDQ traded",
    };

    auto opened = std::make_shared<std::atomic<int>>(0);
    start_relay(rounds_relay(opened, kRounds, round));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    for (int played = 0; played < kRounds; ++played) {
        std::vector<core::AlertRule> rules;
        for (int level = 1; level <= kLevels; ++level) {
            rules.push_back(
                rule("round" + std::to_string(played) + "-level" + std::to_string(level),
                     core::SizePulledCondition{1000 * level, level, core::SizePulledCondition::Report::Both}));
        }
        ASSERT_TRUE(call("set_alert_rules", {{"rules", alert_rules_json(rules)}}));
        opened->store(played + 1);

        const std::string prefix = "round" + std::to_string(played) + "-level";
        const auto told = [&] {
            std::vector<std::string> texts(kLevels);
            for (const auto& alert : payloads("alert")) {
                const std::string id = alert["rule_id"];
                if (!id.starts_with(prefix)) continue;
                texts.at(std::stoul(id.substr(prefix.size())) - 1) = alert["text"];
            }
            return texts;
        };
        ASSERT_TRUE(eventually([&] { return std::ranges::count(told(), std::string()) == 0; }, 20s))
            << "round " << played << ": " << ::testing::PrintToString(told());
        EXPECT_EQ(told(), expected) << "round " << played;
    }
    EXPECT_EQ(alerts_told(), static_cast<std::size_t>(kRounds * kLevels));
}

}  // namespace
}  // namespace tessival::app
