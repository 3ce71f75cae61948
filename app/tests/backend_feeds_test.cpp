// The back end's feeds: health through silence, death and reconnection, the
// relay client's life across disconnects, LULD stops, quiet and hanging links.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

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
    const auto followed_journey = [&] {
        const auto states = health_states();
        if (states.empty() || states.front() != "connecting") return false;
        auto next = journey.begin();
        for (const std::string& state_name : states) {
            if (next != journey.end() && state_name == *next) ++next;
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
    // Nothing follows the stream's end.
    const std::size_t events = window->events().size();
    look_for_anything_more();
    EXPECT_EQ(window->events().size(), events);
}

TEST_F(Backend, DisconnectAndANewConnectEndTheRelayClientOnAQuietRelayAndOnOneThatIsDown) {
    start(relay_opening_with({}));
    state->feed_timing = kQuickFeed;

    // A quiet relay: each connect closes the last stream's connection.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(call("connect", {{"symbol", "BBB"}, {"depth", 10}}));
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
    const int after_disconnect = attempts[0];
    set_remote(second.url("ws", "/api/ws/l2"));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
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
        auto settings = co_await state->settings.lock();
        settings->luld_ws_url = "ws://luld.invalid:30083/api/ws/luld";
    }());

    // Switching LULD off, and disconnecting, each stop a task stuck in a
    // lookup that never returns: returning at all is returning at once.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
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

TEST_F(Backend, AQuietLinkThatAnswersItsPingsStaysLive) {
    // A relay with one book change, then nothing; it answers each ping 300 ms late.
    std::atomic<int> pings{0};
    testing::RawServer relay([&pings](testing::tcp::socket socket, std::size_t) -> awaitable<void> {
        boost::beast::websocket::stream<testing::tcp::socket> ws(std::move(socket));
        if (!co_await testing::accept_and_read_first_message(ws)) co_return;
        auto& raw = ws.next_layer();
        const std::string book = depth_frame(0, 0, "bid", 4.0, 100);
        co_await testing::write_raw(raw, testing::server_frame(0x81, book));
        for (;;) {
            const auto [first_byte, payload] = co_await testing::read_client_frame(raw);
            if (first_byte == 0) co_return;
            if ((first_byte & 0x0F) != 0x9) continue;
            boost::asio::steady_timer late(raw.get_executor(), 300ms);
            co_await late.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
            if (!co_await testing::write_raw(raw, std::string_view("\x8A\x00", 2))) co_return;
            ++pings;
        }
    });
    start(relay_opening_with({}));
    set_remote(relay.url("ws", "/api/ws/l2"));
    state->feed_timing = net::FeedTiming{.retry_pause = 50ms, .ping_after = 200ms, .dead_after = 10s, .pong_wait = 2s};
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    ASSERT_TRUE(eventually([&] { return pings >= 5; }, kSlowBuildDeadline));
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
        for (int i = 0; i < 4; ++i) {
            if (!co_await testing::write_raw(raw, testing::server_frame(0x81, R"({"type":"Ping"})"))) co_return;
            if ((co_await testing::read_client_frame(raw)).first == 0) co_return;
        }
        children->start_sleeper();
        boost::asio::steady_timer hung(raw.get_executor(), std::chrono::hours(1));
        co_await hung.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    });
    start(relay_opening_with({}));
    set_remote(relay.url("ws", "/api/ws/l2"));
    state->feed_timing =
        net::FeedTiming{.retry_pause = 20ms, .ping_after = 200ms, .dead_after = 600ms, .pong_wait = 200ms};
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    const auto deaths = [&] {
        const auto lines = log.lines();
        return std::count_if(lines.begin(), lines.end(),
                             [](const std::string& line) { return line.find("L2 WS link dead") != std::string::npos; });
    };
    ASSERT_TRUE(eventually([&] { return deaths() >= 20; }, kSlowBuildDeadline)) << deaths() << " links declared dead";
    EXPECT_TRUE(eventually([&] { return established_to(relay.port()) <= 1; }))
        << established_to(relay.port()) << " connections open";
    EXPECT_GE(children->count(), 19u);
    stop_stream();
}

}  // namespace
}  // namespace tessival::app::backend_test
