#include "tessival/relay_sim/server.hpp"

#include <gtest/gtest.h>

#include "tessival/relay_sim/test_certificate.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {
namespace {

using namespace std::chrono_literals;
using testing::ServerFrame;
using testing::ServerFrameKind;
using testing::TestClient;
using Awaitable = boost::asio::awaitable<void>;

std::unique_ptr<Server> start_server(ServerOptions options) {
    auto server = Server::start(std::move(options));
    if (!server) ADD_FAILURE() << server.error();
    return server ? std::move(server.value()) : nullptr;
}

Handler close_at_once() {
    return [](Session& session) -> Awaitable { co_await session.close(); };
}

struct UpgradeCase {
    const char* target;
    unsigned status;
};

class UpgradeWithApiKey : public ::testing::TestWithParam<UpgradeCase> {};

TEST_P(UpgradeWithApiKey, GetsTheStatusARelayWouldAnswer) {
    ServerOptions options;
    options.api_key = "s3cret";
    options.routes["/api/ws/l2"] = close_at_once();
    options.routes["/api/ws/luld"] = close_at_once();
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);

    EXPECT_EQ(testing::upgrade_status(server->port(), GetParam().target), GetParam().status);
    ASSERT_TRUE(server->transcript().wait_until([](const auto& records) { return records.size() == 1 && records[0].ended; }, 5s));
    const auto record = server->transcript().connections().at(0);
    EXPECT_EQ(record.target, GetParam().target);
    EXPECT_EQ(record.http_status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(Targets, UpgradeWithApiKey,
                         ::testing::Values(UpgradeCase{"/api/ws/l2?api_key=s3cret", 101},
                                           UpgradeCase{"/api/ws/luld?api_key=s3cret", 101},
                                           UpgradeCase{"/api/ws/l2?depth=20&api_key=s3cret", 101},
                                           UpgradeCase{"/api/ws/l2", 401},
                                           UpgradeCase{"/api/ws/l2?api_key=wrong", 401},
                                           UpgradeCase{"/api/ws/l2?api_key=s3cret2", 401},
                                           UpgradeCase{"/api/ws/l2?xapi_key=s3cret", 401},
                                           UpgradeCase{"/api/ws/other?api_key=s3cret", 404},
                                           UpgradeCase{"/api/ws/l2/?api_key=s3cret", 404},
                                           UpgradeCase{"/", 404}));

TEST(Server, RefusesEveryUpgradeWithTheChosenStatus) {
    ServerOptions options;
    options.refuse_status = 503;
    options.routes["/api/ws/l2"] = close_at_once();
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    EXPECT_EQ(testing::upgrade_status(server->port(), "/api/ws/l2"), 503U);
    EXPECT_EQ(testing::upgrade_status(server->port(), "/api/ws/nowhere"), 404U);
    EXPECT_EQ(server->transcript().connection_count(), 2U);
}

TEST(Server, ListensOnLoopbackOnly) {
    ServerOptions options;
    options.host = "0.0.0.0";
    const auto server = Server::start(std::move(options));
    ASSERT_FALSE(server);
    EXPECT_EQ(server.error(), "not a loopback address: 0.0.0.0");
}

TEST(Session, RecordsTextsAndPongFramesAndTimesOut) {
    ServerOptions options;
    options.routes["/api/ws/l2"] = [](Session& session) -> Awaitable {
        // A text, a ping, then a wait that times out, then a second text.
        const auto first = co_await session.next_text(5s);
        (void)co_await session.send_ping("abc");
        const auto nothing = co_await session.next_text(50ms);
        (void)co_await session.send_text(nothing ? "unexpected" : "timed out");
        const auto second = co_await session.next_text(5s);
        (void)co_await session.send_text(session.target() + " " + first.value_or("?") + " " + second.value_or("?"));
        co_await session.close(1000, "bye");
    };
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);

    auto client = TestClient::connect(testing::plain(server->port(), "/api/ws/l2?x=1"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text("first"));
    EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Ping, "abc", 0}));
    EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Text, "timed out", 0}));
    ASSERT_TRUE(client->send_text("second"));
    EXPECT_EQ(client->read_to_end(), (std::vector<ServerFrame>{{ServerFrameKind::Text, "/api/ws/l2?x=1 first second", 0},
                                                               {ServerFrameKind::Close, "bye", 1000}}));

    ASSERT_TRUE(server->transcript().wait_until([](const auto& records) { return records.size() == 1 && records[0].ended; }, 5s));
    const auto frames = server->transcript().connections().at(0).frames;
    ASSERT_EQ(frames.size(), 4U) << (frames.empty() ? "" : frames.back().payload);
    EXPECT_EQ(frames[0], (ClientFrame{ClientFrameKind::Text, "first", 0}));
    EXPECT_EQ(frames[1], (ClientFrame{ClientFrameKind::Pong, "abc", 0}));
    EXPECT_EQ(frames[2], (ClientFrame{ClientFrameKind::Text, "second", 0}));
    EXPECT_EQ(frames[3].kind, ClientFrameKind::Close);
}

Handler send_ten_texts() {
    return [](Session& session) -> Awaitable {
        for (int i = 0; i < 10; ++i) {
            const bool sent = co_await session.send_text(std::to_string(i));
            if (!sent) break;
        }
        co_await session.wait_closed();
    };
}

TEST(SessionFaults, CloseAfterFramesEndsTheConnectionTheChosenWay) {
    for (const auto style : {CloseStyle::Handshake, CloseStyle::Drop}) {
        ServerOptions options;
        options.faults.close_after_frames = 3;
        options.faults.close_style = style;
        options.routes["/api/ws/l2"] = send_ten_texts();
        const auto server = start_server(std::move(options));
        ASSERT_TRUE(server);
        auto client = TestClient::connect(testing::plain(server->port()));
        ASSERT_TRUE(client);
        const auto frames = client->read_to_end();
        ASSERT_EQ(frames.size(), 4U);
        EXPECT_EQ(frames[2], (ServerFrame{ServerFrameKind::Text, "2", 0}));
        if (style == CloseStyle::Handshake) {
            EXPECT_EQ(frames[3], (ServerFrame{ServerFrameKind::Close, "simulated fault", 1001}));
        } else {
            EXPECT_EQ(frames[3].kind, ServerFrameKind::Ended);
        }
    }
}

TEST(SessionFaults, CloseAfterADelay) {
    ServerOptions options;
    options.faults.close_after = 50ms;
    options.routes["/api/ws/l2"] = [](Session& session) -> Awaitable { co_await session.wait_closed(); };
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    EXPECT_EQ(client->read_to_end(), (std::vector<ServerFrame>{{ServerFrameKind::Close, "simulated fault", 1001}}));
}

TEST(Server, StoppingDropsTheConnections) {
    ServerOptions options;
    options.routes["/api/ws/l2"] = [](Session& session) -> Awaitable { co_await session.wait_closed(); };
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    server->stop();
    const auto frames = client->read_to_end();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames[0].kind, ServerFrameKind::Ended);
}

TEST(Server, ServesTlsWithTheGivenCertificate) {
    const auto certificate = make_test_certificate();
    ASSERT_TRUE(certificate) << certificate.error();
    ServerOptions options;
    options.tls = TlsConfig{certificate->certificate_pem, certificate->private_key_pem};
    options.routes["/api/ws/l2"] = [](Session& session) -> Awaitable {
        const auto text = co_await session.next_text(5s);
        (void)co_await session.send_text("secure " + text.value_or("?"));
        co_await session.close();
    };
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    EXPECT_EQ(server->url("/api/ws/l2"), "wss://127.0.0.1:" + std::to_string(server->port()) + "/api/ws/l2");

    // A client that trusts the certificate talks; one that trusts another fails the handshake.
    auto client = TestClient::connect({server->port(), "/api/ws/l2", certificate->certificate_pem, 5s});
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text("hello"));
    EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Text, "secure hello", 0}));

    const auto stranger = make_test_certificate();
    ASSERT_TRUE(stranger);
    TestClient::Refused refused;
    EXPECT_FALSE(TestClient::connect({server->port(), "/api/ws/l2", stranger->certificate_pem, 5s}, &refused));
    EXPECT_EQ(refused.http_status, 0U);
}

}  // namespace
}  // namespace tessival::relay_sim
