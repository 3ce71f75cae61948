/*
 * Opens WebSocket client connections over plain TCP or over TLS and moves messages across them. A
 * URL is split into its parts first; then come the TCP connect, the TLS handshake for wss, and the
 * HTTP upgrade, and the first step that fails ends the attempt with an error text. The finished
 * stream sits behind an abstract Impl, so callers handle one type whatever the transport. Received
 * text is a view into the connection's own buffer and is good only until the next read.
 */
#include "tessival/core/ws_connection.hpp"

#include <openssl/ssl.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cctype>

namespace tessival::core {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Makes each co_await yield its error code as the first tuple element instead of throwing, so
// every call site has to look at that code itself.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);

// The casts matter: std::tolower is undefined for negative values other than EOF, and a plain char
// may be negative.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

// The five-character limit keeps the sum at 99999 or less, so it cannot overflow before the range
// check. Leading zeros pass: "00080" counts as 80.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

// The system trust store, loaded once; every wss connection verifies against it.
asio::ssl::context& tls_client_context() {
    // Built on the first call; C++ guarantees that concurrent first calls still build it only
    // once.
    static asio::ssl::context context = [] {
        asio::ssl::context ctx(asio::ssl::context::tls_client);
        ctx.set_default_verify_paths();
        // With verify_peer a failed certificate check aborts the handshake; an OpenSSL client
        // otherwise carries on by default.
        ctx.set_verify_mode(asio::ssl::verify_peer);
        return ctx;
    }();
    return context;
}

// Expects IPv6 without brackets, which is how parse_ws_url stores it.
bool is_ip_literal(const std::string& host) {
    boost::system::error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

// Puts back the brackets around an IPv6 host and leaves out the scheme's default port. For a
// secure URL, host ::1 with port 8443 gives [::1]:8443, with port 443 just [::1].
std::string host_header(const WsUrl& url) {
    const bool ipv6 = url.host.find(':') != std::string::npos;
    std::string host = ipv6 ? "[" + url.host + "]" : url.host;
    const bool default_port = url.port == (url.secure ? "443" : "80");
    return default_port ? host : host + ":" + url.port;
}

std::string describe(const boost::system::error_code& ec) { return ec.message(); }

std::string describe_declined(const beast::http::response<beast::http::string_body>& response) {
    std::string text = "HTTP error: " + std::to_string(response.result_int());
    if (!response.reason().empty()) text += " " + std::string(response.reason());
    return text;
}

}  // namespace

Expected<WsUrl> parse_ws_url(std::string_view url) {
    WsUrl parsed;
    const auto scheme_end = url.find("://");
    if (scheme_end == std::string_view::npos) return unexpected("URL error: not a WebSocket URL");
    const std::string_view scheme = url.substr(0, scheme_end);
    if (iequals(scheme, "wss")) {
        parsed.secure = true;
    } else if (!iequals(scheme, "ws")) {
        return unexpected("URL error: URL scheme not supported");
    }

    std::string_view rest = url.substr(scheme_end + 3);
    // The authority stops at the first of these characters, so a colon or @ in the path or query
    // is not taken for a port or user info.
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return unexpected("URL error: invalid IPv6 address");
        // Stored bare, because the resolver and is_ip_literal want the address without brackets.
        parsed.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return unexpected("URL error: invalid port");
            port = after.substr(1);
        }
    } else {
        // Without a colon the position is npos, and substr then takes the whole authority as the
        // host.
        const auto colon = authority.rfind(':');
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) return unexpected("URL error: no host name in the URL");
    // An empty port, as after a trailing colon, is no error: it gets the default below.
    if (!port.empty() && !valid_port(port)) return unexpected("URL error: invalid port number");
    parsed.port = port.empty() ? (parsed.secure ? "443" : "80") : std::string(port);

    if (const auto fragment = target.find('#'); fragment != std::string_view::npos) target = target.substr(0, fragment);
    // A request target has to start with a slash: nothing becomes "/", and "?a=1" becomes "/?a=1".
    parsed.target = target.empty() ? "/" : (target[0] == '?' ? "/" + std::string(target) : std::string(target));
    return parsed;
}

// ---- the connection, once per transport ----

struct WsConnection::Impl {
    // Virtual because the unique_ptr in WsConnection destroys the transport-specific object
    // through this base.
    virtual ~Impl() = default;
    virtual asio::awaitable<ReadResult> read() = 0;
    virtual asio::awaitable<boost::system::error_code> write_text(std::string_view text) = 0;
    virtual asio::awaitable<boost::system::error_code> close() = 0;
    virtual std::size_t buffered_bytes() const noexcept = 0;
};

namespace {

// The arguments of the constructor go on to the wrapped stream: an executor for TCP, an executor
// and the TLS context for wss.
template <class Stream>
struct ConnectionOver final : WsConnection::Impl {
    websocket::stream<Stream> ws;
    beast::flat_buffer buffer;

    template <class... Args>
    explicit ConnectionOver(Args&&... args) : ws(std::forward<Args>(args)...) {
        // Both timers and the keep-alive pings are off, so a quiet feed is not ended from this
        // side.
        ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(), websocket::stream_base::none(), false});
        // A message over this limit fails the read, which then reports Failed.
        ws.read_message_max(kMaxFeedMessageBytes);
        ws.auto_fragment(false);
    }

    asio::awaitable<ReadResult> read() override {
        // Hand out the previous message's bytes, then wait for the next message.
        buffer.consume(buffer.size());
        // async_read appends to the buffer, so without the consume above the view below would
        // begin with the old message. It completes only when every fragment of a message has
        // arrived.
        auto [ec, bytes] = co_await ws.async_read(buffer, use_tuple);
        ReadResult result;
        if (ec == websocket::error::closed) {
            result.kind = FrameKind::Closed;
        } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
            // The peer went away without a WebSocket close: eof on TCP, stream_truncated when TLS
            // was cut off without its own goodbye.
            result.kind = FrameKind::Ended;
        } else if (ec) {
            result.kind = FrameKind::Failed;
            result.error = describe(ec);
        } else {
            result.kind = ws.got_text() ? FrameKind::Text : FrameKind::Binary;
            // flat_buffer keeps its bytes contiguous, so one view covers the whole message without
            // a copy.
            result.text = std::string_view(static_cast<const char*>(buffer.data().data()), bytes);
        }
        co_return result;
    }

    // The coroutine holds only a view, so the caller keeps the text alive until the write
    // completes. Beast allows one write at a time per stream.
    asio::awaitable<boost::system::error_code> write_text(std::string_view text) override {
        ws.text(true);
        auto [ec, bytes] = co_await ws.async_write(asio::buffer(text.data(), text.size()), use_tuple);
        co_return ec;
    }

    asio::awaitable<boost::system::error_code> close() override {
        auto [ec] = co_await ws.async_close(websocket::close_reason{}, use_tuple);
        co_return ec;
    }

    std::size_t buffered_bytes() const noexcept override { return buffer.size(); }
};

using PlainConnection = ConnectionOver<beast::tcp_stream>;
using TlsConnection = ConnectionOver<beast::ssl_stream<beast::tcp_stream>>;

// Resolves the host and connects to the first address that accepts.
asio::awaitable<boost::system::error_code> connect_tcp(beast::tcp_stream& stream, const WsUrl& url) {
    tcp::resolver resolver(stream.get_executor());
    auto [resolve_ec, endpoints] = co_await resolver.async_resolve(url.host, url.port, use_tuple);
    if (resolve_ec) co_return resolve_ec;
    // Tries the endpoints in turn; if none accepts, the error is that of the last attempt.
    auto [connect_ec, endpoint] = co_await stream.async_connect(endpoints, use_tuple);
    co_return connect_ec;
}

// The string in a successful result is always empty; callers only test whether there is a value. A
// declined upgrade is reported with the server's HTTP status, which says more than the error code.
template <class Connection>
asio::awaitable<Expected<std::string>> upgrade(Connection& connection, const WsUrl& url) {
    beast::http::response<beast::http::string_body> response;
    auto [ec] = co_await connection.ws.async_handshake(response, host_header(url), url.target, use_tuple);
    if (ec == websocket::error::upgrade_declined) co_return unexpected(describe_declined(response));
    if (ec) co_return unexpected(describe(ec));
    co_return std::string{};
}

}  // namespace

WsConnection::WsConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Defaulted here rather than in the class, because destroying a unique_ptr<Impl> needs the
// complete Impl.
WsConnection::WsConnection(WsConnection&&) noexcept = default;
WsConnection& WsConnection::operator=(WsConnection&&) noexcept = default;
WsConnection::~WsConnection() = default;

// Both parameters are taken by value and so live in the coroutine frame across every suspension.
// On an early return the unique_ptr destroys the half-open connection.
asio::awaitable<Expected<WsConnection>> WsConnection::open(asio::any_io_executor executor, std::string url_text) {
    // Parse the URL.
    const auto url = parse_ws_url(url_text);
    if (!url) co_return unexpected(url.error());

    if (!url->secure) {
        // Plain: TCP, then the upgrade.
        auto connection = std::make_unique<PlainConnection>(executor);
        const auto connected = co_await connect_tcp(beast::get_lowest_layer(connection->ws), *url);
        if (connected) co_return unexpected(describe(connected));
        const auto upgraded = co_await upgrade(*connection, *url);
        if (!upgraded) co_return unexpected(upgraded.error());
        co_return WsConnection(std::move(connection));
    }

    // Secure: TCP, TLS with SNI and host-name verification, then the upgrade.
    auto connection = std::make_unique<TlsConnection>(executor, tls_client_context());
    auto& tls = connection->ws.next_layer();
    // The server name travels in the first handshake message, so it is set before the handshake.
    // IP literals are left out, as SNI carries only DNS names.
    if (!is_ip_literal(url->host) && !SSL_set_tlsext_host_name(tls.native_handle(), url->host.c_str())) {
        co_return unexpected("TLS error: cannot set the server name");
    }
    // A valid chain alone does not show that the certificate belongs to this host; this callback
    // compares its names with the URL's host.
    tls.set_verify_callback(asio::ssl::host_name_verification(url->host));
    const auto connected = co_await connect_tcp(beast::get_lowest_layer(connection->ws), *url);
    if (connected) co_return unexpected(describe(connected));
    auto [tls_ec] = co_await tls.async_handshake(asio::ssl::stream_base::client, use_tuple);
    if (tls_ec) co_return unexpected("TLS error: " + describe(tls_ec));
    const auto upgraded = co_await upgrade(*connection, *url);
    if (!upgraded) co_return unexpected(upgraded.error());
    co_return WsConnection(std::move(connection));
}

// Passes on the implementation's awaitable without a coroutine of its own. A moved-from
// WsConnection has no implementation left and must not be read from.
asio::awaitable<ReadResult> WsConnection::read() { return impl_->read(); }

asio::awaitable<boost::system::error_code> WsConnection::write_text(std::string_view text) {
    return impl_->write_text(text);
}

asio::awaitable<boost::system::error_code> WsConnection::close() { return impl_->close(); }

std::size_t WsConnection::buffered_bytes() const noexcept { return impl_->buffered_bytes(); }

}  // namespace tessival::core
