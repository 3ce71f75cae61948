// The relay client under faults: a relay that drops the connection again and
// again (mid-snapshot included), refuses the upgrade or speaks something else,
// sends a message larger than the client accepts, stops reading, falls silent,
// or mixes malformed frames into a long stream. Every case checks that no
// record is lost or invented and that the client recovers by itself. The
// retry pause is shortened so twenty reconnects take a fraction of a second.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/relay_client.hpp"
#include "tessival/testing/hanging_lookup.hpp"
#include "tessival/testing/log_lines.hpp"
#include "tessival/testing/raw_tcp_server.hpp"
#include "tessival/async/task.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/net/ws_client.hpp"
#include "tessival/net/ws_connection.hpp"
#include "tessival/relay_sim/malformed.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::net {

namespace log_target = core::log_target;
using core::BookEntry;
using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;
using core::L2Book;
using core::LogCapture;
using protocol::mask_api_key;
namespace {

using namespace std::chrono_literals;
using async::testing::eventually;
using async::testing::kSlowBuildDeadline;
using relay_sim::ClientFrameKind;
using relay_sim::Session;
using testing::count_of;
using testing::RawServer;
using tcp = boost::asio::ip::tcp;
using Json = nlohmann::ordered_json;
template <class T>
using awaitable = boost::asio::awaitable<T>;

constexpr auto kShortPause = 20ms;
// The INFO line before each pause, naming the short pause.
constexpr std::string_view kReconnectLine = "L2 WS disconnected, reconnecting in 20ms...";
constexpr std::string_view kFaultKey = "tsv-fault-key-7Qx2";
constexpr std::string_view kSubscribeAbat = R"({"action":"subscribe","symbol":"ABAT"})";

// ---- the client, collecting its depth records as they come ----

// A relay client with a short retry pause on its own runtime. Its depth
// records are taken off the queue at once, so a snapshot larger than the
// queue never holds it up; the other queues are kept open and not read.
struct FaultClient : testing::RunningRelayClient {
    explicit FaultClient(std::string url, FeedTiming timing = FeedTiming{.retry_pause = kShortPause},
                         std::shared_ptr<LinkMonitor> monitor = nullptr)
        : RunningRelayClient(
              std::move(url),
              testing::RelayClientOptions{.timing = timing, .monitor = std::move(monitor), .collect_depth = true}) {}
};

// ---- frames ----

std::string depth_frame(const DepthUpdate& update) {
    return Json{{"type", "depth"},
                {"position", update.position},
                {"operation", static_cast<int>(update.operation)},
                {"side", update.side == DepthSide::Bid ? "bid" : "ask"},
                {"price", update.price},
                {"size", update.size},
                {"exchange", update.exchange}}
        .dump();
}

// A snapshot frame listing `inserts` (bids first) and the records it stands for.
std::string snapshot_frame(const std::vector<DepthUpdate>& inserts) {
    Json bids = Json::array();
    Json asks = Json::array();
    for (const DepthUpdate& row : inserts) {
        Json level{{"position", row.position}, {"price", row.price}, {"size", row.size}, {"exchange", row.exchange}};
        (row.side == DepthSide::Bid ? bids : asks).push_back(std::move(level));
    }
    return Json{{"type", "snapshot"}, {"bids", std::move(bids)}, {"asks", std::move(asks)}}.dump();
}

L2Book book_of(const std::vector<DepthUpdate>& records) {
    L2Book book("ABAT");
    for (const DepthUpdate& record : records) book.apply(record);
    return book;
}

// The scripted truth: `rows` rows a side at fixed positions, changed only by
// updates, so that every snapshot names every row a client may hold.
class ScriptedMarket {
public:
    ScriptedMarket(std::uint32_t seed, std::int32_t rows) : random_(seed), rows_(rows) {
        for (std::int32_t position = 0; position < rows; ++position) {
            book_.apply({position, DepthOperation::Insert, DepthSide::Bid, false, 100.0 - position * 0.01,
                         100 + position, "ARCA"});
            book_.apply({position, DepthOperation::Insert, DepthSide::Ask, false, 100.01 + position * 0.01,
                         200 + position, "EDGX"});
        }
    }

    // The next change of the truth.
    DepthUpdate next_change() {
        static constexpr const char* kExchanges[] = {"ARCA", "EDGX", "NSDQ", "BATS", "IEX"};
        const auto position = static_cast<std::int32_t>(pick(0, rows_ - 1));
        const DepthSide side = pick(0, 1) == 0 ? DepthSide::Bid : DepthSide::Ask;
        const double price = side == DepthSide::Bid ? 100.0 - position * 0.01 : 100.01 + position * 0.01;
        DepthUpdate change{position, DepthOperation::Update, side, false, price, pick(1, 9999), kExchanges[pick(0, 4)]};
        book_.apply(change);
        return change;
    }

    // The current rows as a snapshot's inserts: bids, then asks.
    [[nodiscard]] std::vector<DepthUpdate> snapshot_inserts() const {
        std::vector<DepthUpdate> inserts;
        for (DepthSide side : {DepthSide::Bid, DepthSide::Ask}) {
            const auto& rows = side == DepthSide::Bid ? book_.bids() : book_.asks();
            for (std::int32_t position = 0; position < rows_; ++position) {
                const BookEntry& row = rows.at(position);
                inserts.push_back({position, DepthOperation::Insert, side, true, row.price, row.size, row.exchange});
            }
        }
        return inserts;
    }

    [[nodiscard]] const L2Book& book() const { return book_; }

    std::int64_t pick(std::int64_t low, std::int64_t high) {
        return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
    }

private:
    std::mt19937 random_;
    std::int32_t rows_;
    L2Book book_{"ABAT"};
};

// ---- log lines ----

// The messages of this module's lines at `level`.
std::vector<std::string> messages_at(const LogCapture& log, std::string_view level) {
    return testing::messages_at(log, level, log_target::ws_client);
}

class WsClientFaults : public ::testing::Test {
protected:
    void TearDown() override {
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kFaultKey), std::string::npos) << line;
    }
    LogCapture log;
};

// ---- drops ----

constexpr std::uint32_t kDropSeed = 20'240'611;
constexpr std::size_t kDrops = 20;
constexpr std::int32_t kRowsPerSide = 600;  // a snapshot of 1200 inserts outgrows the 1000-record queue

// What the relay did, shared between its connections and the test.
struct DropScript {
    std::mutex mutex;
    ScriptedMarket market{kDropSeed, kRowsPerSide};
    std::vector<DepthUpdate> delivered;  // every record of every frame sent in full
    std::size_t subscribes = 0;
    bool done = false;  // the last connection has sent everything
};

TEST_F(WsClientFaults, TwentyDropsAtRandomMomentsLoseNothingAndEveryConnectionResubscribes) {
    SCOPED_TRACE("seed " + std::to_string(kDropSeed));
    auto script = std::make_shared<DropScript>();
    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [script](Session& session) -> awaitable<void> {
        auto subscribe = co_await session.next_text(5s);
        if (subscribe != std::string(kSubscribeAbat)) co_return;
        const bool last = session.connection_id() == kDrops + 1;
        // When this connection ends: 0 before the snapshot, 1 right after it (the
        // client is then still handing its 1200 inserts to a 1000-record queue),
        // otherwise after that many changes.
        std::int64_t moment = 0;
        bool drop = false;
        std::string snapshot;
        std::vector<DepthUpdate> inserts;
        {
            std::lock_guard lock(script->mutex);
            ++script->subscribes;
            moment = last ? 40 : script->market.pick(0, 40);
            drop = script->market.pick(0, 1) == 1;
            inserts = script->market.snapshot_inserts();
            snapshot = snapshot_frame(inserts);
        }
        if (moment > 0) {
            const bool sent = co_await session.send_text(snapshot);
            std::lock_guard lock(script->mutex);
            if (sent) script->delivered.insert(script->delivered.end(), inserts.begin(), inserts.end());
        }
        for (std::int64_t change = 1; change < moment; ++change) {
            DepthUpdate update;
            {
                std::lock_guard lock(script->mutex);
                update = script->market.next_change();
            }
            const bool sent = co_await session.send_text(depth_frame(update));
            std::lock_guard lock(script->mutex);
            if (sent) script->delivered.push_back(update);
        }
        if (last) {
            {
                std::lock_guard lock(script->mutex);
                script->done = true;
            }
            co_await session.wait_closed();
            co_return;
        }
        // End the connection, then let the market move on while the client is away.
        if (drop) {
            session.drop();
        } else {
            co_await session.close(1001);
        }
        std::lock_guard lock(script->mutex);
        for (std::int64_t missed = script->market.pick(0, 10); missed > 0; --missed) script->market.next_change();
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    FaultClient client((*server)->url("/api/ws/l2?api_key=" + std::string(kFaultKey)));

    // Everything the relay sent in full arrives, in order, exactly once.
    const auto all_arrived = [&] {
        std::lock_guard lock(script->mutex);
        return script->done && client.collected_depth_count() >= script->delivered.size();
    };
    ASSERT_TRUE(eventually(all_arrived, kSlowBuildDeadline));
    std::vector<DepthUpdate> delivered;
    L2Book truth("ABAT");
    {
        std::lock_guard lock(script->mutex);
        delivered = script->delivered;
        truth = script->market.book();
        EXPECT_EQ(script->subscribes, kDrops + 1);
    }
    const std::vector<DepthUpdate> received = client.collected_depth();
    ASSERT_EQ(received.size(), delivered.size());
    EXPECT_TRUE(received == delivered) << "the records differ from what the relay sent";

    // After the last snapshot the book is the relay's book.
    const L2Book book = book_of(received);
    EXPECT_EQ(book.bids(), truth.bids());
    EXPECT_EQ(book.asks(), truth.asks());

    // 21 connections, each opened with the subscribe request; 20 logged losses.
    const auto connections = (*server)->transcript().connections();
    ASSERT_EQ(connections.size(), kDrops + 1);
    for (const auto& connection : connections) {
        ASSERT_FALSE(connection.frames.empty());
        EXPECT_EQ(connection.frames[0].payload, kSubscribeAbat);
    }
    const auto infos = messages_at(log, "INFO");
    EXPECT_EQ(count_of(infos, "L2 WS connected, subscribed to ABAT"), kDrops + 1);
    EXPECT_EQ(count_of(infos, kReconnectLine), kDrops);
    EXPECT_TRUE(messages_at(log, "WARN").empty());
    EXPECT_FALSE(client.finished());
}

// Frames cut at random bytes, also inside the snapshot's header and payload:
// every frame the relay finished arrives, a cut one never does.
struct CutScript {
    std::mutex mutex;
    ScriptedMarket market{kDropSeed + 1, kRowsPerSide};
    std::vector<DepthUpdate> delivered;
    std::size_t subscribes = 0;
    std::size_t cuts_inside_snapshot = 0;
    bool done = false;
};

TEST_F(WsClientFaults, FramesCutMidwayAreNeverDeliveredAndTheStreamResumes) {
    auto script = std::make_shared<CutScript>();
    RawServer server([script](tcp::socket socket, std::size_t index) -> awaitable<void> {
        boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
        auto subscribe = co_await testing::accept_and_read_first_message(ws);
        if (subscribe != std::string(kSubscribeAbat)) co_return;
        const bool last = index == kDrops + 1;

        // This connection's bytes: a snapshot and some changes, and where each frame ends.
        std::string bytes;
        std::vector<std::pair<std::size_t, std::vector<DepthUpdate>>> frames;  // end offset, records
        std::size_t cut = 0;
        {
            std::lock_guard lock(script->mutex);
            ++script->subscribes;
            auto inserts = script->market.snapshot_inserts();
            relay_sim::append_server_frame(bytes, relay_sim::Opcode::Text, snapshot_frame(inserts));
            frames.emplace_back(bytes.size(), std::move(inserts));
            const std::size_t snapshot_end = bytes.size();
            for (std::int64_t n = script->market.pick(0, 30); n > 0; --n) {
                const DepthUpdate change = script->market.next_change();
                relay_sim::append_server_frame(bytes, relay_sim::Opcode::Text, depth_frame(change));
                frames.emplace_back(bytes.size(), std::vector<DepthUpdate>{change});
            }
            // The first cuts fall in the snapshot's 10-byte header, then in its
            // payload, then anywhere.
            if (index <= 2) {
                cut = index * 4;
            } else if (index <= 8) {
                cut = static_cast<std::size_t>(script->market.pick(10, static_cast<std::int64_t>(snapshot_end) - 1));
            } else {
                cut = static_cast<std::size_t>(script->market.pick(1, static_cast<std::int64_t>(bytes.size()) - 1));
            }
            if (last) cut = bytes.size();
            if (cut < snapshot_end) ++script->cuts_inside_snapshot;
            for (const auto& [end, records] : frames) {
                if (end <= cut) script->delivered.insert(script->delivered.end(), records.begin(), records.end());
            }
        }
        co_await testing::write_raw(ws.next_layer(), std::string_view(bytes).substr(0, cut));
        if (last) {
            {
                std::lock_guard lock(script->mutex);
                script->done = true;
            }
            co_await testing::wait_for_client_close(ws.next_layer());
            co_return;
        }
        ws.next_layer().close();
        std::lock_guard lock(script->mutex);
        for (std::int64_t missed = script->market.pick(0, 10); missed > 0; --missed) script->market.next_change();
    });
    FaultClient client(server.url("ws", "/api/ws/l2"));

    const auto all_arrived = [&] {
        std::lock_guard lock(script->mutex);
        return script->done && client.collected_depth_count() >= script->delivered.size();
    };
    ASSERT_TRUE(eventually(all_arrived, kSlowBuildDeadline));
    std::vector<DepthUpdate> delivered;
    L2Book truth("ABAT");
    {
        std::lock_guard lock(script->mutex);
        delivered = script->delivered;
        truth = script->market.book();
        EXPECT_EQ(script->subscribes, kDrops + 1);
        EXPECT_GE(script->cuts_inside_snapshot, 8u);
    }
    const std::vector<DepthUpdate> received = client.collected_depth();
    ASSERT_EQ(received.size(), delivered.size());
    EXPECT_TRUE(received == delivered) << "the records differ from the frames the relay finished";
    const L2Book book = book_of(received);
    EXPECT_EQ(book.bids(), truth.bids());
    EXPECT_EQ(book.asks(), truth.asks());
    EXPECT_EQ(count_of(messages_at(log, "INFO"), kReconnectLine), kDrops);
    EXPECT_FALSE(client.finished());
}

// ---- refusals ----

// A server that turns the client away, by whatever means.
struct Refuser {
    std::unique_ptr<relay_sim::Server> relay;
    std::unique_ptr<RawServer> raw;
    std::string url;  // with the key in its query

    [[nodiscard]] std::size_t attempts() const {
        return relay ? relay->transcript().connection_count() : raw->accepted();
    }
};

Refuser relay_refusing(relay_sim::ServerOptions options) {
    options.routes["/api/ws/l2"] = [](Session& session) -> awaitable<void> { co_await session.wait_closed(); };
    auto server = relay_sim::Server::start(std::move(options));
    EXPECT_TRUE(server) << server.error();
    Refuser refuser;
    refuser.url = (*server)->url("/api/ws/l2?api_key=" + std::string(kFaultKey));
    refuser.relay = std::move(*server);
    return refuser;
}

Refuser raw_refusing(std::string_view scheme, RawServer::Connection behaviour) {
    Refuser refuser;
    refuser.raw = std::make_unique<RawServer>(std::move(behaviour));
    refuser.url = refuser.raw->url(scheme, "/api/ws/l2?api_key=" + std::string(kFaultKey));
    return refuser;
}

// Answers the upgrade request with `answer` and closes.
RawServer::Connection answering(std::string answer, bool read_request = true) {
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

struct RefusalCase {
    const char* name;
    std::function<Refuser()> start;
    std::string error;  // what follows "): " in the WARN line
    bool error_is_prefix = false;
};

TEST_F(WsClientFaults, RefusedOrGarbledUpgradesAreLoggedPausedAndRetried) {
    const RefusalCase cases[] = {
        {"401",
         [] {
             relay_sim::ServerOptions o;
             o.api_key = "another-key";
             return relay_refusing(std::move(o));
         },
         "HTTP error: 401 Unauthorized"},
        {"500",
         [] {
             relay_sim::ServerOptions o;
             o.refuse_status = 500;
             return relay_refusing(std::move(o));
         },
         "HTTP error: 500 Internal Server Error"},
        {"plain HTTP",
         [] {
             return raw_refusing(
                 "ws", answering("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nhello"));
         },
         "HTTP error: 200 OK"},
        {"not HTTP", [] { return raw_refusing("ws", answering("SSH-2.0-OpenSSH_9.2\r\n\x01\x02garbage\r\n\r\n")); },
         "bad version"},
        {"closed at once", [] { return raw_refusing("ws", answering("", false)); }, "end of stream"},
        {"TLS garbage",
         [] { return raw_refusing("wss", answering(std::string(64, '\x17') + "not TLS at all", false)); },
         "TLS error: ", true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture case_log;
        Refuser refuser = c.start();
        FaultClient client(refuser.url);
        const std::string masked = mask_api_key(refuser.url);
        ASSERT_NE(masked.find("api_key=***"), std::string::npos);

        // Three attempts in a row, each with its WARN and INFO lines.
        ASSERT_TRUE(eventually([&] { return messages_at(case_log, "WARN").size() >= 3; }));
        for (const std::string& warning : messages_at(case_log, "WARN")) {
            const std::string expected = "L2 WS connect failed (" + masked + "): " + c.error;
            if (c.error_is_prefix) {
                EXPECT_EQ(warning.rfind(expected, 0), 0u) << warning;
                EXPECT_GT(warning.size(), expected.size()) << warning;
            } else {
                EXPECT_EQ(warning, expected);
            }
        }
        EXPECT_GE(count_of(messages_at(case_log, "INFO"), kReconnectLine), 2u);
        EXPECT_EQ(count_of(messages_at(case_log, "INFO"), "L2 WS connected, subscribed to ABAT"), 0u);
        EXPECT_GE(refuser.attempts(), 3u);
        EXPECT_EQ(client.collected_depth_count(), 0u);
        EXPECT_FALSE(client.finished());
    }
}

TEST_F(WsClientFaults, AUrlThatCanNeverWorkIsRetriedAndLoggedOnOneLineCut) {
    // A pasted line: a forged header and a forged log line, 200,000 characters in all.
    RawServer server(answering("HTTP/1.1 101 Switching Protocols\r\n\r\n"));
    const std::string pasted = "/api/ws/l2\r\nX-Injected: yes\n2026-01-01T00:00:00Z ERROR forged ";
    const std::string head = server.url("ws", pasted);
    const std::string url = head + std::string(200'000 - head.size(), 'a');
    FaultClient client(protocol::relay_url_with_key(url, std::string(kFaultKey)));

    // Three attempts, as for any refusal, each one line with the URL escaped
    // and cut after 512 characters, the key masked far past the cut.
    ASSERT_TRUE(eventually([&] { return messages_at(log, "WARN").size() >= 3; }));
    const std::string shown = server.url("ws", R"(/api/ws/l2\r\nX-Injected: yes\n2026-01-01T00:00:00Z ERROR forged )");
    // 200,000 characters and "?api_key=***".
    const std::string expected = "L2 WS connect failed (" + shown + std::string(512 - head.size(), 'a') +
                                 "…(200,012 characters)): the URL contains a character a URL cannot hold";
    for (const std::string& warning : messages_at(log, "WARN")) EXPECT_EQ(warning, expected);
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    EXPECT_GE(count_of(messages_at(log, "INFO"), kReconnectLine), 2u);
    EXPECT_FALSE(client.finished());
    EXPECT_EQ(server.accepted(), 0u);
}

// ---- an oversized message ----

// A depth message whose exchange name pads it to exactly `bytes` bytes.
std::string depth_frame_of_size(std::size_t bytes, DepthUpdate& update) {
    update.exchange.clear();
    const std::size_t bare = depth_frame(update).size();
    update.exchange.assign(bytes - bare, 'X');
    return depth_frame(update);
}

TEST_F(WsClientFaults, AMessageOverTheLimitDropsTheConnectionAndIsNeverDelivered) {
    const DepthUpdate before{0, DepthOperation::Insert, DepthSide::Bid, false, 4.1, 100, "ARCA"};
    const DepthUpdate lost_with_the_connection{1, DepthOperation::Insert, DepthSide::Bid, false, 4.0, 100, "ARCA"};
    const DepthUpdate after{2, DepthOperation::Insert, DepthSide::Ask, false, 4.2, 300, "EDGX"};
    DepthUpdate oversized{3, DepthOperation::Insert, DepthSide::Ask, false, 4.3, 1, ""};
    DepthUpdate largest{4, DepthOperation::Insert, DepthSide::Ask, false, 4.4, 1, ""};
    const std::string oversized_frame = depth_frame_of_size(kMaxFeedMessageBytes + 1, oversized);
    const std::string largest_frame = depth_frame_of_size(kMaxFeedMessageBytes, largest);

    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [&](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        if (session.connection_id() == 1) {
            co_await session.send_text(depth_frame(before));
            co_await session.send_text(oversized_frame);
            co_await session.send_text(depth_frame(lost_with_the_connection));
        } else {
            co_await session.send_text(depth_frame(after));
            co_await session.send_text(largest_frame);  // exactly at the limit: accepted
        }
        co_await session.wait_closed();
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    FaultClient client((*server)->url("/api/ws/l2"));

    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() >= 3; }));
    EXPECT_EQ(client.collected_depth(), (std::vector<DepthUpdate>{before, after, largest}));
    EXPECT_EQ(messages_at(log, "ERROR"),
              std::vector<std::string>{"L2 WS error: The WebSocket message exceeded the locally configured limit"});
    const auto connections = (*server)->transcript().connections();
    ASSERT_EQ(connections.size(), 2u);
    EXPECT_TRUE(connections[0].ended);
    EXPECT_EQ(connections[1].frames.at(0).payload, kSubscribeAbat);
}

// A relay that keeps sending a message without end: the client stops reading
// at the limit, so the relay cannot push more than the socket buffers hold.
TEST_F(WsClientFaults, AnEndlessMessageIsCutOffAtTheLimit) {
    constexpr std::size_t kChunk = 64 * 1024;
    constexpr std::size_t kWouldSend = 512 * 1024 * 1024;
    const DepthUpdate resumed{0, DepthOperation::Insert, DepthSide::Bid, false, 4.1, 100, "ARCA"};
    struct Case {
        const char* name;
        bool fragmented;  // many frames of one message, else one frame announcing it all
    };
    for (const Case& c : {Case{"one frame", false}, Case{"fragments", true}}) {
        SCOPED_TRACE(c.name);
        LogCapture case_log;
        std::atomic<std::size_t> pushed{0};
        RawServer server([&](tcp::socket socket, std::size_t index) -> awaitable<void> {
            boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
            co_await testing::accept_and_read_first_message(ws);
            if (index > 1) {
                std::string frame;
                relay_sim::append_server_frame(frame, relay_sim::Opcode::Text, depth_frame(resumed));
                co_await testing::write_raw(ws.next_layer(), frame);
                co_await testing::wait_for_client_close(ws.next_layer());
                co_return;
            }
            const std::string payload(kChunk, ' ');
            std::string header;
            if (!c.fragmented) {
                // FIN + text, a 64-bit length of 512 MiB.
                header = std::string("\x81\x7f", 2);
                for (int shift = 56; shift >= 0; shift -= 8)
                    header.push_back(static_cast<char>((kWouldSend >> shift) & 0xff));
                co_await testing::write_raw(ws.next_layer(), header);
            }
            for (std::size_t sent = 0; sent < kWouldSend; sent += kChunk) {
                std::string bytes;
                if (c.fragmented) {
                    // Text, then continuations, none of them final.
                    bytes = std::string(1, sent == 0 ? '\x01' : '\x00') + std::string("\x7f", 1);
                    for (int shift = 56; shift >= 0; shift -= 8)
                        bytes.push_back(static_cast<char>((kChunk >> shift) & 0xff));
                }
                bytes += payload;
                const bool written = co_await testing::write_raw(ws.next_layer(), bytes);
                if (!written) break;
                pushed += kChunk;
            }
            ws.next_layer().close();
        });
        FaultClient client(server.url("ws", "/api/ws/l2"));

        ASSERT_TRUE(eventually([&] { return client.collected_depth_count() >= 1; }, 30s));
        EXPECT_EQ(client.collected_depth(), std::vector<DepthUpdate>{resumed});
        EXPECT_EQ(messages_at(case_log, "ERROR"),
                  std::vector<std::string>{"L2 WS error: The WebSocket message exceeded the locally configured limit"});
        // The relay could not push the message: at most the limit plus the buffers on the way.
        EXPECT_LT(pushed.load(), 64u * 1024 * 1024);
        EXPECT_EQ(server.accepted(), 2u);
    }
}

// ---- a relay that stops reading, one that falls silent ----

// Reads the client's frames until `wanted` text frames equal to `text` have
// come; returns how many came before the connection ended, if it did.
awaitable<std::size_t> count_client_texts(tcp::socket& socket, std::string_view text, std::size_t wanted) {
    std::string pending;
    std::string chunk(64 * 1024, '\0');
    std::size_t counted = 0;
    while (counted < wanted) {
        auto [ec, bytes] = co_await socket.async_read_some(boost::asio::buffer(chunk), testing::kUseTuple);
        if (ec) co_return counted;
        pending.append(chunk.data(), bytes);
        // Every whole frame received so far, unmasked.
        for (;;) {
            const auto header = relay_sim::parse_frame_header(pending);
            if (!header || pending.size() < header->header_size + header->payload_size) break;
            std::string payload = pending.substr(header->header_size, header->payload_size);
            for (std::size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ header->mask[i % 4]);
            if (header->opcode == relay_sim::Opcode::Text && payload == text) ++counted;
            pending.erase(0, header->header_size + header->payload_size);
        }
    }
    co_return counted;
}

awaitable<void> sleep_briefly() {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, 20ms);
    co_await timer.async_wait(testing::kUseTuple);
}

// The relay stops reading while it sends "Ping" messages: the client's pong
// replies back up until its write blocks, and with it the whole read loop
// (frames are handled one after another). Binary frames, which the client
// ignores, then fill the way back until the relay's own writes stop. When
// the relay reads again, every pong arrives and the stream goes on.
TEST_F(WsClientFaults, ARelayThatStopsReadingHoldsTheClientUntilItReadsAgain) {
    constexpr std::size_t kPings = 200'000;       // 4.6 MB of replies: more than the socket buffers hold
    constexpr std::size_t kFillerFrames = 1'024;  // 64 MiB, more than both sockets buffer on the way back
    constexpr std::size_t kWriteChunk = 256 * 1024;
    const DepthUpdate first{0, DepthOperation::Insert, DepthSide::Bid, false, 4.1, 100, "ARCA"};
    const DepthUpdate after{1, DepthOperation::Insert, DepthSide::Ask, false, 4.2, 200, "EDGX"};
    std::string bytes;
    relay_sim::append_server_frame(bytes, relay_sim::Opcode::Text, depth_frame(first));
    for (std::size_t n = 0; n < kPings; ++n)
        relay_sim::append_server_frame(bytes, relay_sim::Opcode::Text, R"({"type":"Ping"})");
    const std::string filler(64 * 1024, '\0');
    for (std::size_t n = 0; n < kFillerFrames; ++n)
        relay_sim::append_server_frame(bytes, relay_sim::Opcode::Binary, filler);
    relay_sim::append_server_frame(bytes, relay_sim::Opcode::Text, depth_frame(after));

    std::atomic<std::size_t> written{0};
    std::atomic<bool> read_again{false};
    std::atomic<std::size_t> pongs{0};
    RawServer server(
        [&](tcp::socket socket, std::size_t) -> awaitable<void> {
            using namespace boost::asio::experimental::awaitable_operators;
            boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
            co_await testing::accept_and_read_first_message(ws);
            auto write = [&]() -> awaitable<void> {
                for (std::size_t at = 0; at < bytes.size(); at += kWriteChunk) {
                    const bool sent =
                        co_await testing::write_raw(ws.next_layer(), std::string_view(bytes).substr(at, kWriteChunk));
                    if (!sent) co_return;
                    written = std::min(at + kWriteChunk, bytes.size());
                }
            };
            auto read = [&]() -> awaitable<void> {
                while (!read_again) co_await sleep_briefly();
                pongs = co_await count_client_texts(ws.next_layer(), R"({"action":"pong"})", kPings);
            };
            co_await (write() && read());
            co_await testing::wait_for_client_close(ws.next_layer());
        },
        4096);
    FaultClient client(server.url("ws", "/api/ws/l2"));
    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() == 1; }));

    // Wait until the relay's writes stop moving: the client has stopped reading.
    std::size_t seen = 0;
    ASSERT_TRUE(eventually(
        [&] {
            const std::size_t now = written.load();
            const bool stalled = now == seen && now > 0;
            seen = now;
            if (!stalled) std::this_thread::sleep_for(1s);
            return stalled;
        },
        kSlowBuildDeadline));
    EXPECT_LT(written.load(), bytes.size()) << "the relay wrote everything: the client never stopped reading";
    // Held, not broken: one connection, nothing logged, the task alive, `after` not yet delivered.
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_TRUE(messages_at(log, "ERROR").empty());
    EXPECT_EQ(count_of(messages_at(log, "INFO"), kReconnectLine), 0u);
    EXPECT_EQ(client.collected_depth_count(), 1u);
    EXPECT_FALSE(client.finished());

    // Reading again: every "Ping" is answered and the stream goes on.
    read_again = true;
    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() == 2; }, kSlowBuildDeadline));
    EXPECT_EQ(client.collected_depth(), (std::vector<DepthUpdate>{first, after}));
    EXPECT_EQ(pongs.load(), kPings);
    EXPECT_EQ(written.load(), bytes.size());
    EXPECT_EQ(server.accepted(), 1u);
}

TEST_F(WsClientFaults, ASilentRelayIsWaitedForWithoutReconnecting) {
    const DepthUpdate first{0, DepthOperation::Insert, DepthSide::Bid, false, 4.1, 100, "ARCA"};
    const DepthUpdate late{1, DepthOperation::Insert, DepthSide::Ask, false, 4.2, 200, "EDGX"};
    std::atomic<bool> speak{false};
    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [&](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(depth_frame(first));
        while (!speak && session.is_open()) co_await session.sleep_for(20ms);
        co_await session.send_text(depth_frame(late));
        co_await session.wait_closed();
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    FaultClient client((*server)->url("/api/ws/l2"));
    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() == 1; }));

    std::this_thread::sleep_for(2s);  // the silence; the client has no read deadline
    EXPECT_EQ((*server)->transcript().connection_count(), 1u);
    EXPECT_EQ(messages_at(log, "INFO"), std::vector<std::string>{"L2 WS connected, subscribed to ABAT"});

    speak = true;
    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() == 2; }));
    EXPECT_EQ(client.collected_depth().back(), late);
    EXPECT_EQ((*server)->transcript().connection_count(), 1u);
}

// ---- liveness: silence, pings, a dead link ----

// Short liveness figures, so that a dead link is found in well under a second.
const FeedTiming kQuickLiveness{.retry_pause = kShortPause, .ping_after = 150ms, .dead_after = 400ms};

// One depth frame, written before any coroutine needs it.
const std::string kOneDepthFrame =
    depth_frame(DepthUpdate{0, DepthOperation::Insert, DepthSide::Bid, false, 4.1, 100, "ARCA"});

TEST_F(WsClientFaults, ASilentRelayThatAnswersPingsKeepsItsLink) {
    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(kOneDepthFrame);
        co_await session.wait_closed();  // silent from here on; pings are answered by the server
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    FaultClient client((*server)->url("/api/ws/l2"), kQuickLiveness);

    // Five pings, each after 150 ms of silence: the answers keep the link
    // alive through far more than the 400 ms a dead link gets.
    ASSERT_TRUE((*server)->transcript().wait_until(
        [](const std::vector<relay_sim::ConnectionRecord>& records) {
            return !records.empty() &&
                   std::count_if(records[0].frames.begin(), records[0].frames.end(),
                                 [](const auto& frame) { return frame.kind == ClientFrameKind::Ping; }) >= 5;
        },
        kSlowBuildDeadline));
    EXPECT_EQ((*server)->transcript().connection_count(), 1u);
    EXPECT_EQ(client.collected_depth_count(), 1u);
    EXPECT_TRUE(messages_at(log, "WARN").empty());
}

TEST_F(WsClientFaults, AStalledRelayIsDeclaredDeadAndReconnected) {
    relay_sim::ServerOptions options;
    options.faults.stall_after = 100ms;  // every connection: one frame, then nothing at all
    options.routes["/api/ws/l2"] = [](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(kOneDepthFrame);
        co_await session.wait_closed();
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    const std::string url = (*server)->url("/api/ws/l2") + "?api_key=" + std::string(kFaultKey);
    auto link = std::make_shared<LinkMonitor>();
    FaultClient client(url, kQuickLiveness, link);

    // Subscribed, then silent: the monitor sees the silence grow.
    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() >= 1; }));
    EXPECT_TRUE(
        eventually([&] { return link->silence(std::chrono::steady_clock::now()) >= 150ms; }, kSlowBuildDeadline));

    // Declared dead, dropped without a closing handshake, and subscribed anew.
    const std::string dead = "L2 WS link dead: nothing received for 400ms (" + mask_api_key(url) + "), dropping it";
    ASSERT_TRUE(eventually([&] { return count_of(messages_at(log, "WARN"), dead) >= 1; }, kSlowBuildDeadline));
    ASSERT_TRUE((*server)->transcript().wait_until(
        [](const std::vector<relay_sim::ConnectionRecord>& records) {
            return records.size() >= 2 && !records[1].frames.empty();
        },
        kSlowBuildDeadline));
    const auto first = (*server)->transcript().connections().at(0);
    EXPECT_TRUE(first.stalled);
    EXPECT_EQ(first.frames.at(0).payload, kSubscribeAbat);
    EXPECT_EQ((*server)->transcript().connections().at(1).frames.at(0).payload, kSubscribeAbat);
    // The drop is followed by the usual line and pause.
    EXPECT_GE(count_of(messages_at(log, "INFO"), kReconnectLine), 1u);
    EXPECT_TRUE(messages_at(log, "ERROR").empty());
}

// ---- stopping: an aborted client ends at once, whatever it waits for ----

TEST_F(WsClientFaults, AnAbortedClientEndsAtOnceInALookupAHandshakeOrThePause) {
    // A server that accepts and then says nothing, counting connections and their ends.
    std::atomic<int> closed_by_client{0};
    RawServer mute([&](tcp::socket socket, std::size_t) -> awaitable<void> {
        co_await testing::wait_for_client_close(socket);
        ++closed_by_client;
    });
    // A server that accepts and closes at once: every attempt fails and is counted.
    RawServer refusing([](tcp::socket socket, std::size_t) -> awaitable<void> {
        socket.close();
        co_return;
    });

    struct Case {
        const char* waiting_in;
        std::string url;
    };
    testing::HangingLookup lookup;
    for (const Case& c :
         {Case{"a name lookup that never answers", "ws://relay.invalid:30083/api/ws/l2"},
          Case{"the upgrade", mute.url("ws", "/api/ws/l2")}, Case{"the TLS handshake", mute.url("wss", "/api/ws/l2")},
          Case{"the pause after a failed attempt", refusing.url("ws", "/api/ws/l2")}}) {
        SCOPED_TRACE(c.waiting_in);
        const int lookups = lookup.entered();
        const std::size_t mute_accepted = mute.accepted();
        const std::size_t warnings = messages_at(log, "WARN").size();
        FaultClient client(c.url, FeedTiming{.retry_pause = 1h});
        // Waiting where the case says: in the lookup, on the mute server, or in the pause after the WARN.
        ASSERT_TRUE(eventually([&] {
            return lookup.entered() > lookups || mute.accepted() > mute_accepted ||
                   messages_at(log, "WARN").size() > warnings;
        }));
        client.abort();
        // The lookup never returns, the mute server never answers and the
        // pause lasts an hour: ending at all is ending at once.
        ASSERT_TRUE(eventually([&] { return client.finished(); }));
    }
    // Each connection the client had open was closed with it.
    EXPECT_TRUE(eventually([&] { return closed_by_client.load() == 2; }));

    // Leaving the program: the runtime goes while a lookup hangs, and its
    // threads are joined; getting past this block is the check.
    {
        const int lookups = lookup.entered();
        FaultClient client("ws://relay.invalid:30083/api/ws/l2", FeedTiming{.retry_pause = 1h});
        ASSERT_TRUE(eventually([&] { return lookup.entered() > lookups; }));
    }
    EXPECT_TRUE(messages_at(log, "ERROR").empty());
}

// ---- malformed frames among valid ones ----

TEST_F(WsClientFaults, MalformedFramesAmongAHundredThousandLeaveTheBookAsTheValidOnesSay) {
    constexpr std::uint32_t kSeed = 77'001;
    constexpr int kFrames = 100'000;
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    std::mt19937 random(kSeed);
    const auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
    const auto& malformed = relay_sim::malformed_frames();

    // About one frame in eight malformed, a snapshot now and then, the rest depth changes.
    relay_sim::FrameCycle cycle;
    std::vector<DepthUpdate> valid;
    std::size_t malformed_count = 0;
    for (int n = 0; n < kFrames; ++n) {
        const int kind = pick(0, 99);
        if (kind < 12) {
            const auto& bad = malformed[static_cast<std::size_t>(pick(0, static_cast<int>(malformed.size()) - 1))];
            cycle.append(bad.type == relay_sim::FrameType::Binary ? relay_sim::Opcode::Binary : relay_sim::Opcode::Text,
                         bad.payload);
            ++malformed_count;
        } else if (kind < 13) {
            std::vector<DepthUpdate> inserts;
            for (int row = pick(1, 20); row > 0; --row) {
                inserts.push_back({pick(0, 49), DepthOperation::Insert, pick(0, 1) ? DepthSide::Ask : DepthSide::Bid,
                                   true, 50.0 + pick(0, 200) * 0.01, pick(1, 999), "SNAP"});
            }
            std::stable_partition(inserts.begin(), inserts.end(),
                                  [](const auto& u) { return u.side == DepthSide::Bid; });
            cycle.append(relay_sim::Opcode::Text, snapshot_frame(inserts));
            valid.insert(valid.end(), inserts.begin(), inserts.end());
        } else {
            const DepthUpdate change{pick(0, 49),
                                     static_cast<DepthOperation>(pick(0, 2)),
                                     pick(0, 1) ? DepthSide::Ask : DepthSide::Bid,
                                     false,
                                     50.0 + pick(0, 200) * 0.01,
                                     pick(0, 999),
                                     pick(0, 3) ? "ARCA" : ""};
            cycle.append(relay_sim::Opcode::Text, depth_frame(change));
            valid.push_back(change);
        }
    }
    ASSERT_GT(malformed_count, 10'000u);

    // Written raw in one go: the client sees the frames back to back.
    RawServer server([&](tcp::socket socket, std::size_t) -> awaitable<void> {
        boost::beast::websocket::stream<tcp::socket> ws(std::move(socket));
        co_await testing::accept_and_read_first_message(ws);
        co_await testing::write_raw(ws.next_layer(), cycle.bytes());
        co_await testing::wait_for_client_close(ws.next_layer());
    });
    FaultClient client(server.url("ws", "/api/ws/l2"));

    ASSERT_TRUE(eventually([&] { return client.collected_depth_count() >= valid.size(); }, kSlowBuildDeadline));
    const std::vector<DepthUpdate> received = client.collected_depth();
    EXPECT_EQ(received.size(), valid.size());
    const L2Book expected = book_of(valid);
    const L2Book book = book_of(received);
    EXPECT_EQ(book.bids(), expected.bids());
    EXPECT_EQ(book.asks(), expected.asks());
    EXPECT_EQ(book.update_count(), expected.update_count());
    EXPECT_EQ(server.accepted(), 1u);
    EXPECT_TRUE(messages_at(log, "ERROR").empty());
    EXPECT_TRUE(messages_at(log, "WARN").empty());
}

}  // namespace
}  // namespace tessival::net
