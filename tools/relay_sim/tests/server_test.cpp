/*
 * Starts the simulator's server with various options and checks what real clients see: upgrade
 * statuses, session reads and writes, injected faults, shutdown and TLS. Most tests fill a
 * ServerOptions, set a coroutine as the route's handler, start the server and compare the frames a
 * TestClient reads. The server runs concurrently with the test, so tests that look into a
 * connection's record first wait on the transcript for the state they need, such as ended or
 * stalled.
 */
#include "tessival/relay_sim/server.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "tessival/relay_sim/test_certificate.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {
namespace {

using namespace std::chrono_literals;
using testing::ServerFrame;
using testing::ServerFrameKind;
using testing::TestClient;
using Awaitable = boost::asio::awaitable<void>;

// Records a failed start as a test failure and returns null, since ASSERT macros can't be used in
// a function that returns a value. Each caller has to assert the pointer before using it.
std::unique_ptr<Server> start_server(ServerOptions options) {
    auto server = Server::start(std::move(options));
    if (!server) ADD_FAILURE() << server.error();
    return server ? std::move(server.value()) : nullptr;
}

// Enough for tests that look only at the upgrade: the session ends as soon as it has begun.
Handler close_at_once() {
    return [](Session& session) -> Awaitable { co_await session.close(); };
}

struct UpgradeCase {
    const char* target;
    unsigned status;
};

class UpgradeWithApiKey : public ::testing::TestWithParam<UpgradeCase> {};

// Checks each status twice, as the client received it and as the transcript recorded it. A refused
// request gets a record too, and that record is marked as ended like the others.
TEST_P(UpgradeWithApiKey, GetsTheStatusARelayWouldAnswer) {
    ServerOptions options;
    options.api_key = "s3cret";
    options.routes["/api/ws/l2"] = close_at_once();
    options.routes["/api/ws/luld"] = close_at_once();
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);

    EXPECT_EQ(testing::upgrade_status(server->port(), GetParam().target), GetParam().status);
    ASSERT_TRUE(server->transcript().wait_until(
        [](const auto& records) { return records.size() == 1 && records[0].ended; }, 5s));
    const auto record = server->transcript().connections().at(0);
    EXPECT_EQ(record.target, GetParam().target);
    EXPECT_EQ(record.http_status, GetParam().status);
}

// The key may follow other parameters and is percent-decoded: %72 is the letter r, so s3c%72et
// matches, while the cut-off escape %2 doesn't. The parameter name must match in full, so xapi_key
// is no key. Paths are compared exactly, which makes the trailing slash a different, unknown
// route. The bare "/" has no key and still gets 404, not 401, so an unknown path takes precedence
// over a missing key.
INSTANTIATE_TEST_SUITE_P(
    Targets, UpgradeWithApiKey,
    ::testing::Values(UpgradeCase{"/api/ws/l2?api_key=s3cret", 101}, UpgradeCase{"/api/ws/luld?api_key=s3cret", 101},
                      UpgradeCase{"/api/ws/l2?depth=20&api_key=s3cret", 101},
                      UpgradeCase{"/api/ws/l2?api_key=s3c%72et", 101}, UpgradeCase{"/api/ws/l2?api_key=s3c%2", 401},
                      UpgradeCase{"/api/ws/l2", 401}, UpgradeCase{"/api/ws/l2?api_key=wrong", 401},
                      UpgradeCase{"/api/ws/l2?api_key=s3cret2", 401}, UpgradeCase{"/api/ws/l2?xapi_key=s3cret", 401},
                      UpgradeCase{"/api/ws/other?api_key=s3cret", 404}, UpgradeCase{"/api/ws/l2/?api_key=s3cret", 404},
                      UpgradeCase{"/", 404}));

// The chosen status applies to routes that exist, while an unknown path keeps its 404. Both
// refused requests count as connections in the transcript.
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
        // The client sends its second text only after it has read the answer to this wait, so no
        // text can arrive within the 50 ms. The pong for "abc" may arrive meanwhile, but it must
        // not count as a text.
        const auto nothing = co_await session.next_text(50ms);
        (void)co_await session.send_text(nothing ? "unexpected" : "timed out");
        // The reply joins the target and both texts, so one frame shows that the query string was
        // kept and that neither text was lost around the timeout.
        const auto second = co_await session.next_text(5s);
        (void)co_await session.send_text(session.target() + " " + first.value_or("?") + " " + second.value_or("?"));
        co_await session.close(1000, "bye");
    };
    const auto server = start_server(std::move(options));
    ASSERT_TRUE(server);

    auto client = TestClient::connect(testing::plain(server->port(), "/api/ws/l2?x=1"));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text("first"));
    // This one read lasts until the "timed out" text completes it. The ping met on the way was
    // queued first, so it is returned here, and the next call takes the text from the queue
    // without reading.
    EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Ping, "abc", 0}));
    EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Text, "timed out", 0}));
    ASSERT_TRUE(client->send_text("second"));
    EXPECT_EQ(client->read_to_end(),
              (std::vector<ServerFrame>{{ServerFrameKind::Text, "/api/ws/l2?x=1 first second", 0},
                                        {ServerFrameKind::Close, "bye", 1000}}));

    ASSERT_TRUE(server->transcript().wait_until(
        [](const auto& records) { return records.size() == 1 && records[0].ended; }, 5s));
    const auto frames = server->transcript().connections().at(0).frames;
    // On a mismatch the last frame's payload is printed, with a guard for an empty list.
    ASSERT_EQ(frames.size(), 4U) << (frames.empty() ? "" : frames.back().payload);
    EXPECT_EQ(frames[0], (ClientFrame{ClientFrameKind::Text, "first", 0}));
    EXPECT_EQ(frames[1], (ClientFrame{ClientFrameKind::Pong, "abc", 0}));
    EXPECT_EQ(frames[2], (ClientFrame{ClientFrameKind::Text, "second", 0}));
    // The client's half of the closing handshake, which Beast sends by itself while reading.
    EXPECT_EQ(frames[3].kind, ClientFrameKind::Close);
}

// Offers more texts than the fault lets through and stops at the first failed send. It then waits
// and never closes the session itself, so the way the connection ends comes from the fault.
Handler send_ten_texts() {
    return [](Session& session) -> Awaitable {
        for (int i = 0; i < 10; ++i) {
            const bool sent = co_await session.send_text(std::to_string(i));
            if (!sent) break;
        }
        co_await session.wait_closed();
    };
}

// With a limit of 3, the texts "0", "1" and "2" arrive and the fourth entry is the ending. A
// handshake gives a close frame with code 1001 and a reason, while a drop gives Ended with no
// close frame.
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

// The handler sends nothing and only waits, so the 50 ms timer is what ends the connection, long
// before the client's own five-second timeout.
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

// Texts "0", "1", ... a few ms apart with a ping frame now and then, until
// a send fails; `sent` counts the texts that went out.
Handler stream_texts(std::shared_ptr<std::atomic<int>> sent) {
    // A coroutine lambda reaches its captures through the lambda object, so the stored handler
    // must outlive the sessions running it. The counter is shared so that the test can read it
    // while the handler runs.
    return [sent](Session& session) -> Awaitable {
        for (int i = 0;; ++i) {
            const bool text_sent = co_await session.send_text(std::to_string(i));
            if (!text_sent) break;
            // Stored only after a successful send, so the counter never includes a text that
            // failed.
            sent->store(i + 1);
            // True for i = 9, 19, 29 and so on, which puts a ping after every tenth text.
            if (i % 10 == 9) {
                const bool pinged = co_await session.send_ping("keep-alive");
                if (!pinged) break;
            }
            // Pacing of the relay's stream, not a wait for anything: the
            // test waits for conditions on what was sent.
            co_await session.sleep_for(2ms);
        }
    };
}

// Wait condition for the transcript. It has to accept an empty list, because the wait may begin
// before the connection is recorded.
bool first_stalled(const std::vector<ConnectionRecord>& records) { return !records.empty() && records[0].stalled; }

TEST(SessionFaults, StallSendsAndReadsNothingMoreAndKeepsTheConnectionOpen) {
    const auto certificate = make_test_certificate();
    ASSERT_TRUE(certificate) << certificate.error();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "wss" : "ws");
        auto sent = std::make_shared<std::atomic<int>>(0);
        ServerOptions options;
        if (tls) options.tls = TlsConfig{certificate->certificate_pem, certificate->private_key_pem};
        // The stall must leave enough time for connecting and for the first ping and its pong,
        // which the test expects to see before it.
        options.faults.stall_after = 500ms;
        options.routes["/api/ws/l2"] = stream_texts(sent);
        const auto server = start_server(std::move(options));
        ASSERT_TRUE(server);
        const auto trusted = tls ? std::optional(certificate->certificate_pem) : std::nullopt;
        // Without a certificate the client uses plain ws. The timeout is short because read_to_end
        // below has to wait it out in full on each pass.
        auto client = TestClient::connect({server->port(), "/api/ws/l2", trusted, 500ms});
        ASSERT_TRUE(client);

        // Before the stall: texts, and a pong for the client's ping.
        ASSERT_TRUE(client->send_ping("before"));
        // Texts that arrive ahead of the pong are kept, because the final count covers the whole
        // connection.
        std::vector<ServerFrame> frames;
        while (auto frame = client->next()) {
            frames.push_back(*frame);
            if (frame->kind == ServerFrameKind::Pong) break;
        }
        ASSERT_FALSE(frames.empty());
        ASSERT_EQ(frames.back(), (ServerFrame{ServerFrameKind::Pong, "before", 0}));

        // After it: what was on its way, then nothing (no pong, no close) until the client's read times out.
        ASSERT_TRUE(server->transcript().wait_until(first_stalled, 5s));
        // The write still succeeds, since the connection is open and the bytes can be buffered
        // even though the server no longer reads.
        ASSERT_TRUE(client->send_ping("after"));
        // A timeout adds no entry to the list, so a Close, Ended or Pong found here would have
        // come from the connection and fails the check below.
        const auto rest = client->read_to_end();
        for (const auto& frame : rest) {
            EXPECT_TRUE(frame.kind == ServerFrameKind::Text || frame.kind == ServerFrameKind::Ping) << frame.payload;
        }
        frames.insert(frames.end(), rest.begin(), rest.end());
        std::vector<std::string> texts;
        for (const auto& frame : frames) {
            if (frame.kind == ServerFrameKind::Text) texts.push_back(frame.payload);
        }
        ASSERT_GT(sent->load(), 0);
        // The stalled server sends nothing more, so the counter has settled. Equal counts and
        // matching numbers show that each text reported as sent arrived, once and in order.
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(sent->load()));
        for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], std::to_string(i));

        // The server read the first ping, not the second, and holds the connection open.
        const auto record = server->transcript().connections().at(0);
        // The client has already closed its socket after the timeout, but a server that has
        // stopped reading doesn't notice, so the record stays open.
        EXPECT_FALSE(record.ended);
        const auto pings = std::count_if(record.frames.begin(), record.frames.end(),
                                         [](const ClientFrame& frame) { return frame.kind == ClientFrameKind::Ping; });
        EXPECT_EQ(pings, 1);
    }
}

TEST(SessionFaults, StoppingTheServerEndsAStalledConnectionPromptly) {
    ServerOptions options;
    // A delay of zero stalls the session at its start, so stop() meets a connection that is
    // already stuck.
    options.faults.stall_after = 0ms;
    options.routes["/api/ws/l2"] = stream_texts(std::make_shared<std::atomic<int>>(0));
    auto server = start_server(std::move(options));
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(server->transcript().wait_until(first_stalled, 5s));

    const auto start = std::chrono::steady_clock::now();
    server->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    // Texts sent before the stall may come first, so only the last entry is checked.
    const auto frames = client->read_to_end();
    ASSERT_FALSE(frames.empty());
    EXPECT_EQ(frames.back().kind, ServerFrameKind::Ended);
}

// The session is idle when the server stops. The single entry must be Ended, so stopping sends no
// close frame.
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

    // The second call has to produce a different certificate, or this client would be accepted.
    const auto stranger = make_test_certificate();
    ASSERT_TRUE(stranger);
    TestClient::Refused refused;
    EXPECT_FALSE(TestClient::connect({server->port(), "/api/ws/l2", stranger->certificate_pem, 5s}, &refused));
    // The TLS handshake fails before any HTTP request is sent, so there is no status to report and
    // it stays 0.
    EXPECT_EQ(refused.http_status, 0U);
}

}  // namespace
}  // namespace tessival::relay_sim
