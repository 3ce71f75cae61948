#include "tessival/net/ws_connection.hpp"

#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/error.hpp>
#include <cerrno>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

#include "tessival/net/name_lookup.hpp"
#include "tessival/net/ws_frames.hpp"
#include "tessival/net/ws_handshake.hpp"

namespace tessival::net {

using core::Expected;
using core::ok;
using core::Status;
using core::unexpected;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The system trust store, loaded once; every wss connection verifies against it.
asio::ssl::context& tls_client_context() {
    static asio::ssl::context context = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_default_verify_paths();
        ctx.set_verify_mode(asio::ssl::verify_peer);
        return ctx;
    }();
    return context;
}

bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

std::string host_header(const WsUrl& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + url.host + "]" : url.host;
    const bool default_port = url.port == (url.secure ? "443" : "80");
    return default_port ? host : host + ":" + url.port;
}

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

std::string describe_declined(const beast::http::response<beast::http::string_body>& response) {
    // Appended piece by piece: GCC 12 at -O3 takes `"..." + std::string&&` for
    // an overlapping copy (-Wrestrict).
    std::string text = "HTTP error: ";
    text += std::to_string(response.result_int());
    if (!response.reason().empty()) {
        text += ' ';
        text += response.reason();
    }
    return text;
}

}  // namespace

// ---- the connection, once per transport ----

struct WsConnection::Impl {
    virtual ~Impl() = default;
    virtual asio::awaitable<ReadResult> read(const Liveness* liveness) = 0;
    virtual std::optional<ReadResult> read_buffered() = 0;
    virtual asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
    [[nodiscard]] virtual std::size_t retained_bytes() const noexcept = 0;
};

namespace {

// Bytes asked of the socket per read when the buffer has room: many frames at once.
constexpr std::size_t kReadChunk = 128 * 1024;
// Fewer free bytes than this at the end of the buffer and the pending bytes move to the front.
constexpr std::size_t kMinimumRead = 16 * 1024;

ReadResult failed_read(const boost::system::error_code& ec) {
    ReadResult result;
    if (ec == asio::error::timed_out) {
        result.kind = FrameKind::Dead;
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
        result.kind = FrameKind::Ended;
    } else {
        result.kind = FrameKind::Failed;
        result.error = describe(ec);
    }
    return result;
}

// One connection over `Stream` (a TCP socket, or TLS over one). Frames are
// parsed straight from one large read buffer, many per socket read; a message
// in a single frame is handed out in place, followed by at least
// kWsMessagePadding readable bytes that belong to no message.
template <class Stream>
struct ConnectionOver final : WsConnection::Impl {
    Stream stream;
    WsFrameParser parser{kMaxFeedMessageBytes};
    std::vector<char> buffer = std::vector<char>(kReadChunk + kWsMessagePadding);
    std::size_t begin = 0;       // first byte not yet parsed
    std::size_t end = 0;         // one past the last byte read
    std::size_t handed_out = 0;  // bytes of the frame read() returned last, dropped on the next call
    bool failed = false;         // a protocol violation or a close: nothing more is read

    // Liveness: the read in progress watches it when `liveness` is set.
    const Liveness* liveness = nullptr;
    std::optional<asio::steady_timer> silence_timer;
    std::optional<std::chrono::steady_clock::time_point> silent_since;  // nothing has arrived since
    bool pinged = false;                                                // a ping was sent in this silence
    // Shared with the timer's handler, which may still be queued when the
    // connection is gone: it acts only for the current wait of a live connection.
    struct SocketWait {
        std::uint64_t number = 0;  // a handler of an earlier wait does nothing
        bool expired = false;      // the timer ended the current wait
        bool gone = false;         // the connection was destroyed
    };
    std::shared_ptr<SocketWait> socket_wait = std::make_shared<SocketWait>();

    template <class... Args>
    explicit ConnectionOver(Args&&... args) : stream(std::forward<Args>(args)...) {}

    // On the connection's strand, like the timer's handler.
    ~ConnectionOver() override { socket_wait->gone = true; }
    ConnectionOver(const ConnectionOver&) = delete;
    ConnectionOver& operator=(const ConnectionOver&) = delete;

    // Room for a frame of `needed` bytes from `begin`, and for a worthwhile read.
    void make_room(std::size_t needed) {
        const std::size_t usable = buffer.size() - kWsMessagePadding;
        const std::size_t pending = end - begin;
        if (usable > kReadChunk && pending <= kReadChunk && needed <= kReadChunk) {
            // Grown for a large frame that is done with: back to the usual size.
            std::vector<char> usual(kReadChunk + kWsMessagePadding);
            std::memcpy(usual.data(), buffer.data() + begin, pending);
            buffer = std::move(usual);
            begin = 0;
            end = pending;
            return;
        }
        if (begin > 0 && (pending == 0 || usable - end < kMinimumRead || usable - begin < needed)) {
            std::memmove(buffer.data(), buffer.data() + begin, pending);
            begin = 0;
            end = pending;
        }
        if (usable < needed) buffer.resize(needed + kWsMessagePadding);
    }

    // One socket read into the buffer, after making room for a frame of `needed` bytes.
    asio::awaitable<boost::system::error_code> read_more(std::size_t needed) {
        make_room(needed);
        const std::size_t room = buffer.size() - kWsMessagePadding - end;
        if (liveness == nullptr) {
            auto [ec, bytes] = co_await stream.async_read_some(asio::buffer(buffer.data() + end, room), use_tuple);
            end += bytes;
            co_return ec;
        }
        co_return co_await read_more_watched(room);
    }

    // The socket read under the liveness watch. The timer cancels the read
    // rather than racing it, so bytes a read took are never lost to a race.
    // Reads timed_out when the silence reaches dead_after.
    asio::awaitable<boost::system::error_code> read_more_watched(std::size_t room) {
        // Bytes the kernel already holds need no wait, no timer and no
        // suspension: under load almost every read ends here.
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            boost::system::error_code ec;
            if (!stream.non_blocking()) stream.non_blocking(true, ec);
            const std::size_t bytes = stream.read_some(asio::buffer(buffer.data() + end, room), ec);
            end += bytes;
            if (bytes > 0) {
                heard();
                co_return boost::system::error_code{};
            }
            if (ec && ec != asio::error::would_block && ec != asio::error::try_again) co_return ec;
        }
        if (!silent_since) {
            silent_since = std::chrono::steady_clock::now();
            if (liveness->monitor) liveness->monitor->silent_since(*silent_since);
        }
        if (!silence_timer) silence_timer.emplace(stream.get_executor());
        for (;;) {
            silence_timer->expires_at(*silent_since + (pinged ? liveness->dead_after : liveness->ping_after));
            const std::uint64_t wait = ++socket_wait->number;
            socket_wait->expired = false;
            silence_timer->async_wait([this, current = socket_wait, wait](const boost::system::error_code& ec) {
                if (ec || current->gone || wait != current->number) return;
                current->expired = true;
                boost::system::error_code ignored;
                stream_socket().cancel(ignored);
            });
            auto [ec, bytes] = co_await stream.async_read_some(asio::buffer(buffer.data() + end, room), use_tuple);
            ++socket_wait->number;
            silence_timer->cancel();
            end += bytes;
            if (bytes > 0) {
                heard();
                co_return boost::system::error_code{};
            }
            if (!(ec == asio::error::operation_aborted && socket_wait->expired)) co_return ec;
            // The silence ran out: ask the peer once, then give the link up.
            if (pinged) co_return asio::error::timed_out;
            pinged = true;
            const auto sent = co_await send_frame(WsOpcode::Ping, {});
            if (sent) co_return sent;
        }
    }

    // Bytes arrived: the silence, if any, is over.
    void heard() {
        if (!silent_since) return;
        silent_since.reset();
        pinged = false;
        if (liveness->monitor) liveness->monitor->heard();
    }

    auto& stream_socket() {
        if constexpr (requires { stream.next_layer(); }) {
            return stream.next_layer();
        } else {
            return stream;
        }
    }

    asio::awaitable<boost::system::error_code> send_frame(WsOpcode opcode, std::string_view payload) {
        const std::string frame = encode_client_frame(opcode, payload, random_mask_key());
        auto [ec, bytes] = co_await asio::async_write(stream, asio::buffer(frame), use_tuple);
        co_return ec;
    }

    std::optional<ReadResult> read_buffered() override {
        // Drop the frame handed out last time.
        begin += handed_out;
        handed_out = 0;
        if (failed) return std::nullopt;

        // A whole single-frame message next; anything else is left to read().
        const std::span<const char> bytes(buffer.data() + begin, end - begin);
        if (!parser.message_ready(bytes)) return std::nullopt;
        const WsStep step = parser.next(bytes);
        if (step.event != WsEvent::Message) return std::nullopt;  // a violation: read() closes and reports it
        handed_out = step.consumed;
        return ReadResult{step.text ? FrameKind::Text : FrameKind::Binary, step.payload, {}};
    }

    asio::awaitable<ReadResult> read(const Liveness* watch) override {
        // Drop the frame handed out last time.
        begin += handed_out;
        handed_out = 0;
        if (failed) co_return ReadResult{FrameKind::Closed, {}, {}};
        liveness = watch;

        for (;;) {
            // The next frame, if it is all here.
            const WsStep step = parser.next(std::span<const char>(buffer.data() + begin, end - begin));
            switch (step.event) {
                case WsEvent::Message:
                    handed_out = step.consumed;
                    co_return ReadResult{step.text ? FrameKind::Text : FrameKind::Binary, step.payload, {}};
                case WsEvent::Fragment:
                case WsEvent::Pong:
                    begin += step.consumed;
                    break;
                case WsEvent::Ping: {
                    // Answer with the same payload before reading on.
                    const std::string payload(step.payload);
                    begin += step.consumed;
                    const auto ec = co_await send_frame(WsOpcode::Pong, payload);
                    if (ec) co_return failed_read(ec);
                    break;
                }
                case WsEvent::Close: {
                    // Echo the close, then stop reading.
                    const std::string payload(step.payload);
                    begin += step.consumed;
                    failed = true;
                    co_await send_frame(WsOpcode::Close, payload);
                    co_return ReadResult{FrameKind::Closed, {}, {}};
                }
                case WsEvent::Failed: {
                    // Close with the status the violation calls for, then report it.
                    failed = true;
                    const char status[2] = {static_cast<char>(step.close_status >> 8),
                                            static_cast<char>(step.close_status & 0xFF)};
                    co_await send_frame(WsOpcode::Close, std::string_view(status, 2));
                    co_return ReadResult{FrameKind::Failed, {}, describe(step.error)};
                }
                case WsEvent::NeedMore: {
                    // Read as much as the socket has, at least the rest of this frame eventually.
                    const auto ec = co_await read_more(step.needed);
                    if (ec) co_return failed_read(ec);
                    break;
                }
            }
        }
    }

    asio::awaitable<boost::system::error_code> write_text(std::string_view text) override {
        return send_frame(WsOpcode::Text, text);
    }

    [[nodiscard]] std::size_t retained_bytes() const noexcept override {
        return buffer.capacity() + parser.retained_bytes();
    }

    // Bytes that arrived with the upgrade response: the first frames.
    void take_early_bytes(const beast::flat_buffer& early) {
        make_room(early.size());
        const auto data = early.data();
        std::memcpy(buffer.data() + end, data.data(), data.size());
        end += data.size();
    }
};

using PlainConnection = ConnectionOver<tcp::socket>;
using TlsConnection = ConnectionOver<asio::ssl::stream<tcp::socket>>;

// Opens `socket` for `protocol` close-on-exec, in one step: a process that
// the program starts meanwhile (the window's web processes) must not inherit
// the connection, or it would stay open there after the feed closes it.
boost::system::error_code open_close_on_exec(tcp::socket& socket, const tcp& protocol) {
    boost::system::error_code ec;
    if (socket.is_open()) socket.close(ec);
    const int fd = ::socket(protocol.family(), protocol.type() | SOCK_CLOEXEC, protocol.protocol());
    if (fd < 0) return {errno, boost::system::system_category()};
    socket.assign(protocol, fd, ec);
    if (ec) ::close(fd);
    return ec;
}

// Looks the host up and connects to the first address that accepts. The
// error is the description of the step that failed (of the last address
// tried, when none accepts).
asio::awaitable<Status> connect_tcp(tcp::socket& socket, const WsUrl& url) {
    const auto endpoints = co_await look_up(url.host, url.port);
    if (!endpoints) co_return unexpected(endpoints.error());
    boost::system::error_code failure = asio::error::host_not_found;
    for (const tcp::endpoint& endpoint : *endpoints) {
        failure = open_close_on_exec(socket, endpoint.protocol());
        if (failure) continue;
        auto [connect_ec] = co_await socket.async_connect(endpoint, use_tuple);
        if (!connect_ec) co_return ok();
        failure = connect_ec;
        if (connect_ec == asio::error::operation_aborted) break;
    }
    co_return unexpected(describe(failure));
}

// The upgrade request, the server's answer and its check; bytes read past
// the answer are the first frames.
template <class Connection>
asio::awaitable<Status> upgrade(Connection& connection, const WsUrl& url) {
    const std::string key = make_websocket_key();
    const UpgradeRequest request = make_upgrade_request(host_header(url), url.target, key);
    auto [write_ec, written] = co_await beast::http::async_write(connection.stream, request, use_tuple);
    if (write_ec) co_return unexpected(describe(write_ec));

    beast::flat_buffer early;
    beast::http::response_parser<beast::http::string_body> parser;
    auto [read_ec, read] = co_await beast::http::async_read(connection.stream, early, parser, use_tuple);
    if (read_ec) co_return unexpected(describe(read_ec));
    const UpgradeResponse& response = parser.get();
    const auto refused = check_upgrade_response(response, key);
    if (refused == websocket::error::upgrade_declined) co_return unexpected(describe_declined(response));
    if (refused) co_return unexpected(describe(refused));
    connection.take_early_bytes(early);
    co_return ok();
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

asio::awaitable<Expected<WsConnection>> WsConnection::open(asio::any_io_executor executor, std::string url_text) {
    // Parse the URL.
    const auto url = parse_ws_url(url_text);
    if (!url) co_return unexpected(url.error());

    if (!url->secure) {
        // Plain: TCP, then the upgrade.
        auto connection = std::make_unique<PlainConnection>(executor);
        const auto connected = co_await connect_tcp(connection->stream, *url);
        if (!connected) co_return unexpected(connected.error());
        const auto upgraded = co_await upgrade(*connection, *url);
        if (!upgraded) co_return unexpected(upgraded.error());
        co_return WsConnection(std::move(connection));
    }

    // Secure: TCP, TLS with SNI and host-name verification, then the upgrade.
    auto connection = std::make_unique<TlsConnection>(executor, tls_client_context());
    auto& tls = connection->stream;
    if (!is_ip_literal(url->host) && !SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str())) {
        co_return unexpected("TLS error: cannot set the server name");
    }
    tls.set_verify_callback(asio::ssl::host_name_verification(url->host));
    const auto connected = co_await connect_tcp(tls.next_layer(), *url);
    if (!connected) co_return unexpected(connected.error());
    auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tls_ec) co_return unexpected("TLS error: " + describe(tls_ec));
    const auto upgraded = co_await upgrade(*connection, *url);
    if (!upgraded) co_return unexpected(upgraded.error());
    co_return WsConnection(std::move(connection));
}

asio::awaitable<ReadResult> WsConnection::read() { return impl_->read(nullptr); }
asio::awaitable<ReadResult> WsConnection::read(const Liveness& liveness) {
    // The liveness object lives in the caller's frame for the whole read.
    return impl_->read(&liveness);
}
std::optional<ReadResult> WsConnection::read_buffered() { return impl_->read_buffered(); }

std::size_t WsConnection::retained_bytes() const noexcept { return impl_->retained_bytes(); }

asio::awaitable<boost::system::error_code> WsConnection::write_text(std::string_view text) {
    return impl_->write_text(text);
}

}  // namespace tessival::net
