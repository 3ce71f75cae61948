// The server's I/O: listening, TLS, the HTTP upgrade and the WebSocket
// transport behind each session. Plain and TLS connections share one
// type-erased ByteStream, so Beast's code is compiled here once.
#include "tessival/relay_sim/server.hpp"

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "session_core.hpp"
#include "tessival/relay_sim/byte_stream.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/upgrade_policy.hpp"

namespace tessival::relay_sim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// Awaits hand back the error code as a tuple element instead of throwing, so a lost connection is
// handled where it happens.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
// Applied separately to the TLS handshake and to reading the upgrade request, so a TLS client gets
// up to 30 seconds for each.
constexpr std::chrono::seconds kHandshakeTimeout{30};
// Keeps a persistent accept error, such as running out of file descriptors, from turning the loop
// into a busy spin.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};
constexpr std::size_t kLargestClientMessage = 16 * 1024 * 1024;
constexpr std::size_t kLargestCloseReason = 123;
constexpr std::string_view kServerName = "tessival-relay-sim";

using WebSocket = websocket::stream<ByteStream>;

// One connection's WebSocket I/O for the session logic above it.
class WebSocketSession final : public detail::SessionCore {
public:
    WebSocketSession(WebSocket ws, detail::SessionContext context)
        : SessionCore(ws.get_executor(), std::move(context)), ws_(std::move(ws)) {
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
            const std::string_view bytes(payload.data(), payload.size());
            switch (kind) {
                case websocket::frame_type::ping:
                    record_control_frame(ClientFrameKind::Ping, bytes, 0);
                    break;
                case websocket::frame_type::pong:
                    record_control_frame(ClientFrameKind::Pong, bytes, 0);
                    break;
                case websocket::frame_type::close:
                    record_peer_close();
                    break;
            }
        });
    }

private:
    asio::awaitable<bool> transport_send(FrameType type, std::string_view payload) override {
        // The message type is a setting of the stream, so it has to be chosen before each write.
        ws_.binary(type == FrameType::Binary);
        const auto [error, written] = co_await ws_.async_write(asio::buffer(payload.data(), payload.size()), kToken);
        co_return !error;
    }

    asio::awaitable<bool> transport_ping(std::string_view payload) override {
        // ping_data has a fixed capacity and throws when overfilled; an oversized payload is
        // reported as a failed send instead.
        if (payload.size() > websocket::ping_data::static_capacity) co_return false;
        const auto [error] = co_await ws_.async_ping(websocket::ping_data(payload.data(), payload.size()), kToken);
        co_return !error;
    }

    asio::awaitable<void> transport_close(std::uint16_t code, std::string_view reason) override {
        const auto kept = reason.substr(0, kLargestCloseReason);
        websocket::close_reason close_reason(static_cast<websocket::close_code>(code),
                                             beast::string_view(kept.data(), kept.size()));
        const auto [error] = co_await ws_.async_close(close_reason, kToken);
        if (error) {
            log("close failed: " + error.message());
            co_return;
        }
        // The close operation read the client's answer itself, past the control callback.
        record_peer_close();
    }

    // Reached from the control callback when the client closes, and from transport_close when this
    // side does. The flag keeps it to one record if both happen.
    void record_peer_close() {
        if (peer_close_recorded_) return;
        peer_close_recorded_ = true;
        const auto& reason = ws_.reason();
        record_control_frame(ClientFrameKind::Close, std::string_view(reason.reason.data(), reason.reason.size()),
                             reason.code);
    }

    asio::awaitable<bool> transport_write_raw(std::string_view bytes) override {
        // Writes to the layer beneath the WebSocket, so the bytes go out without a frame header.
        // It must not overlap a write on ws_, or the two would mix on the wire.
        const auto [error, written] =
            co_await asio::async_write(ws_.next_layer(), asio::buffer(bytes.data(), bytes.size()), kToken);
        co_return !error;
    }

    asio::awaitable<std::optional<detail::IncomingMessage>> transport_read() override {
        beast::flat_buffer buffer;
        const auto [error, read] = co_await ws_.async_read(buffer, kToken);
        if (error) {
            if (!closing() && !stalled() && error != websocket::error::closed)
                log("connection lost: " + error.message());
            co_return std::nullopt;
        }
        co_return detail::IncomingMessage{ws_.got_text() ? FrameType::Text : FrameType::Binary,
                                          beast::buffers_to_string(buffer.data())};
    }

    // Closes the underlying stream directly, so the client sees the connection end without a
    // WebSocket close frame.
    void transport_drop() noexcept override { ws_.next_layer().close(); }

    void transport_cancel() noexcept override { ws_.next_layer().tcp().cancel(); }

    WebSocket ws_;
    bool peer_close_recorded_ = false;
};

std::string host_for_url(const std::string& host) {
    return host.find(':') == std::string::npos ? host : "[" + host + "]";
}

core::Expected<std::string> read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) return core::unexpected("cannot read " + path);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

}  // namespace

// State shared by the server's coroutines, which run on the one thread that start creates. They
// hold a pointer to this object, so it lives behind a unique_ptr and does not move.
struct Server::Impl {
    explicit Impl(ServerOptions server_options) : options(std::move(server_options)) { acceptor.emplace(*io); }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(tcp::socket socket);
    asio::awaitable<void> upgrade(ByteStream stream, std::uint64_t id);
    static asio::awaitable<void> refuse(ByteStream& stream, const http::request<http::string_body>& request,
                                        unsigned status);
    void log(std::string_view line) const {
        if (options.log) options.log(line);
    }

    // Destroyed in reverse: the thread is joined before the io_context goes,
    // and the io_context (with every connection) before what they refer to.
    // stop() destroys the acceptor and then the io_context early, which ends
    // every connection, upgraded or not.
    ServerOptions options;
    // Filled in by start before the I/O thread exists.
    UpgradePolicy policy;
    Transcript transcript;
    // Empty means plain TCP; both serve and url decide by it.
    std::optional<ssl::context> tls_context;
    std::optional<asio::io_context> io{std::in_place, 1};
    std::optional<tcp::acceptor> acceptor;
    // The port actually bound, which differs from the requested one when that was 0.
    std::uint16_t port = 0;
    // Weak pointers let a finished session be freed; upgrade prunes the expired entries.
    std::vector<std::weak_ptr<detail::SessionCore>> sessions;  // touched on the I/O thread only
    std::thread thread;
};

asio::awaitable<void> Server::Impl::accept_loop() {
    while (true) {
        // The next connection, served on its own.
        auto [error, socket] = co_await acceptor->async_accept(kToken);
        // Closing the acceptor aborts the pending accept, and that ends the loop. Other errors are
        // logged and retried after a pause.
        if (error == asio::error::operation_aborted) co_return;
        if (error) {
            log("accept failed: " + error.message());
            asio::steady_timer pause(*io, kAcceptRetryPause);
            co_await pause.async_wait(kToken);
            continue;
        }
        beast::error_code ignored;
        // Turns off Nagle's algorithm so that small frames are not held back, which would distort
        // a scenario's timing. A failure here costs only latency.
        socket.set_option(tcp::no_delay(true), ignored);
        // Spawned rather than awaited, so a client that is slow to shake hands does not hold up
        // the next accept.
        asio::co_spawn(*io, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> Server::Impl::serve(tcp::socket socket) {
    // The id is taken before TLS, so a connection that fails its handshake still has a transcript
    // entry.
    const auto id = transcript.open_connection();
    beast::tcp_stream stream(std::move(socket));
    if (!tls_context) {
        co_await upgrade(ByteStream(plain_transport(std::move(stream))), id);
        co_return;
    }
    // TLS first, when the server has a certificate.
    ssl::stream<beast::tcp_stream> secure(std::move(stream), *tls_context);
    // The deadline belongs to the TCP layer; when it passes, the pending handshake completes with
    // an error instead of hanging.
    secure.next_layer().expires_after(kHandshakeTimeout);
    const auto [error] = co_await secure.async_handshake(ssl::stream_base::server, kToken);
    if (error) {
        log("connection " + std::to_string(id) + ": TLS handshake failed: " + error.message());
        transcript.end_connection(id);
        co_return;
    }
    co_await upgrade(ByteStream(tls_transport(std::move(secure))), id);
}

// Carries a connection from its HTTP request to its scenario. Until the session exists, each early
// return must call end_connection itself, or the transcript entry would stay open.
asio::awaitable<void> Server::Impl::upgrade(ByteStream stream, std::uint64_t id) {
    const auto prefix = "connection " + std::to_string(id) + ": ";

    // Read the upgrade request.
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    stream.expires_after(kHandshakeTimeout);
    const auto [read_error, read] = co_await http::async_read(stream, buffer, request, kToken);
    if (read_error) {
        log(prefix + "no upgrade request: " + read_error.message());
        transcript.end_connection(id);
        co_return;
    }

    // Decide: upgrade, or answer with an HTTP status. The key never reaches the log.
    const std::string target(request.target());
    const unsigned status = upgrade_status(policy, target, websocket::is_upgrade(request));
    transcript.set_request(id, target, status);
    log(prefix + protocol::mask_api_key(target) + " -> " + std::to_string(status));
    if (status != kSwitchingProtocols) {
        co_await refuse(stream, request, status);
        transcript.end_connection(id);
        co_return;
    }

    // Upgrade: frames go out whole, the client may stay silent for ever.
    stream.expires_never();
    WebSocket ws(std::move(stream));
    // The TCP deadline was switched off above so that it cannot clash with the WebSocket's own
    // timers. Beast's suggested server settings still limit the opening and closing handshakes;
    // only the idle limit is removed.
    auto timeouts = websocket::stream_base::timeout::suggested(beast::role_type::server);
    timeouts.idle_timeout = websocket::stream_base::none();
    ws.set_option(timeouts);
    // The decorator edits the response that async_accept sends, so it must be set before that
    // call.
    ws.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(http::field::server, kServerName); }));
    // Without this Beast may split a large message into several frames.
    ws.auto_fragment(false);
    ws.read_message_max(kLargestClientMessage);
    // The request was already consumed from the stream, so it is passed in rather than read again.
    const auto [accept_error] = co_await ws.async_accept(request, kToken);
    if (accept_error) {
        log(prefix + "upgrade failed: " + accept_error.message());
        transcript.end_connection(id);
        co_return;
    }

    // Play the path's scenario; the session's reader closes the record.
    const auto route = options.routes.find(target_path(target));
    // The local pointer keeps the session alive while run is suspended; the list below holds only
    // a weak one.
    auto session = std::make_shared<WebSocketSession>(
        std::move(ws), detail::SessionContext{id, target, &transcript, options.faults, options.log});
    // Pruning at each new connection keeps the list from growing with every client ever served.
    std::erase_if(sessions, [](const auto& earlier) { return earlier.expired(); });
    sessions.push_back(session);
    // The route is used without a check against end(). This relies on upgrade_status granting an
    // upgrade only for paths in the policy, which start copied from these same routes.
    co_await session->run(route->second);
}

asio::awaitable<void> Server::Impl::refuse(ByteStream& stream, const http::request<http::string_body>& request,
                                           unsigned status) {
    http::response<http::string_body> response;
    response.version(request.version());
    response.result(status);
    response.set(http::field::server, kServerName);
    response.set(http::field::content_type, "text/plain");
    response.keep_alive(false);
    // The body is the status's standard phrase, so 404 answers "Not Found" and a newline.
    response.body() = std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\n";
    // Derives Content-Length from the body, so it has to come after the body is set.
    response.prepare_payload();
    // The answer, then the end of the connection: the request was read whole, so this is a FIN.
    (void)co_await http::async_write(stream, response, kToken);
    stream.close();
}

// Only reads the two files; whether their contents are valid PEM is found out in Server::start.
core::Expected<TlsConfig> load_tls_files(const std::string& certificate_path, const std::string& key_path) {
    auto certificate = read_file(certificate_path);
    if (!certificate) return core::unexpected(certificate.error());
    auto key = read_file(key_path);
    if (!key) return core::unexpected(key.error());
    return TlsConfig{std::move(certificate.value()), std::move(key.value())};
}

core::Expected<std::unique_ptr<Server>> Server::start(ServerOptions options) {
    // Loopback only: the simulator is never reachable from the network.
    beast::error_code error;
    const auto address = asio::ip::make_address(options.host, error);
    if (error) return core::unexpected("not an IP address: " + options.host);
    if (!address.is_loopback()) return core::unexpected("not a loopback address: " + options.host);

    auto impl = std::make_unique<Impl>(std::move(options));
    for (const auto& [path, handler] : impl->options.routes) impl->policy.paths.push_back(path);
    impl->policy.api_key = impl->options.api_key;
    impl->policy.refuse_status = impl->options.refuse_status;

    // The certificate and key, when serving TLS.
    if (const auto& tls = impl->options.tls) {
        auto& context = impl->tls_context.emplace(ssl::context::tls_server);
        context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                            ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
        context.use_certificate_chain(asio::buffer(tls->certificate_chain_pem), error);
        if (error) return core::unexpected("TLS certificate rejected: " + error.message());
        context.use_private_key(asio::buffer(tls->private_key_pem), ssl::context::pem, error);
        if (error) return core::unexpected("TLS key rejected: " + error.message());
    }

    // Listen.
    const tcp::endpoint endpoint(address, impl->options.port);
    const auto where = host_for_url(impl->options.host) + ":" + std::to_string(impl->options.port);
    auto& acceptor = *impl->acceptor;
    if (acceptor.open(endpoint.protocol(), error); error)
        return core::unexpected("cannot listen on " + where + ": " + error.message());
    acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (acceptor.bind(endpoint, error); error)
        return core::unexpected("cannot listen on " + where + ": " + error.message());
    if (acceptor.listen(asio::socket_base::max_listen_connections, error); error) {
        return core::unexpected("cannot listen on " + where + ": " + error.message());
    }
    impl->port = acceptor.local_endpoint().port();

    // Serve on a thread of its own.
    asio::co_spawn(*impl->io, impl->accept_loop(), asio::detached);
    impl->thread = std::thread([&io = *impl->io] { io.run(); });
    return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

const std::string& Server::host() const noexcept { return impl_->options.host; }
std::uint16_t Server::port() const noexcept { return impl_->port; }
const Transcript& Server::transcript() const noexcept { return impl_->transcript; }

std::string Server::url(std::string_view target) const {
    return std::string(impl_->tls_context ? "wss://" : "ws://") + host_for_url(impl_->options.host) + ":" +
           std::to_string(impl_->port) + std::string(target);
}

// A second call finds no joinable thread and returns, so the destructor may follow an explicit
// stop. It must not be called on the I/O thread, which would then wait for itself. Host, port, url
// and transcript remain usable afterwards.
void Server::stop() {
    if (!impl_->thread.joinable()) return;
    // On the I/O thread: accept nothing more and drop every upgraded connection.
    std::promise<void> dropped;
    // The session list belongs to the I/O thread, so the work is posted there. Capturing locals by
    // reference works because this function waits for the promise before going on.
    asio::post(*impl_->io, [&] {
        beast::error_code ignored;
        impl_->acceptor->close(ignored);
        for (const auto& weak : impl_->sessions) {
            if (const auto session = weak.lock()) session->abort();
        }
        dropped.set_value();
    });
    dropped.get_future().wait();
    // Stop the thread, then destroy what is left: connections still upgrading go with the io_context.
    impl_->io->stop();
    impl_->thread.join();
    // With the thread joined, this thread may touch the list.
    impl_->sessions.clear();
    // The acceptor refers to the io_context, so it has to go first.
    impl_->acceptor.reset();
    impl_->io.reset();
}

}  // namespace tessival::relay_sim
