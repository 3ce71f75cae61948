// A loopback TCP server for the faults the relay simulator cannot produce:
// an HTTP answer instead of an upgrade, bytes that are neither HTTP nor TLS,
// a WebSocket frame cut in the middle, a frame header announcing more than a
// client accepts. Each accepted connection is handed, as a plain socket, to
// a coroutine the test supplies; the test writes whatever bytes it wants.
//
// The server runs one io_context on a thread of its own until it is
// destroyed; connections still open then are closed. Header-only, for the
// core and back-end test executables alike.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

namespace tessival::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
inline constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

class RawServer {
public:
    // Called once per accepted connection; `index` is 1 for the first.
    using Connection = std::function<asio::awaitable<void>(tcp::socket socket, std::size_t index)>;

    // `receive_buffer`, when given, is the kernel receive buffer of every
    // accepted socket, set before listening so that it holds from the start.
    explicit RawServer(Connection on_connection, std::optional<int> receive_buffer = std::nullopt)
        : acceptor_(context_), on_connection_(std::move(on_connection)) {
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        if (receive_buffer) acceptor_.set_option(asio::socket_base::receive_buffer_size(*receive_buffer));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        asio::co_spawn(context_, accept_loop(), asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }
    ~RawServer() {
        context_.stop();
        thread_.join();
    }
    RawServer(const RawServer&) = delete;
    RawServer& operator=(const RawServer&) = delete;

    [[nodiscard]] std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

    // "<scheme>://127.0.0.1:<port><target>".
    [[nodiscard]] std::string url(std::string_view scheme, std::string_view target) const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port()) + std::string(target);
    }

    [[nodiscard]] std::size_t accepted() const noexcept { return accepted_.load(); }

private:
    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(kUseTuple);
            if (ec) co_return;
            const std::size_t index = ++accepted_;
            asio::co_spawn(context_, on_connection_(std::move(socket), index), asio::detached);
        }
    }

    asio::io_context context_;
    tcp::acceptor acceptor_;
    Connection on_connection_;
    std::atomic<std::size_t> accepted_{0};
    std::thread thread_;
};

// Reads the client's HTTP request head (through the blank line); false when
// the connection ends first.
inline asio::awaitable<bool> read_request_head(tcp::socket& socket) {
    asio::streambuf head;
    auto [ec, bytes] = co_await asio::async_read_until(socket, head, "\r\n\r\n", kUseTuple);
    co_return !ec;
}

// Writes `bytes` as they are; false when the write failed.
inline asio::awaitable<bool> write_raw(tcp::socket& socket, std::string_view bytes) {
    auto [ec, written] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()), kUseTuple);
    co_return !ec;
}

// A server frame with a payload of at most 125 bytes (unmasked, as servers send).
inline std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
    std::string frame{static_cast<char>(first_byte), static_cast<char>(payload.size())};
    return frame + std::string(payload);
}

// Reads one masked client frame of at most 125 payload bytes: its first byte
// and its unmasked payload; {0, "(read failed)"} when the connection ends.
inline asio::awaitable<std::pair<std::uint8_t, std::string>> read_client_frame(tcp::socket& socket) {
    unsigned char header[6];
    auto [ec, bytes] = co_await asio::async_read(socket, asio::buffer(header), kUseTuple);
    if (ec) co_return std::pair<std::uint8_t, std::string>{0, "(read failed)"};
    std::string payload(header[1] & 0x7F, '\0');
    auto [payload_ec, payload_bytes] = co_await asio::async_read(socket, asio::buffer(payload), kUseTuple);
    if (payload_ec) co_return std::pair<std::uint8_t, std::string>{0, "(read failed)"};
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ header[2 + i % 4]);
    co_return std::pair<std::uint8_t, std::string>{header[0], payload};
}

// Waits until the client closes the connection (or the server stops).
inline asio::awaitable<void> wait_for_client_close(tcp::socket& socket) {
    char byte = 0;
    for (;;) {
        auto [ec, bytes] = co_await socket.async_read_some(asio::buffer(&byte, 1), kUseTuple);
        if (ec) co_return;
    }
}

// Performs the WebSocket upgrade as a server and reads the client's first
// text message; the stream's socket is then free for raw writes.
inline asio::awaitable<std::optional<std::string>> accept_and_read_first_message(
    boost::beast::websocket::stream<tcp::socket>& ws) {
    auto [accept_ec] = co_await ws.async_accept(kUseTuple);
    if (accept_ec) co_return std::nullopt;
    boost::beast::flat_buffer buffer;
    auto [read_ec, bytes] = co_await ws.async_read(buffer, kUseTuple);
    if (read_ec) co_return std::nullopt;
    co_return std::string(static_cast<const char*>(buffer.data().data()), bytes);
}

}  // namespace tessival::testing
