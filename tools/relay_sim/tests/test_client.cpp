/*
 * Turns Beast's asynchronous WebSocket operations into blocking calls for the tests. connect()
 * builds the layers in order, TCP, then TLS if a certificate is given, then the WebSocket upgrade,
 * and each operation goes through Impl::run, which drives the client's own io_context on the
 * calling thread until the operation has completed. Nothing happens between calls, so a server's
 * ping is answered only while a read is running. Incoming frames pass through the pending queue,
 * from which next() hands them out one at a time, and the ended flag stops further reads and
 * writes.
 */
#include "test_client.hpp"

#include <algorithm>
#include <deque>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "tessival/relay_sim/byte_stream.hpp"

namespace tessival::relay_sim::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// One completion type for every operation, so Beast's code is compiled once per operation.
struct Completion {
    // Points at a local variable of run(), which must not return while an operation could still
    // write to it.
    std::optional<beast::error_code>* result;
    // The defaulted size lets the same type serve operations that report a byte count and those
    // that report only an error.
    void operator()(beast::error_code error, std::size_t = 0) const { *result = error; }
};

}  // namespace

// Members are destroyed in reverse order, so io and the TLS context outlive the streams that use
// them.
struct TestClient::Impl {
    asio::io_context io;
    std::optional<ssl::context> tls;
    std::optional<beast::tcp_stream> tcp;
    std::optional<websocket::stream<ByteStream>> ws;
    std::chrono::milliseconds timeout{5000};
    std::deque<ServerFrame> pending;  // control frames seen during a read, then the message
    bool ended = false;

    // Runs one asynchronous operation to completion, or closes the connection at the timeout.
    template <class Start>
    beast::error_code run(Start start) {
        std::optional<beast::error_code> result;
        start(Completion{&result});
        // An io_context that ran out of work stays stopped, and without the restart the next run
        // would return at once.
        io.restart();
        io.run_for(timeout);
        if (result) return *result;
        // Closing the socket makes an operation pending on it finish with an error. The second run
        // lets that handler fire while result still exists. The caller gets timed_out whatever the
        // operation itself reported, and next() relies on that value.
        close_socket();
        io.restart();
        io.run();
        return asio::error::timed_out;
    }

    // Closes whichever layer holds the socket at this stage. Errors are ignored because the socket
    // may already be closed.
    void close_socket() {
        if (ws) ws->next_layer().close();
        if (tcp) {
            beast::error_code ignored;
            tcp->socket().close(ignored);
        }
    }
};

std::unique_ptr<TestClient> TestClient::connect(const ConnectOptions& options, Refused* refused) {
    auto impl = std::make_unique<Impl>();
    impl->timeout = options.timeout;
    const auto fail = [&](beast::error_code error, unsigned status) -> std::unique_ptr<TestClient> {
        if (refused != nullptr) *refused = Refused{status, error.message()};
        return nullptr;
    };

    // TCP, then TLS when asked (verifying the peer and its address), then the upgrade.
    auto& tcp = impl->tcp.emplace(impl->io);
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), options.port);
    if (const auto error = impl->run([&](Completion done) { tcp.async_connect(endpoint, done); }))
        return fail(error, 0);
    std::unique_ptr<ByteStream::Transport> transport;
    if (options.trusted_certificate_pem) {
        auto& context = impl->tls.emplace(ssl::context::tls_client);
        context.add_certificate_authority(asio::buffer(*options.trusted_certificate_pem));
        context.set_verify_mode(ssl::verify_peer);
        // The socket moves into the TLS stream, so the emptied optional is reset and close_socket
        // won't touch it.
        ssl::stream<beast::tcp_stream> secure(std::move(tcp), context);
        impl->tcp.reset();
        secure.set_verify_callback(ssl::host_name_verification("127.0.0.1"));
        auto handshake = impl->run([&](Completion done) { secure.async_handshake(ssl::stream_base::client, done); });
        if (handshake) return fail(handshake, 0);
        transport = tls_transport(std::move(secure));
    } else {
        transport = plain_transport(std::move(tcp));
        impl->tcp.reset();
    }
    auto& ws = impl->ws.emplace(ByteStream(std::move(transport)));
    // The raw pointer stays valid when the unique_ptr is moved into the client, because the Impl
    // itself doesn't move. The callback can't outlive it either, as the Impl owns the stream that
    // holds the callback.
    ws.control_callback([raw = impl.get()](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::ping) {
            raw->pending.push_back({ServerFrameKind::Ping, std::string(payload), 0});
        } else if (kind == websocket::frame_type::pong) {
            raw->pending.push_back({ServerFrameKind::Pong, std::string(payload), 0});
        } else if (kind == websocket::frame_type::close) {
            const auto& reason = raw->ws->reason();
            raw->pending.push_back(
                {ServerFrameKind::Close, std::string(reason.reason.data(), reason.reason.size()), reason.code});
        }
    });
    websocket::response_type response;
    const auto error =
        impl->run([&](Completion done) { ws.async_handshake(response, "127.0.0.1", options.target, done); });
    // An answer other than 101 makes the handshake fail, and its status, 401 for example, is
    // passed on to the caller.
    if (error) return fail(error, response.result_int());
    // The constructor is private, so make_unique can't be used here.
    return std::unique_ptr<TestClient>(new TestClient(std::move(impl)));
}

TestClient::TestClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Drops the connection without a closing handshake, then runs the handlers still waiting before
// the streams are destroyed.
TestClient::~TestClient() {
    impl_->close_socket();
    impl_->io.restart();
    impl_->io.run();
}

bool TestClient::send_text(std::string_view text) {
    if (impl_->ended) return false;
    // Marks the message as text, since Beast can send binary messages through the same call.
    impl_->ws->text(true);
    return !impl_->run([&](Completion done) { impl_->ws->async_write(asio::buffer(text.data(), text.size()), done); });
}

bool TestClient::send_ping(std::string_view payload) {
    if (impl_->ended) return false;
    return !impl_->run(
        [&](Completion done) { impl_->ws->async_ping(websocket::ping_data(payload.data(), payload.size()), done); });
}

// Returns queued frames before reading again. A read ends only with a whole message or an error,
// and control frames met on the way are queued first, so a ping followed by a text comes out in
// that order.
std::optional<ServerFrame> TestClient::next() {
    if (!impl_->pending.empty()) {
        auto frame = std::move(impl_->pending.front());
        impl_->pending.pop_front();
        return frame;
    }
    if (impl_->ended) return std::nullopt;

    // Read one message; control frames met on the way are queued first.
    beast::flat_buffer buffer;
    const auto error = impl_->run([&](Completion done) { impl_->ws->async_read(buffer, done); });
    if (error == asio::error::timed_out) {
        // The control frames met before the timeout, then nothing.
        impl_->ended = true;
        // Recurses only once more, because ended is now set: the call returns a queued frame or
        // nothing.
        return next();
    }
    if (error) {
        impl_->ended = true;
        // A close frame also ends the read with an error. Ended is added only when no Close is
        // queued, so a connection reports a single ending.
        const bool closed = std::any_of(impl_->pending.begin(), impl_->pending.end(),
                                        [](const ServerFrame& frame) { return frame.kind == ServerFrameKind::Close; });
        if (!closed) impl_->pending.push_back({ServerFrameKind::Ended, error.message(), 0});
    } else {
        const auto kind = impl_->ws->got_text() ? ServerFrameKind::Text : ServerFrameKind::Binary;
        impl_->pending.push_back({kind, beast::buffers_to_string(buffer.data()), 0});
    }
    return next();
}

std::vector<ServerFrame> TestClient::read_to_end() {
    std::vector<ServerFrame> frames;
    while (auto frame = next()) {
        frames.push_back(*frame);
        if (frame->kind == ServerFrameKind::Close || frame->kind == ServerFrameKind::Ended) break;
    }
    return frames;
}

// Ends the client even if the handshake fails, and a second call does nothing. Frames already
// queued can still be fetched with next().
void TestClient::close() {
    if (impl_->ended) return;
    (void)impl_->run([&](Completion done) { impl_->ws->async_close(websocket::close_code::normal, done); });
    impl_->ended = true;
}

unsigned upgrade_status(std::uint16_t port, const std::string& target) {
    TestClient::Refused refused;
    auto client =
        TestClient::connect(ConnectOptions{port, target, std::nullopt, std::chrono::milliseconds(5000)}, &refused);
    // connect() reports a status only on failure, so success is stated here as 101. The client is
    // destroyed on return, which drops the connection.
    return client ? 101 : refused.http_status;
}

// Leaving the certificate empty is what selects ws over wss.
ConnectOptions plain(std::uint16_t port, std::string target) {
    return ConnectOptions{port, std::move(target), std::nullopt, std::chrono::milliseconds(5000)};
}

}  // namespace tessival::relay_sim::testing
