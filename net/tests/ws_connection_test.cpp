// The connection against a hand-written server: the exact upgrade request,
// the checks of the answer, frames arriving with the answer, pings answered,
// closes echoed and violations closed with their status.
#include "tessival/net/ws_connection.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <chrono>
#include <mutex>
#include <optional>
#include <vector>
#include <thread>

#include "tessival/testing/raw_tcp_server.hpp"
#include "tessival/net/ws_handshake.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::net {
namespace {

namespace asio = boost::asio;
using testing::RawServer;
using testing::read_client_frame;
using testing::server_frame;
using tcp = asio::ip::tcp;

// The key from a request head.
std::string key_of(const std::string& head) {
    // The head must hold this field in exactly this spelling, with one space after the colon: the
    // result of the search is not checked. For "Sec-WebSocket-Key: abc\r\n" the value starts 19
    // characters after the match and runs to the next CR LF, giving "abc".
    const std::string field = "Sec-WebSocket-Key: ";
    const auto start = head.find(field) + field.size();
    return head.substr(start, head.find("\r\n", start) - start);
}

// Builds a complete 101 answer whose accept value is computed from the key the client sent. It
// ends with the blank line, so frames appended to it are the first bytes after the head.
std::string switching_protocols(const std::string& key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
           websocket_accept_for(key) + "\r\n\r\n";
}

// What the server saw, recorded by its connection coroutine.
struct Seen {
    // Guards both fields below: the server's coroutine fills them on its own thread while the
    // test's thread reads them.
    std::mutex mutex;
    std::string request_head;
    // Each pair is a frame's first byte, with the FIN bit and the opcode together, and its
    // payload. A final pong carrying "hb" is {0x8A, "hb"}.
    std::vector<std::pair<std::uint8_t, std::string>> client_frames;
};

// Waits until the server has recorded `count` client frames (it reads them on its own thread).
bool server_saw_frames(Seen& seen, std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        {
            // The lock is confined to this block so that it is free during the sleep; otherwise
            // the server could hardly get in to record the frames being waited for.
            std::lock_guard lock(seen.mutex);
            if (seen.client_frames.size() >= count) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs `body` on a fresh io_context until it finishes.
template <class T>
T run(std::function<asio::awaitable<T>(asio::any_io_executor)> body) {
    // The `body` parameter outlives context.run(), and it has to: a coroutine made from a lambda
    // reaches its captures through the lambda object, which is held here. run() returns once no
    // work is left, so get() does not block, and it rethrows what the coroutine threw.
    asio::io_context context;
    auto future = asio::co_spawn(context, body(context.get_executor()), asio::use_future);
    context.run();
    return future.get();
}

// A server that answers the upgrade with `answer(key)` followed in the same write by `frames`,
// then records `reply_frames` client frames.
RawServer::Connection serving(Seen& seen, std::function<std::string(const std::string&)> answer, std::string frames,
                              int reply_frames) {
    // `seen` is captured by reference and the rest by value. The tests therefore declare their
    // Seen before the RawServer, so that it is destroyed after the server that writes to it.
    return [&seen, answer, frames, reply_frames](tcp::socket socket, std::size_t) -> asio::awaitable<void> {
        asio::streambuf head;
        auto [ec, bytes] = co_await asio::async_read_until(socket, head, "\r\n\r\n", testing::kUseTuple);
        if (ec) co_return;
        // async_read_until may leave more in the buffer than it was asked for; `bytes` counts up
        // to and including the blank line, so only the head is copied.
        const std::string request(asio::buffers_begin(head.data()),
                                  asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(bytes));
        {
            // Released before the next co_await, because a mutex held across a suspension would
            // block the test's thread for as long as the coroutine waits.
            std::lock_guard lock(seen.mutex);
            seen.request_head = request;
        }
        // One write for both, so that frames can reach the client in the same read as the answer.
        // A client that dropped what follows the head would lose them.
        co_await testing::write_raw(socket, answer(key_of(request)) + frames);
        for (int i = 0; i < reply_frames; ++i) {
            // The frame is awaited first and the lock taken afterwards, so it is held only while
            // the frame is stored.
            auto frame = co_await read_client_frame(socket);
            std::lock_guard lock(seen.mutex);
            seen.client_frames.push_back(std::move(frame));
        }
        // Keeps the socket open until the client is done with it. Returning here at once would
        // destroy the socket and could end the connection while the client is still reading.
        co_await testing::wait_for_client_close(socket);
    };
}

TEST(WsConnection, SendsTheUpgradeRequestAndReadsFramesThatCameWithTheAnswer) {
    Seen seen;
    // The first byte is FIN (0x80) plus the opcode: 0x81 is a whole text message, 0x89 a ping and
    // 0x88 a close. The close payload is its status in network byte order: 0x03E8 is 1000, a
    // normal closure.
    const std::string frames = server_frame(0x81, R"({"type":"Ping"})") + server_frame(0x89, "hb") +
                               server_frame(0x81, "second") + server_frame(0x88, "\x03\xe8");
    RawServer server(serving(seen, switching_protocols, frames, 2));
    const std::string url = server.url("ws", "/api/ws/l2?api_key=k");

    const auto texts =
        run<std::vector<std::string>>([&](asio::any_io_executor executor) -> asio::awaitable<std::vector<std::string>> {
            auto connection = co_await WsConnection::open(executor, url);
            EXPECT_TRUE(connection.has_value());
            std::vector<std::string> read;
            if (!connection) co_return read;
            // Three reads cover four frames, because the ping is handled inside read() and not
            // returned. The second call passes over it and gives "second", the third gives the
            // close.
            for (int i = 0; i < 3; ++i) {
                const ReadResult result = co_await connection->read();
                // The text is copied into a string here because the result's view is valid only
                // until the next read.
                if (result.kind == FrameKind::Text) read.emplace_back(result.text);
                if (result.kind == FrameKind::Closed) read.emplace_back("(closed)");
            }
            co_return read;
        });

    EXPECT_EQ(texts, (std::vector<std::string>{R"({"type":"Ping"})", "second", "(closed)"}));
    // The client can be finished before the server has read its replies, so the frames are waited
    // for before the lock is taken and they are compared.
    ASSERT_TRUE(server_saw_frames(seen, 2));
    std::lock_guard lock(seen.mutex);
    const std::string key = key_of(seen.request_head);
    // The key differs from run to run, so it is taken from the head itself and put into the
    // expected text. Everything around it is compared byte for byte, including the order of the
    // fields.
    EXPECT_EQ(seen.request_head,
              "GET /api/ws/l2?api_key=k HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                  "\r\nUpgrade: websocket\r\nConnection: upgrade\r\nSec-WebSocket-Key: " + key +
                  "\r\nSec-WebSocket-Version: 13\r\n\r\n");
    // Base64 of the protocol's 16-byte nonce: six groups of four characters.
    EXPECT_EQ(key.size(), 24u);
    // The ping answered with its payload, the close echoed with its status.
    ASSERT_EQ(seen.client_frames.size(), 2u);
    EXPECT_EQ(seen.client_frames[0], (std::pair<std::uint8_t, std::string>{0x8A, "hb"}));
    EXPECT_EQ(seen.client_frames[1], (std::pair<std::uint8_t, std::string>{0x88, "\x03\xe8"}));
}

TEST(WsConnection, AViolationIsReportedAndClosedWithItsStatus) {
    Seen seen;
    // 0xC1 is 0x81 with the reserved bit 0x40 added, which no extension was negotiated to allow.
    // The single client frame expected back is the close.
    RawServer server(serving(seen, switching_protocols, server_frame(0x81, "ok") + server_frame(0xC1, "x"), 1));
    const std::string url = server.url("ws", "/");
    const auto results =
        run<std::vector<ReadResult>>([&](asio::any_io_executor executor) -> asio::awaitable<std::vector<ReadResult>> {
            auto connection = co_await WsConnection::open(executor, url);
            std::vector<ReadResult> read;
            if (!connection) co_return read;
            for (int i = 0; i < 3; ++i) {
                ReadResult result = co_await connection->read();
                result.text = {};  // only valid until the next read
                read.push_back(std::move(result));
            }
            co_return read;
        });
    // Stops the test here if the connection did not open: the coroutine then returns an empty
    // vector, and indexing it would be undefined.
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0].kind, FrameKind::Text);
    EXPECT_EQ(results[1].kind, FrameKind::Failed);
    EXPECT_EQ(results[1].error, "The WebSocket frame contained illegal reserved bits");
    EXPECT_EQ(results[2].kind, FrameKind::Closed);  // nothing more is read after a violation
    ASSERT_TRUE(server_saw_frames(seen, 1));
    std::lock_guard lock(seen.mutex);
    ASSERT_EQ(seen.client_frames.size(), 1u);
    EXPECT_EQ(seen.client_frames[0], (std::pair<std::uint8_t, std::string>{0x88, "\x03\xea"}));  // 1002
}

TEST(WsConnection, BufferedMessagesAreTakenWithoutWaitingAndEverythingElseIsLeftToRead) {
    Seen seen;
    // The byte 0xC3 opens a two-byte UTF-8 sequence and the last message ends right after it, so
    // that text is invalid. The server expects two replies, a pong and a close.
    const std::string frames = server_frame(0x81, "one") + server_frame(0x81, "two") + server_frame(0x89, "hb") +
                               server_frame(0x81, "three") + server_frame(0x81, "caf\xc3");
    RawServer server(serving(seen, switching_protocols, frames, 2));
    const std::string url = server.url("ws", "/");

    // What each step gave: the text, "-" when nothing was buffered, or the kind.
    const auto steps =
        run<std::vector<std::string>>([&](asio::any_io_executor executor) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> seen_steps;
            auto connection = co_await WsConnection::open(executor, url);
            if (!connection) co_return seen_steps;
            // Turns a result into a string of its own, since the text would not survive the next
            // read. Any kind other than Text or Failed becomes "other", which the expected list
            // does not contain.
            const auto describe = [](const ReadResult& result) {
                if (result.kind == FrameKind::Text) return std::string(result.text);
                return result.kind == FrameKind::Failed ? "failed: " + result.error : std::string("other");
            };
            // Makes one attempt without awaiting and records "-" for an empty result, so a frame
            // left for read() shows up as a step of its own.
            const auto buffered = [&] {
                const auto result = connection->read_buffered();
                seen_steps.push_back(result ? describe(*result) : "-");
            };
            seen_steps.push_back(describe(co_await connection->read()));
            buffered();  // "two", whole in the buffer
            buffered();  // a ping comes next: left to read()
            // Answers the ping that read_buffered() left alone, then goes on to "three".
            seen_steps.push_back(describe(co_await connection->read()));
            buffered();  // a violation comes next: left to read()
            seen_steps.push_back(describe(co_await connection->read()));
            buffered();  // nothing is taken after a violation
            co_return seen_steps;
        });

    EXPECT_EQ(steps, (std::vector<std::string>{"one", "two", "-", "three", "-",
                                               "failed: The WebSocket frame payload was not valid utf8", "-"}));
    ASSERT_TRUE(server_saw_frames(seen, 2));
    std::lock_guard lock(seen.mutex);
    // The replies come in the order of the frames that caused them: the pong for "hb" first, then
    // the close for the invalid text.
    EXPECT_EQ(seen.client_frames[0], (std::pair<std::uint8_t, std::string>{0x8A, "hb"}));
    EXPECT_EQ(seen.client_frames[1], (std::pair<std::uint8_t, std::string>{0x88, "\x03\xef"}));  // 1007
}

TEST(WsConnection, AnUpgradeAnswerIsCheckedAsBeastChecksIt) {
    // A correct accept line for the given key. Cases about another field use it, so that the field
    // under test is the only thing wrong with their answer.
    const auto accept_line = [](const std::string& key) {
        return "Sec-WebSocket-Accept: " + websocket_accept_for(key) + "\r\n";
    };
    // Each case holds a label for the failure trace, an answer built from the client's key, and
    // the exact error that open() must return.
    const struct {
        const char* name;
        std::function<std::string(const std::string&)> answer;
        std::string error;
    } cases[] = {
        {"HTTP/1.0",
         [&](const std::string& key) {
             return "HTTP/1.0 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n" +
                    accept_line(key) + "\r\n";
         },
         "The WebSocket handshake was not HTTP/1.1"},
        {"no Connection",
         [&](const std::string& key) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n" + accept_line(key) + "\r\n";
         },
         "The WebSocket handshake Connection field is missing"},
        {"Connection without upgrade",
         [&](const std::string& key) {
             // The Connection field is present but lacks the token, which must give a different
             // error from the field being absent.
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: keep-alive\r\n" +
                    accept_line(key) + "\r\n";
         },
         "The WebSocket handshake Connection field is missing the upgrade token"},
        {"no Upgrade",
         [&](const std::string& key) {
             return "HTTP/1.1 101 Switching Protocols\r\nConnection: upgrade\r\n" + accept_line(key) + "\r\n";
         },
         "The WebSocket handshake Upgrade field is missing"},
        {"Upgrade not websocket",
         [&](const std::string& key) {
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: upgrade\r\n" + accept_line(key) +
                    "\r\n";
         },
         "The WebSocket handshake Upgrade field is missing the websocket token"},
        {"no accept",
         [](const std::string&) {
             return std::string(
                 "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n\r\n");
         },
         "The WebSocket handshake Sec-WebSocket-Accept field is missing"},
        {"wrong accept",
         [](const std::string&) {
             // A well-formed accept value computed from a different key, so only a comparison with
             // the client's own key can reject it.
             return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: "
                    "upgrade\r\nSec-WebSocket-Accept: " +
                    websocket_accept_for("another key") + "\r\n\r\n";
         },
         "The WebSocket handshake Sec-WebSocket-Accept field is invalid"},
        {"refused",
         [](const std::string&) { return std::string("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"); },
         "HTTP error: 403 Forbidden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        // No frames follow the answer and none are expected back, so after answering the server
        // only waits for the client to close.
        RawServer server(serving(seen, c.answer, "", 0));
        const std::string url = server.url("ws", "/");
        const std::string error = run<std::string>([&](asio::any_io_executor executor) -> asio::awaitable<std::string> {
            auto connection = co_await WsConnection::open(executor, url);
            // A wrongly accepted answer gives "(accepted)", which equals none of the expected
            // errors and so fails with a readable message.
            co_return connection ? std::string("(accepted)") : connection.error();
        });
        EXPECT_EQ(error, c.error);
    }
}

// A server frame of any length, in the shortest length form.
std::string long_server_frame(std::uint8_t first_byte, std::string_view payload) {
    std::string frame{static_cast<char>(first_byte)};
    // Up to 125 bytes the length is the second byte itself. Up to 65535 it is the marker 126 and
    // two bytes, beyond that 127 and eight, high byte first. A payload of 300 bytes (0x012C) gives
    // 126, 0x01, 0x2C. The mask bit stays clear, as it must in frames from a server.
    if (payload.size() <= 125) {
        frame += static_cast<char>(payload.size());
    } else if (payload.size() <= 0xFFFF) {
        frame += static_cast<char>(126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((payload.size() >> shift) & 0xFF);
    }
    return frame + std::string(payload);
}

TEST(WsConnection, BuffersGrownForALargeMessageAreGivenBackOnceItIsRead) {
    // A message close to the limit in one frame, another in two fragments,
    // then, once the client has read both and said so, a small one.
    const std::string whole(kMaxFeedMessageBytes - 1024, 'w');
    const std::string half(kMaxFeedMessageBytes / 2 - 512, 'f');
    // 0x01 is a text frame without FIN, and 0x80 is FIN with the continuation opcode 0, so the two
    // halves form one message.
    const std::string large =
        long_server_frame(0x81, whole) + long_server_frame(0x01, half) + long_server_frame(0x80, half);
    RawServer server([&](tcp::socket socket, std::size_t) -> asio::awaitable<void> {
        asio::streambuf head;
        auto [ec, bytes] = co_await asio::async_read_until(socket, head, "\r\n\r\n", testing::kUseTuple);
        if (ec) co_return;
        const std::string request(asio::buffers_begin(head.data()),
                                  asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(bytes));
        co_await testing::write_raw(socket, switching_protocols(key_of(request)) + large);
        // Holds the small message back until the client reports that it has read both large ones.
        // It therefore cannot be in the buffers when the client takes its first measurement.
        co_await read_client_frame(socket);
        co_await testing::write_raw(socket, server_frame(0x81, "small"));
        co_await testing::wait_for_client_close(socket);
    });
    const std::string url = server.url("ws", "/");

    struct Read {
        std::vector<std::size_t> sizes;
        std::size_t retained_after_large = 0;
        std::size_t retained_at_end = 0;
    };
    const Read read = run<Read>([&](asio::any_io_executor executor) -> asio::awaitable<Read> {
        Read seen;
        auto connection = co_await WsConnection::open(executor, url);
        if (!connection) co_return seen;
        // The size is taken within the same expression, before the next read makes the text
        // invalid.
        for (int i = 0; i < 2; ++i) seen.sizes.push_back((co_await connection->read()).text.size());
        // Measured before the next read, so that it shows what the large messages left allocated;
        // the second figure is taken after a small message has passed through.
        seen.retained_after_large = connection->retained_bytes();
        co_await connection->write_text("read both");
        seen.sizes.push_back((co_await connection->read()).text.size());
        seen.retained_at_end = connection->retained_bytes();
        co_return seen;
    });

    EXPECT_EQ(read.sizes, (std::vector<std::size_t>{whole.size(), 2 * half.size(), 5}));
    // Proves that the buffers really grew. Without this check the limit below would also hold for
    // a connection that had never needed the space.
    EXPECT_GT(read.retained_after_large, kMaxFeedMessageBytes);  // what the large ones took
    EXPECT_LE(read.retained_at_end, 2 * kKeptMessageBytes);
}

TEST(WsConnection, AConnectionTheClientDropsClosesEvenWhenAProcessWasStartedMeanwhile) {
    // The window starts its web processes while feeds may be connected: a
    // child that inherited the socket would keep the connection open.
    std::atomic<bool> client_closed{false};
    RawServer server([&](tcp::socket socket, std::size_t) -> asio::awaitable<void> {
        asio::streambuf head;
        auto [ec, bytes] = co_await asio::async_read_until(socket, head, "\r\n\r\n", testing::kUseTuple);
        if (ec) co_return;
        const std::string request(asio::buffers_begin(head.data()),
                                  asio::buffers_begin(head.data()) + static_cast<std::ptrdiff_t>(bytes));
        co_await testing::write_raw(socket, switching_protocols(key_of(request)));
        co_await testing::wait_for_client_close(socket);
        // Reached only after the wait for the client's close is over. The flag is atomic because
        // the test polls it from another thread.
        client_closed = true;
    });
    const std::string url = server.url("ws", "/");
    // Stays -1 if the connection fails to open and nothing is started; the cleanup at the end
    // depends on that.
    pid_t child = -1;
    const bool opened = run<bool>([&](asio::any_io_executor executor) -> asio::awaitable<bool> {
        auto connection = co_await WsConnection::open(executor, url);
        if (!connection) co_return false;
        // Writable arrays, because argv holds pointers to non-const char and a string literal
        // cannot be used as one.
        char sleep_path[] = "/bin/sleep";
        char seconds[] = "60";
        char* const argv[] = {sleep_path, seconds, nullptr};
        // Started while the connection is open and with no file actions, so the child inherits
        // every descriptor not marked close-on-exec. Its 60 seconds outlast the 10 second wait
        // below, so its own exit cannot release an inherited socket in time.
        EXPECT_EQ(::posix_spawn(&child, sleep_path, nullptr, nullptr, argv, environ), 0);
        co_return true;  // the connection is dropped here
    });
    ASSERT_TRUE(opened);
    // Waits for the server to see the client's close; 5 ms is only the polling
    // step, and the 10 s limit is what a working close never comes near.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!client_closed && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(client_closed) << "the child kept the connection open";
    // The check matters: kill() with pid -1 would signal every process this user may signal.
    // waitpid() then reaps the child so that no zombie stays behind.
    if (child > 0) {
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }
}

// ---- a URL never writes a line of the request ----

// Every request head that reached the server (whatever came before the
// connection ended), in order of arrival.
struct Requests {
    std::mutex mutex;
    std::vector<std::string> heads;
};

RawServer::Connection recording_requests(Requests& requests) {
    return [&requests](tcp::socket socket, std::size_t) -> asio::awaitable<void> {
        asio::streambuf head;
        auto [ec, bytes] = co_await asio::async_read_until(socket, head, "\r\n\r\n", testing::kUseTuple);
        // Takes the whole buffer and not just the first `bytes`, so anything sent after the blank
        // line is recorded too.
        const std::string request(asio::buffers_begin(head.data()), asio::buffers_end(head.data()));
        {
            std::lock_guard lock(requests.mutex);
            requests.heads.push_back(request);
        }
        // Tested only after recording, so that a head cut off before its blank line still shows up
        // in the list; it just gets no answer.
        if (ec) co_return;
        co_await testing::write_raw(socket, switching_protocols(key_of(request)));
        co_await testing::wait_for_client_close(socket);
    };
}

// The head's request line, and the names of its header lines.
std::vector<std::string> request_line_and_field_names(const std::string& head) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // An empty line ends the loop, because `end` then equals `start`. For "GET / HTTP/1.1\r\nHost:
    // x\r\n\r\n" the lines end at 14 and 23, and the search from 25 finds 25, so the result is the
    // request line and "Host".
    for (std::size_t end = head.find("\r\n"); end != std::string::npos && end > start; end = head.find("\r\n", start)) {
        const std::string line = head.substr(start, end - start);
        parts.push_back(parts.empty() ? line : line.substr(0, line.find(':')));
        start = end + 2;
    }
    return parts;
}

// One URL and what must come of it: either a refusal, or a request whose target is exactly
// `sent_target`.
struct UrlCase {
    const char* name;
    std::string url;
    std::optional<std::string> sent_target;  // none: refused before connecting
};

TEST(WsConnection, AUrlNeverWritesALineOfTheUpgradeRequest) {
    Requests requests;
    RawServer server(recording_requests(requests));
    const std::string port = std::to_string(server.port());
    const std::string origin = "ws://127.0.0.1:" + port;
    // Raw control characters and spaces are refused wherever they stand, even in a fragment, while
    // percent-encoded ones go out unchanged. The key in the last case is encoded when the URL is
    // built, its colon becoming %3A. Keep an accepted case last, since the count of connections
    // after the loop relies on it.
    const UrlCase cases[] = {
        {"CR LF in the path", origin + "/api/ws/l2\r\nX-Injected: yes\r\nX-More: 1", std::nullopt},
        {"CR LF in the query", origin + "/api/ws/l2?api_key=k\r\nX-Injected: yes", std::nullopt},
        {"CR LF in the host", "ws://127.0.0.1\r\nX-Injected: yes\r\nX-More: 1\r\n:" + port + "/api/ws/l2",
         std::nullopt},
        {"LF alone", origin + "/api/ws/l2\nX-Injected: yes", std::nullopt},
        {"a space", origin + "/api/ws/l2?x=a HTTP/1.0 b", std::nullopt},
        {"a DEL", origin + "/api/ws/l2\x7f", std::nullopt},
        {"CR LF after the fragment", origin + "/api/ws/l2#\r\nX-Injected: yes", std::nullopt},
        {"CR LF percent-encoded", origin + "/api/ws/l2?x=%0D%0AX-Injected:%20yes",
         "/api/ws/l2?x=%0D%0AX-Injected:%20yes"},
        {"an API key with CR LF", protocol::relay_url_with_key(origin + "/api/ws/l2", "k\r\nX-Injected: yes"),
         "/api/ws/l2?api_key=k%0D%0AX-Injected%3A%20yes"},
    };
    const std::vector<std::string> upgrade_fields = {"Host", "Upgrade", "Connection", "Sec-WebSocket-Key",
                                                     "Sec-WebSocket-Version"};
    std::size_t sent = 0;
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Gives no value when the connection opened and the error text when it did not. The
        // connection itself is dropped as the coroutine ends.
        const auto failure = run<std::optional<std::string>>(
            [&](asio::any_io_executor executor) -> asio::awaitable<std::optional<std::string>> {
                auto connection = co_await WsConnection::open(executor, c.url);
                co_return connection ? std::nullopt : std::optional<std::string>(connection.error());
            });
        if (!c.sent_target) {
            EXPECT_EQ(failure, std::optional<std::string>("the URL contains a character a URL cannot hold"));
            continue;
        }
        ASSERT_EQ(failure, std::nullopt);
        ++sent;
        std::lock_guard lock(requests.mutex);
        // No waiting is needed: the server records a head before it answers, so a successful
        // open() means that the head is already in the list.
        ASSERT_EQ(requests.heads.size(), sent);
        std::vector<std::string> expected = {"GET " + *c.sent_target + " HTTP/1.1"};
        expected.insert(expected.end(), upgrade_fields.begin(), upgrade_fields.end());
        // Compares names, number and order together, so one additional header line would make the
        // lists differ.
        EXPECT_EQ(request_line_and_field_names(requests.heads.back()), expected) << requests.heads.back();
    }
    // The last case was sent: a connection of any refused case before it
    // would have been accepted first.
    EXPECT_EQ(server.accepted(), sent);
    std::lock_guard lock(requests.mutex);
    // Looks for a real line break before the name. The encoded cases do carry "X-Injected" in
    // their target, but after the characters %0A, and so do not match.
    for (const std::string& head : requests.heads) EXPECT_EQ(head.find("\r\nX-"), std::string::npos) << head;
}

TEST(WsHandshake, KeysAreFreshAndTheAcceptValueIsTheProtocols) {
    // The example of RFC 6455, section 1.3.
    EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    const std::string first = make_websocket_key();
    // Sixteen bytes are five groups of three and one byte over. That last byte encodes to two
    // characters and "==", which makes 24 in all with the padding at index 22.
    EXPECT_EQ(first.size(), 24u);
    EXPECT_EQ(first.substr(22), "==");
    EXPECT_NE(first, make_websocket_key());
}

}  // namespace
}  // namespace tessival::net
