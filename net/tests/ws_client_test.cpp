// The relay client against a real WebSocket server on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/relay_client.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/async/task.hpp"
#include "tessival/net/ws_client.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/relay_sim/test_certificate.hpp"

namespace tessival::net {

using core::ContractInfo;
using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;
using core::LogCapture;
using core::RtVolumeUpdate;
using core::TradeUpdate;
namespace {

using namespace std::chrono_literals;
using relay_sim::ClientFrame;
using relay_sim::ClientFrameKind;
using relay_sim::ConnectionRecord;
using relay_sim::Session;

// The tests put this in the query string of relay URLs, and WsClient::TearDown searches each
// captured log line for it. The text is distinctive, so a match can only come from the URL.
constexpr std::string_view kSecretKey = "K3Y-that-must-never-be-logged";

using async::testing::eventually;

// A relay client on its own runtime, subscribing to `symbol`.
struct RunningClient : testing::RunningRelayClient {
    // Both strings are taken by value and moved on to the base, so a test can pass temporaries
    // such as a freshly built URL.
    RunningClient(std::string url, std::string symbol)
        : RunningRelayClient(std::move(url), testing::RelayClientOptions{.symbol = std::move(symbol)}) {}
};

std::unique_ptr<relay_sim::Server> start_server(relay_sim::Handler handler, relay_sim::ServerOptions options = {}) {
    // Only the handler for this path is set here. Whatever else the caller put in options, such as
    // the host and TLS identity chosen by tls_server, goes through unchanged.
    options.routes["/api/ws/l2"] = std::move(handler);
    auto server = relay_sim::Server::start(std::move(options));
    // The streamed error() is evaluated only when the expectation fails, so it is not touched
    // after a successful start.
    EXPECT_TRUE(server.has_value()) << server.error();
    return std::move(*server);
}

// Returns a copy of the frames received on the given connection, counted from 0 in the order of
// the transcript. An index with no connection yet gives an empty vector, so tests can poll for a
// later connection without checking the count first.
std::vector<ClientFrame> frames_of(const relay_sim::Server& server, std::size_t connection) {
    const auto connections = server.transcript().connections();
    return connection < connections.size() ? connections[connection].frames : std::vector<ClientFrame>{};
}

// A port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port() {
    boost::asio::io_context context;
    // Binding to port 0 makes the system pick a free port. The acceptor is destroyed on return,
    // which closes the socket and leaves the number without a listener.
    boost::asio::ip::tcp::acceptor acceptor(context, {boost::asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
}

// Every test's log lines are checked for the API key.
class WsClient : public ::testing::Test {
protected:
    // Runs after the test body, when the client and server declared there have been destroyed, so
    // lines logged during their shutdown are checked too. A derived fixture that overrides this
    // must call it, or its tests lose the key check.
    void TearDown() override {
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
    }
    LogCapture log;
};

TEST_F(WsClient, SubscribesThenAnswersPingMessagesAndPingFrames) {
    auto server = start_server([](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);  // the subscribe request
        co_await session.send_text(R"({"type":"Ping"})");
        co_await session.send_ping("p-123");
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2?api_key=" + std::string(kSecretKey)), "AB\"AT");

    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return !records.empty() && records[0].frames.size() >= 3; },
        10s));
    const auto frames = frames_of(*server, 0);
    EXPECT_EQ(frames[0], (ClientFrame{ClientFrameKind::Text, R"({"action":"subscribe","symbol":"AB\"AT"})", 0}));
    EXPECT_NE(std::find(frames.begin(), frames.end(), ClientFrame{ClientFrameKind::Text, R"({"action":"pong"})", 0}),
              frames.end());
    EXPECT_NE(std::find(frames.begin(), frames.end(), ClientFrame{ClientFrameKind::Pong, "p-123", 0}), frames.end());
    EXPECT_EQ(server->transcript().connections()[0].target, "/api/ws/l2?api_key=" + std::string(kSecretKey));
    EXPECT_TRUE(
        eventually([&] { return log.contains("INFO tessival::ws_client: L2 WS connected, subscribed to AB\"AT"); }));
}

// A host name goes through the system's lookup (the hosts file answers
// localhost, so no name server is asked) and the addresses are tried in turn.
TEST_F(WsClient, LooksAHostNameUpAndConnectsToAnAddressThatAccepts) {
    auto server = start_server([](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        co_await session.wait_closed();
    });
    const std::string url = server->url("/api/ws/l2");
    const std::string by_name = "ws://localhost" + url.substr(url.find(':', 5));
    RunningClient client(by_name, "ABAT");
    EXPECT_TRUE(
        eventually([&] { return log.contains("INFO tessival::ws_client: L2 WS connected, subscribed to ABAT"); }));
    // The client logs once the request is written; the relay records it when it has read it.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return !records.empty() && !records[0].frames.empty(); },
        10s));
    EXPECT_EQ(frames_of(*server, 0).at(0).payload, R"({"action":"subscribe","symbol":"ABAT"})");
}

TEST_F(WsClient, DeliversRecordsInOrderAndSkipsWhatIsNotData) {
    auto server = start_server([](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"Status","message":"subscribed"})");
        co_await session.send_text(
            R"({"type":"contract_info","long_name":"Abat Inc","industry":"Tech","category":"EV"})");
        co_await session.send_text(
            R"({"type":"snapshot","bids":[{"position":0,"price":4.1,"size":300,"exchange":"ISLD"},)"
            R"({"position":1,"price":4.0,"size":100}],"asks":[{"position":0,"price":4.2,"size":200}]})");
        co_await session.send_binary("binary");
        co_await session.send_text("not json");
        co_await session.send_text(
            R"({"type":"depth","position":1,"operation":1,"side":"ask","price":4.3,"size":"x"})");
        co_await session.send_text(R"({"type":"mystery"})");
        co_await session.send_text(
            R"({"type":"depth","position":1,"operation":0,"side":"ask","price":4.3,"size":500})");
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.5","price":4.15,"size":100,"exchange":"ARCA"})");
        co_await session.send_text(R"({"type":"rt_volume","total_volume":1200,"vwap":4.02})");
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2"), "ABAT");

    const auto depth = client.drain(client.depth, 4);
    ASSERT_EQ(depth.size(), 4u);
    EXPECT_EQ(depth[0], (DepthUpdate{0, DepthOperation::Insert, DepthSide::Bid, true, 4.1, 300, "ISLD"}));
    EXPECT_EQ(depth[1], (DepthUpdate{1, DepthOperation::Insert, DepthSide::Bid, true, 4.0, 100, ""}));
    EXPECT_EQ(depth[2], (DepthUpdate{0, DepthOperation::Insert, DepthSide::Ask, true, 4.2, 200, ""}));
    EXPECT_EQ(depth[3], (DepthUpdate{1, DepthOperation::Insert, DepthSide::Ask, false, 4.3, 500, ""}));
    EXPECT_EQ(client.drain(client.trades, 1), (std::vector<TradeUpdate>{{"09:30:00.5", 4.15, 100, "ARCA"}}));
    EXPECT_EQ(client.drain(client.volume, 1), (std::vector<RtVolumeUpdate>{{1200.0, 4.02}}));
    EXPECT_EQ(client.drain(client.info, 1),
              (std::vector<std::optional<ContractInfo>>{ContractInfo{"Abat Inc", "Tech", "EV"}}));
    EXPECT_EQ(server->transcript().connection_count(), 1u);  // nothing above ended the connection
}

TEST_F(WsClient, ReconnectsAndResubscribesFiveSecondsAfterTheRelayCloses) {
    using Clock = std::chrono::steady_clock;
    std::atomic<int> handled{0};
    std::atomic<Clock::rep> close_started{0};
    std::atomic<Clock::rep> second_subscribe{0};
    auto server = start_server([&](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        if (handled++ == 0) {
            close_started = Clock::now().time_since_epoch().count();
            co_await session.close();
        } else {
            second_subscribe = Clock::now().time_since_epoch().count();
        }
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2"), "ABAT");

    ASSERT_TRUE(eventually(
        [&] { return log.contains("INFO tessival::ws_client: L2 WS disconnected, reconnecting in 5s..."); }));
    ASSERT_TRUE(eventually([&] { return frames_of(*server, 1).size() >= 1; }, 60s));
    // Never before the pause, measured where the relay saw it; how long
    // after it depends on the machine.
    ASSERT_TRUE(eventually([&] { return second_subscribe.load() != 0; }));
    EXPECT_GE(Clock::duration(second_subscribe.load() - close_started.load()), 5s);
    EXPECT_EQ(frames_of(*server, 1)[0].payload, R"({"action":"subscribe","symbol":"ABAT"})");
    EXPECT_FALSE(client.depth->try_receive());  // nothing marks the gap
    EXPECT_FALSE(client.task->finished());
}

TEST_F(WsClient, UnreachableRelayIsRetriedWithTheKeyMasked) {
    const std::string url =
        "ws://127.0.0.1:" + std::to_string(closed_port()) + "/api/ws/l2?api_key=" + std::string(kSecretKey);
    RunningClient client(url, "ABAT");

    const std::string masked = "L2 WS connect failed (ws://127.0.0.1:";
    const auto warnings = [&] {
        int count = 0;
        for (const auto& line : log.lines()) {
            if (line.find(" WARN tessival::ws_client: " + masked) != std::string::npos) {
                EXPECT_NE(line.find("/api/ws/l2?api_key=***): "), std::string::npos) << line;
                ++count;
            }
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return warnings() == 1; }));
    // The pause is logged right after the warning, by the client's own thread.
    EXPECT_TRUE(eventually(
        [&] { return log.contains("INFO tessival::ws_client: L2 WS disconnected, reconnecting in 5s..."); }));
    ASSERT_TRUE(eventually([&] { return warnings() == 2; }, 8s));
    EXPECT_FALSE(client.task->finished());
}

TEST_F(WsClient, EndsOnlyWhenAConsumerOfDepthTradesOrVolumeIsGone) {
    std::atomic<bool> send_trade{false};
    auto server = start_server([&](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"contract_info","long_name":"A","industry":"B","category":"C"})");
        co_await session.send_text(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1})");
        // Waits for the test's flag however long it takes; 10 ms is only the step at which it is looked at.
        while (!send_trade) co_await session.sleep_for(10ms);
        co_await session.send_text(R"({"type":"trade","time":"t","price":1,"size":1})");
        co_await session.send_text(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":2})");
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2"), "ABAT");
    client.info.reset();    // contract details are then discarded
    // Dropping the receiver is not noticed at once; the client finds out when it has a trade to
    // deliver.
    client.trades.reset();  // ends the client at the next trade

    // The contract details were sent before this depth record, so its arrival shows that the
    // client got past them with no one receiving info.
    ASSERT_EQ(client.drain(client.depth, 1).size(), 1u);
    // Time for a wrongly ending client to end: a busy machine can only hide
    // that fault, never fail a client that keeps going.
    std::this_thread::sleep_for(200ms);
    EXPECT_FALSE(client.task->finished());

    send_trade = true;
    EXPECT_TRUE(eventually([&] { return client.task->finished(); }));
    EXPECT_TRUE(client.drain(client.depth, 1, 500ms).empty());  // the depth record after the trade never came
    EXPECT_TRUE(client.depth->ended());
    // A single connection that has ended shows that the client closed its side and did not go on
    // to reconnect.
    EXPECT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 1 && records[0].ended; }, 5s));
}

// A burst of prints, each followed by the day's figures as the relay sends
// them, with a depth change now and then: every record comes whole and in
// order on its own queue, though the figures are handed over in batches
// far larger than their queue holds.
TEST_F(WsClient, HandsABurstOfPrintsAndTheirVolumeFiguresOverWholeAndInOrder) {
    constexpr int kPrints = 1500;
    auto server = start_server([&](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        for (int i = 0; i < kPrints; ++i) {
            if (i % 10 == 0) {
                co_await session.send_text(
                    R"({"type":"depth","position":0,"operation":1,"side":"bid","price":1,"size":)" +
                    std::to_string(i + 1) + "}");
            }
            co_await session.send_text(R"({"type":"trade","time":"t","price":1,"size":)" + std::to_string(i + 1) + "}");
            co_await session.send_text(R"({"type":"rt_volume","total_volume":)" + std::to_string(i + 1) +
                                       R"(,"vwap":1.5})");
        }
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2"), "ABAT");

    std::vector<TradeUpdate> trades;
    std::vector<RtVolumeUpdate> volumes;
    std::vector<DepthUpdate> depth;
    // Taken in turns, so that no queue stays full and holds the client up.
    EXPECT_TRUE(eventually([&] {
        for (auto& t : client.drain(client.trades, 0, 0ms)) trades.push_back(t);
        for (auto& v : client.drain(client.volume, 0, 0ms)) volumes.push_back(v);
        for (auto& d : client.drain(client.depth, 0, 0ms)) depth.push_back(d);
        return trades.size() >= kPrints && volumes.size() >= kPrints && depth.size() >= kPrints / 10;
    }));
    ASSERT_EQ(trades.size(), static_cast<std::size_t>(kPrints));
    ASSERT_EQ(volumes.size(), static_cast<std::size_t>(kPrints));
    ASSERT_EQ(depth.size(), static_cast<std::size_t>(kPrints / 10));
    for (std::size_t i = 0; i < trades.size(); ++i) {
        EXPECT_EQ(trades[i].size, static_cast<std::int64_t>(i) + 1) << i;
        EXPECT_EQ(volumes[i], (RtVolumeUpdate{static_cast<double>(i + 1), 1.5})) << i;
    }
    for (std::size_t i = 0; i < depth.size(); ++i) EXPECT_EQ(depth[i].size, 10 * static_cast<std::int64_t>(i) + 1) << i;
}

// The figures are gathered like prints: a client whose volume consumer is
// gone ends at the next figure it would hand over, and nothing after it goes on.
TEST_F(WsClient, EndsAtTheNextVolumeFigureOnceItsConsumerIsGone) {
    std::atomic<bool> send_figure{false};
    auto server = start_server([&](Session& session) -> async::testing::awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1})");
        // Waits for the test's flag however long it takes; 10 ms is only the step at which it is looked at.
        while (!send_figure) co_await session.sleep_for(10ms);
        co_await session.send_text(R"({"type":"rt_volume","total_volume":5,"vwap":1})");
        co_await session.send_text(R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":2})");
        co_await session.wait_closed();
    });
    RunningClient client(server->url("/api/ws/l2"), "ABAT");
    client.volume.reset();

    ASSERT_EQ(client.drain(client.depth, 1).size(), 1u);
    EXPECT_FALSE(client.task->finished());

    send_figure = true;
    EXPECT_TRUE(eventually([&] { return client.task->finished(); }));
    EXPECT_TRUE(client.depth->ended());
    EXPECT_TRUE(client.drain(client.depth, 1, 0ms).empty());  // the depth record after the figure never came
}

// wss: the server's certificate must be trusted and name the host.
class WsClientTls : public WsClient {
protected:
    // Makes two separate identities but writes only the first to the CA file. SSL_CERT_FILE is
    // where OpenSSL looks for its default trusted certificates, so it has to be set before a test
    // creates its client.
    void SetUp() override {
        auto trusted = relay_sim::make_test_certificate();
        auto untrusted = relay_sim::make_test_certificate();
        ASSERT_TRUE(trusted && untrusted);
        trusted_ = *trusted;
        untrusted_ = *untrusted;
        // The process id keeps test processes running at the same time from overwriting or
        // removing each other's file.
        ca_file_ = std::filesystem::temp_directory_path() / ("tessival-ca-" + std::to_string(::getpid()) + ".pem");
        // The unnamed stream is closed at the end of this statement, so the certificate is fully
        // on disk before any client reads it.
        std::ofstream(ca_file_) << trusted_.certificate_pem;
        ::setenv("SSL_CERT_FILE", ca_file_.c_str(), 1);
    }
    void TearDown() override {
        std::filesystem::remove(ca_file_);
        WsClient::TearDown();
    }

    std::unique_ptr<relay_sim::Server> tls_server(const relay_sim::TestCertificate& identity, std::string host) {
        relay_sim::ServerOptions options;
        options.host = std::move(host);
        options.tls = relay_sim::TlsConfig{identity.certificate_pem, identity.private_key_pem};
        return start_server(
            [](Session& session) -> async::testing::awaitable<void> {
                co_await session.next_text(5s);
                co_await session.send_text(
                    R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1,"size":1})");
                co_await session.wait_closed();
            },
            std::move(options));
    }

    relay_sim::TestCertificate trusted_;
    relay_sim::TestCertificate untrusted_;
    std::filesystem::path ca_file_;
};

TEST_F(WsClientTls, TrustedCertificateConnects) {
    auto server = tls_server(trusted_, "127.0.0.1");
    RunningClient client(server->url("/api/ws/l2"), "ABAT");
    EXPECT_EQ(client.drain(client.depth, 1).size(), 1u);
    // No wait is needed: the relay had to read this request before it sent the depth record
    // drained above.
    EXPECT_EQ(frames_of(*server, 0).at(0).payload, R"({"action":"subscribe","symbol":"ABAT"})");
}

TEST_F(WsClientTls, UntrustedOrWrongHostCertificateIsRefusedAndRetried) {
    struct Case {
        const char* name;
        const relay_sim::TestCertificate* identity;
        const char* host;
    };
    for (const Case& c : {Case{"untrusted", &untrusted_, "127.0.0.1"}, Case{"wrong host", &trusted_, "127.0.0.2"}}) {
        SCOPED_TRACE(c.name);
        // A new capture for each case, so the first case's lines cannot satisfy the second case's
        // waits.
        LogCapture case_log;
        auto server = tls_server(*c.identity, c.host);
        RunningClient client(server->url("/api/ws/l2"), "ABAT");
        ASSERT_TRUE(eventually([&] { return case_log.contains("L2 WS connect failed (wss://"); }));
        EXPECT_TRUE(case_log.contains("TLS error: "));
        EXPECT_TRUE(eventually([&] { return case_log.contains("L2 WS disconnected, reconnecting in 5s..."); }));
        // A refused certificate must stop the client before it subscribes, so the relay never gets
        // to send its record.
        EXPECT_TRUE(client.drain(client.depth, 1, 500ms).empty());
        EXPECT_FALSE(client.task->finished());
    }
}

}  // namespace
}  // namespace tessival::net
