// The back end under faults: the LULD feed against a server that drops it
// again and again, refuses it or garbles its messages, and a run of every
// connect, refusal, reconnect and error path with an API key in play whose
// log lines, events, titles and error texts are printed to standard output,
// so that scripts/check-secrets can scan what a whole test run printed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/log_lines.hpp"
#include "tessival/testing/raw_tcp_server.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/luld_feed.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/async/task.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app {
namespace {

using testing::RecordingWindow;

using namespace std::chrono_literals;
using async::testing::eventually;
using async::testing::kSlowBuildDeadline;
using async::testing::TestRuntime;
using relay_sim::Session;
using testing::count_of;
using testing::RawServer;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::json;
template <class T>
using awaitable = boost::asio::awaitable<T>;

constexpr auto kShortPause = 20ms;
// The LULD feed's INFO line before each pause, naming the short pause.
constexpr std::string_view kLuldReconnectLine = "LULD WS disconnected, reconnecting in 20ms...";
constexpr std::string_view kLeakKey = "tsv-leak-probe-K4y-31";

// The messages of this module's lines at `level`.
std::vector<std::string> messages_at(const core::LogCapture& log, std::string_view level) {
    return testing::messages_at(log, level, core::log_target::gui);
}

// One LULD task with a short retry pause, stopped and joined at the end.
class LuldRun {
public:
    explicit LuldRun(std::string url, net::FeedTiming timing = net::FeedTiming{.retry_pause = kShortPause}) {
        app_ = AppHandle{runtime_.executor(), window_};
        state_ = setup_app(app_, StartupValues{});
        task_ = async::spawn_task(runtime_.executor(),
                                  luld_background(app_, state_->feed_state, "ABAT", std::move(url), timing));
    }
    ~LuldRun() {
        task_->abort();
        eventually([&] { return task_->finished(); }, 5s);
    }
    LuldRun(const LuldRun&) = delete;
    LuldRun& operator=(const LuldRun&) = delete;

    [[nodiscard]] std::vector<std::string> payloads(std::string_view event) const {
        std::vector<std::string> found;
        for (const auto& e : window_->events_named(event)) found.push_back(e.payload);
        return found;
    }
    [[nodiscard]] bool finished() const { return task_->finished(); }

private:
    TestRuntime runtime_{2};
    std::shared_ptr<RecordingWindow> window_ = std::make_shared<RecordingWindow>();
    AppHandle app_;
    std::shared_ptr<AppState> state_;
    std::optional<async::TaskHandle> task_;
};

std::string band(int n) {
    return Json{{"type", "Luld"},
                {"data", {{"symbol", "ABAT"}, {"limit_up", 4.5 + n * 0.01}, {"limit_down", 3.5}, {"indicator", "N"}}}}
        .dump();
}

std::string band_payload(int n) {
    return nlohmann::ordered_json{
        {"symbol", "ABAT"}, {"limit_up", 4.5 + n * 0.01}, {"limit_down", 3.5}, {"indicator", "N"}}
        .dump();
}

// Equal as JSON values (the page's writer may spell 5.0 as 5).
bool same_band(const std::string& a, const std::string& b) { return Json::parse(a) == Json::parse(b); }

TEST(LuldFaults, TwentyDropsAndMalformedMessagesKeepTheBandsInOrderAndEveryConnectionResubscribes) {
    constexpr std::uint32_t kSeed = 5'150'001;
    constexpr int kDrops = 20;
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    static const char* const kMalformed[] = {
        "not json",
        R"({"type":"luld","data":{"limit_up":1}})",
        R"({"type":"Luld"})",
        R"({"type":"PING"})",
        R"({"data":{"limit_up":1}})",
        R"([1,2,3])",
        R"({"type":7})",
        "",
    };
    struct Script {
        std::mutex mutex;
        std::mt19937 random{kSeed};
        int next_band = 0;
        std::vector<std::vector<std::string>> sent;  // per connection, the bands sent in full
        int pings = 0;
        int last_pings = 0;  // of the last connection, which is never dropped
        bool done = false;
    };
    auto script = std::make_shared<Script>();
    relay_sim::ServerOptions options;
    options.routes["/api/ws/luld"] = [script](Session& session) -> awaitable<void> {
        auto subscribe = co_await session.next_text(5s);
        if (subscribe != R"({"action":"subscribe","symbol":"ABAT"})") co_return;
        const bool last = session.connection_id() == kDrops + 1;
        int frames = 0;
        bool drop = false;
        std::size_t connection = 0;
        {
            std::lock_guard lock(script->mutex);
            connection = script->sent.size();
            script->sent.emplace_back();
            frames = last ? 12 : std::uniform_int_distribution<int>(0, 12)(script->random);
            drop = std::uniform_int_distribution<int>(0, 1)(script->random) == 1;
        }
        for (int n = 0; n < frames; ++n) {
            std::string text;
            std::optional<std::string> payload;
            {
                std::lock_guard lock(script->mutex);
                const int kind = std::uniform_int_distribution<int>(0, 9)(script->random);
                if (kind < 3) {
                    text = kMalformed[std::uniform_int_distribution<std::size_t>(
                        0, std::size(kMalformed) - 1)(script->random)];
                } else if (kind < 4) {
                    text = R"({"type":"Ping"})";
                    ++script->pings;
                    if (last) ++script->last_pings;
                } else {
                    text = band(script->next_band);
                    payload = band_payload(script->next_band++);
                }
            }
            const bool sent = co_await session.send_text(text);
            std::lock_guard lock(script->mutex);
            if (sent && payload) script->sent[connection].push_back(*payload);
        }
        if (last) {
            {
                std::lock_guard lock(script->mutex);
                script->done = true;
            }
            co_await session.wait_closed();
        } else if (drop) {
            session.drop();
        } else {
            co_await session.close(1001);
        }
    };
    core::LogCapture log;
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    LuldRun run((*server)->url("/api/ws/luld"));

    // The last connection's bands are the last to arrive, and all of them do.
    const auto all_arrived = [&] {
        std::lock_guard lock(script->mutex);
        const auto updates = run.payloads("luld-update");
        return script->done && !updates.empty() && !script->sent.back().empty() &&
               same_band(updates.back(), script->sent.back().back()) &&
               run.payloads("luld-connection-status").size() == 2 * kDrops + 1;
    };
    ASSERT_TRUE(eventually(all_arrived, kSlowBuildDeadline));
    std::vector<std::vector<std::string>> sent;
    int pings = 0;
    {
        std::lock_guard lock(script->mutex);
        sent = script->sent;
        pings = script->pings;
    }
    // What arrives of each connection is a prefix of what it sent: a dropped
    // connection may lose the bands behind a pong that could not be written,
    // never one in the middle, never one twice or out of order. The last
    // connection, never dropped, delivers everything.
    const auto updates = run.payloads("luld-update");
    std::size_t at = 0;
    for (std::size_t connection = 0; connection < sent.size(); ++connection) {
        std::size_t matched = 0;
        while (at < updates.size() && matched < sent[connection].size() &&
               same_band(updates[at], sent[connection][matched])) {
            ++at;
            ++matched;
        }
        if (connection + 1 == sent.size()) {
            EXPECT_EQ(matched, sent[connection].size());
        }
    }
    EXPECT_EQ(at, updates.size()) << "a band arrived that no connection sent at that point";
    // true, false for each dropped connection, then true for the last.
    const auto statuses = run.payloads("luld-connection-status");
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        EXPECT_EQ(statuses[i], i % 2 == 0 ? R"({"connected":true})" : R"({"connected":false})") << i;
    }
    const auto infos = messages_at(log, "INFO");
    EXPECT_EQ(count_of(infos, "LULD WS connected, subscribed to ABAT"), static_cast<std::size_t>(kDrops + 1));
    EXPECT_EQ(count_of(infos, kLuldReconnectLine), static_cast<std::size_t>(kDrops));
    EXPECT_TRUE(messages_at(log, "WARN").empty());
    // The pongs that reached the relay answer its "Ping" messages, none
    // more; every one of the last connection's is answered, in time.
    const auto pongs_of = [](const relay_sim::ConnectionRecord& record) {
        int pongs = 0;
        for (const auto& frame : record.frames) pongs += frame.payload == R"({"action":"pong"})" ? 1 : 0;
        return pongs;
    };
    int last_pings = 0;
    {
        std::lock_guard lock(script->mutex);
        last_pings = script->last_pings;
    }
    EXPECT_GT(last_pings, 0);
    EXPECT_TRUE(eventually([&] { return pongs_of((*server)->transcript().connections().back()) == last_pings; },
                           kSlowBuildDeadline));
    int pongs = 0;
    for (const auto& record : (*server)->transcript().connections()) pongs += pongs_of(record);
    EXPECT_LE(pongs, pings);
    EXPECT_EQ((*server)->transcript().connection_count(), static_cast<std::size_t>(kDrops + 1));
    EXPECT_FALSE(run.finished());
}

// Answers the upgrade request with `answer`, or with nothing, and closes.
RawServer::Connection answering(std::string answer, bool read_request) {
    return [answer, read_request](tcp::socket socket, std::size_t) -> awaitable<void> {
        if (read_request) {
            const bool read = co_await testing::read_request_head(socket);
            if (!read) co_return;
        }
        co_await testing::write_raw(socket, answer);
        boost::system::error_code ignored;
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        co_await testing::wait_for_client_close(socket);
    };
}

TEST(LuldFaults, RefusedOrGarbledUpgradesAreLoggedWithTheKeyMaskedAndRetriedWithoutEvents) {
    struct Case {
        const char* name;
        std::optional<unsigned> refuse_status;            // the simulator refuses, or
        std::optional<std::pair<std::string, bool>> raw;  // a raw server answers this (reading the request first?)
        std::string scheme;
        std::string error;
        bool error_is_prefix = false;
    };
    const Case cases[] = {
        {"401", 401u, std::nullopt, "ws", "HTTP error: 401 Unauthorized"},
        {"500", 500u, std::nullopt, "ws", "HTTP error: 500 Internal Server Error"},
        {"plain HTTP", std::nullopt, std::pair{std::string("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"), true},
         "ws", "HTTP error: 200 OK"},
        {"TLS garbage", std::nullopt, std::pair{std::string(48, '\x17') + "not TLS", false}, "wss",
         "TLS error: ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::LogCapture log;
        std::unique_ptr<relay_sim::Server> relay;
        std::unique_ptr<RawServer> raw;
        const std::string target = "/api/ws/luld?api_key=" + std::string(kLeakKey);
        std::string url;
        if (c.refuse_status) {
            relay_sim::ServerOptions options;
            options.refuse_status = c.refuse_status;
            options.routes["/api/ws/luld"] = [](Session& session) -> awaitable<void> {
                co_await session.wait_closed();
            };
            auto started = relay_sim::Server::start(std::move(options));
            ASSERT_TRUE(started) << started.error();
            relay = std::move(*started);
            url = relay->url(target);
        } else {
            raw = std::make_unique<RawServer>(answering(c.raw->first, c.raw->second));
            url = raw->url(c.scheme, target);
        }
        LuldRun run(url);

        ASSERT_TRUE(eventually([&] { return messages_at(log, "WARN").size() >= 3; }));
        const std::string expected = "LULD WS connect failed (" + protocol::mask_api_key(url) + "): " + c.error;
        for (const std::string& warning : messages_at(log, "WARN")) {
            if (c.error_is_prefix) {
                EXPECT_EQ(warning.rfind(expected, 0), 0u) << warning;
            } else {
                EXPECT_EQ(warning, expected);
            }
            EXPECT_EQ(warning.find(kLeakKey), std::string::npos) << warning;
        }
        EXPECT_TRUE(run.payloads("luld-connection-status").empty());
        EXPECT_TRUE(run.payloads("luld-update").empty());
        EXPECT_FALSE(run.finished());
    }
}

TEST(LuldFaults, AUrlThatCanNeverWorkIsRefusedRetriedAndLoggedEscaped) {
    core::LogCapture log;
    RawServer raw(answering("HTTP/1.1 101 Switching Protocols\r\n\r\n", true));
    const std::string url = raw.url("ws", "/api/ws/luld\r\nX-Injected: yes?api_key=" + std::string(kLeakKey));
    LuldRun run(url);

    ASSERT_TRUE(eventually([&] { return messages_at(log, "WARN").size() >= 3; }));
    const std::string expected = "LULD WS connect failed (" +
                                 raw.url("ws", R"(/api/ws/luld\r\nX-Injected: yes?api_key=***)") +
                                 "): the URL contains a character a URL cannot hold";
    for (const std::string& warning : messages_at(log, "WARN")) EXPECT_EQ(warning, expected);
    EXPECT_EQ(raw.accepted(), 0u);
    EXPECT_TRUE(run.payloads("luld-connection-status").empty());
    EXPECT_FALSE(run.finished());
}

TEST(LuldFaults, AStalledFeedIsDeclaredDeadReportedAndReconnected) {
    core::LogCapture log;
    relay_sim::ServerOptions options;
    options.faults.stall_after = 300ms;  // every connection: a band, then nothing at all
    options.routes["/api/ws/luld"] = [](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(band(0));
        co_await session.wait_closed();
    };
    auto relay = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(relay) << relay.error();
    const std::string url = (*relay)->url("/api/ws/luld");
    LuldRun run(url, net::FeedTiming{.retry_pause = kShortPause, .ping_after = 200ms, .dead_after = 600ms});

    // Each link: connected, a band, then declared dead and reported lost; the
    // next link subscribes again.
    ASSERT_TRUE(eventually(
        [&] { return run.payloads("luld-connection-status").size() >= 3 && run.payloads("luld-update").size() >= 2; },
        kSlowBuildDeadline));
    const auto statuses = run.payloads("luld-connection-status");
    EXPECT_EQ(std::vector<std::string>(statuses.begin(), statuses.begin() + 3),
              (std::vector<std::string>{R"({"connected":true})", R"({"connected":false})", R"({"connected":true})"}));
    EXPECT_GE(
        count_of(messages_at(log, "WARN"), "LULD WS link dead: nothing received for 600ms (" + url + "), dropping it"),
        1u);
    EXPECT_GE((*relay)->transcript().connection_count(), 2u);
}

// Every path that logs around a connection, with the API key in play: the key
// in the settings (appended to the relay URL), written into the LULD URL by
// hand, refused by the relay, accepted after a save, dropped by the relay.
// Everything the back end said is printed, so that scripts/check-secrets has
// this test's output to scan; the test itself checks it too.
TEST(SecretKey, NeverAppearsInLogLinesEventsTitlesOrErrorTexts) {
    const auto home = std::filesystem::temp_directory_path() / ("tessival-leak-home-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    core::LogCapture log;
    TestRuntime runtime{2};
    auto window = std::make_shared<RecordingWindow>();

    // The relay wants another key than the one in the settings (401); once it
    // has it, it drops each connection after a snapshot. LULD is refused.
    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [&](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"snapshot","bids":[{"position":0,"price":4.1,"size":100}],"asks":[]})");
        co_await session.send_text("not json");
        session.drop();
    };
    options.api_key = "the-relay-wants-this";
    auto relay = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(relay) << relay.error();
    relay_sim::ServerOptions luld_options;
    luld_options.refuse_status = 503;
    luld_options.routes["/api/ws/luld"] = [](Session& session) -> awaitable<void> { co_await session.wait_closed(); };
    auto luld = relay_sim::Server::start(std::move(luld_options));
    ASSERT_TRUE(luld) << luld.error();

    StartupValues values;
    values.settings.remote = (*relay)->url("/api/ws/l2");
    values.settings.api_key = std::string(kLeakKey);
    values.settings.luld_ws_url = (*luld)->url("/api/ws/luld?api_key=" + std::string(kLeakKey));
    const AppHandle app{runtime.executor(), window};
    const auto state = setup_app(app, values);
    const auto call = [&](std::string name, Json args) {
        std::optional<CommandResult> result;
        runtime.run([&]() -> awaitable<void> { result = co_await dispatch_command(app, state, name, args); }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    };

    // Refused with the key in the URL; LULD refused with the key in its URL.
    ASSERT_TRUE(call("set_luld_enabled", {{"enabled", true}}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return messages_at(log, "WARN").size() >= 2; }));
    // A save that fails (its directory is a file), then one that reconnects with the key the relay takes.
    std::ofstream(home / ".config") << "not a directory";
    const auto failed = call("save_settings", {{"remote", values.settings.remote},
                                               {"apiKey", "the-relay-wants-this"},
                                               {"luldWsUrl", values.settings.luld_ws_url}});
    ASSERT_FALSE(failed);
    std::filesystem::remove(home / ".config");
    ASSERT_TRUE(call("save_settings", {{"remote", values.settings.remote + "?api_key=" + std::string(kLeakKey)},
                                       {"apiKey", "the-relay-wants-this"},
                                       {"luldWsUrl", values.settings.luld_ws_url}}));
    ASSERT_TRUE(eventually([&] { return log.contains("L2 WS connected, subscribed to ABAT"); }));
    ASSERT_TRUE(eventually([&] { return log.contains("L2 WS disconnected, reconnecting in 5s..."); }));
    ASSERT_TRUE(call("get_settings", Json::object()));
    ASSERT_TRUE(call("disconnect", Json::object()));
    runtime.run([&]() -> awaitable<void> { co_await tear_down_stream(app, state); }());

    // Print everything, then check it here as well.
    std::cout << "save_settings error: " << failed.error() << "\n";
    for (const std::string& line : log.lines()) std::cout << "log: " << line << "\n";
    for (const auto& event : window->events()) std::cout << "event " << event.name << ": " << event.payload << "\n";
    for (const std::string& title : window->titles()) std::cout << "title: " << title << "\n";
    EXPECT_TRUE(log.contains("api_key=***"));
    EXPECT_EQ(failed.error().find(kLeakKey), std::string::npos);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kLeakKey), std::string::npos) << line;
    for (const auto& event : window->events()) {
        // get_settings answers the key to the settings dialog; no event carries it.
        EXPECT_EQ(event.payload.find(kLeakKey), std::string::npos) << event.name;
    }
    for (const std::string& title : window->titles()) EXPECT_EQ(title.find(kLeakKey), std::string::npos);
    std::filesystem::remove_all(home);
}

// Keys of any bytes reach the relay intact (it decodes the query as a web
// server does), and no byte of them reaches the log.
TEST(SecretKey, AKeyOfAnyBytesReachesTheRelayIntactAndIsMaskedWhole) {
    for (const std::string key : {"tsv+Key/With==", "tsv&b c#d?e=f", "tsv-cl\xC3\xA9-%41"}) {
        SCOPED_TRACE(key);
        core::LogCapture log;
        TestRuntime runtime{2};
        auto window = std::make_shared<RecordingWindow>();
        relay_sim::ServerOptions options;
        options.api_key = key;
        options.routes["/api/ws/l2"] = [](Session& session) -> awaitable<void> {
            co_await session.next_text(5s);
            co_await session.wait_closed();
        };
        auto relay = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(relay) << relay.error();
        StartupValues values;
        values.settings.remote = (*relay)->url("/api/ws/l2");
        values.settings.api_key = key;
        const AppHandle app{runtime.executor(), window};
        const auto state = setup_app(app, values);
        runtime.run([&]() -> awaitable<void> { co_await start_stream(app, state, "ABAT"); }());

        // Accepted: a key the relay did not recognise would be refused with 401.
        ASSERT_TRUE(eventually([&] { return log.contains("L2 WS connected, subscribed to ABAT"); }));
        std::string encoded;
        protocol::append_percent_encoded(encoded, key);
        EXPECT_EQ((*relay)->transcript().connections().at(0).target, "/api/ws/l2?api_key=" + encoded);
        runtime.run([&]() -> awaitable<void> { co_await tear_down_stream(app, state); }());
        for (const std::string& line : log.lines()) {
            EXPECT_EQ(line.find(key), std::string::npos) << line;
            EXPECT_EQ(line.find(encoded), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace tessival::app
