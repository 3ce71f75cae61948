// The two transports behind ByteStream: every Asio and SSL operation on them
// is compiled here, once, for the type-erased handlers.
#include "tessival/relay_sim/byte_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>

namespace tessival::relay_sim {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

constexpr std::chrono::seconds kShutdownTimeout{2};

// Hands a completion to an erased handler. Asio and Beast operations get
// this plain callable rather than the any_completion_handler itself (whose
// executor Boost 1.81's Beast cannot post to); it completes on the stream's
// executor, the one thread everything here runs on.
struct Resume {
    ByteStream::IoHandler handler;
    void operator()(boost::system::error_code error, std::size_t bytes) { std::move(handler)(error, bytes); }
};

class PlainTransport final : public ByteStream::Transport {
public:
    explicit PlainTransport(beast::tcp_stream stream) : stream_(std::move(stream)) {}

    ByteStream::executor_type get_executor() override { return stream_.get_executor(); }
    void async_read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_read_some(buffer, Resume{std::move(handler)});
    }
    void async_write_some(ByteStream::WriteBuffers buffers, ByteStream::IoHandler handler) override {
        stream_.async_write_some(buffers, Resume{std::move(handler)});
    }
    void async_teardown(beast::role_type, ByteStream::DoneHandler handler) override {
        // Our side of the TCP connection ends here; the handler runs after this call returns.
        boost::system::error_code ignored;
        stream_.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        asio::post(stream_.get_executor(),
                   [done = std::move(handler)]() mutable { std::move(done)(boost::system::error_code{}); });
    }
    beast::tcp_stream& tcp() override { return stream_; }

private:
    beast::tcp_stream stream_;
};

class TlsTransport final : public ByteStream::Transport {
public:
    explicit TlsTransport(asio::ssl::stream<beast::tcp_stream> stream) : stream_(std::move(stream)) {}

    ByteStream::executor_type get_executor() override { return stream_.get_executor(); }
    void async_read_some(asio::mutable_buffer buffer, ByteStream::IoHandler handler) override {
        stream_.async_read_some(buffer, Resume{std::move(handler)});
    }
    void async_write_some(ByteStream::WriteBuffers buffers, ByteStream::IoHandler handler) override {
        stream_.async_write_some(buffers, Resume{std::move(handler)});
    }
    void async_teardown(beast::role_type, ByteStream::DoneHandler handler) override {
        // TLS close_notify (bounded by a timeout), then our side of the TCP connection ends.
        stream_.next_layer().expires_after(kShutdownTimeout);
        stream_.async_shutdown([this, done = std::move(handler)](boost::system::error_code) mutable {
            boost::system::error_code ignored;
            stream_.next_layer().socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
            std::move(done)(boost::system::error_code{});
        });
    }
    beast::tcp_stream& tcp() override { return stream_.next_layer(); }

private:
    asio::ssl::stream<beast::tcp_stream> stream_;
};

}  // namespace

void ByteStream::close() noexcept {
    boost::system::error_code ignored;
    auto& socket = tcp().socket();
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

std::unique_ptr<ByteStream::Transport> plain_transport(beast::tcp_stream stream) {
    return std::make_unique<PlainTransport>(std::move(stream));
}

std::unique_ptr<ByteStream::Transport> tls_transport(asio::ssl::stream<beast::tcp_stream> stream) {
    return std::make_unique<TlsTransport>(std::move(stream));
}

void beast_close_socket(ByteStream& stream) { stream.close(); }

}  // namespace tessival::relay_sim
