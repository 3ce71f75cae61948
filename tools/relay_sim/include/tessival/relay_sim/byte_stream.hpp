// A connected byte stream with its type erased: plain TCP, or TLS over TCP,
// behind one type. Beast's WebSocket and HTTP code is then compiled once for
// both, with one handler type per operation instead of one per stream and
// call site, which is most of what these translation units cost to build.
//
// Reads and writes are forwarded to the transport with the handler wrapped
// in asio::any_completion_handler (its executor, allocator and cancellation
// slot are kept). A read fills the first non-empty buffer it is given and a
// write sends at most the first 16 non-empty buffers, as a read_some and a
// write_some may. Costs one small allocation per operation.
//
// Include only where Beast is used anyway (the server, the test client).
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace tessival::relay_sim {

class ByteStream {
public:
    using executor_type = boost::asio::any_io_executor;
    using IoHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;
    using DoneHandler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
    static constexpr std::size_t kMaxWriteBuffers = 16;
    using WriteBuffers = std::array<boost::asio::const_buffer, kMaxWriteBuffers>;

    // What lies underneath; one implementation per kind of stream.
    class Transport {
    public:
        virtual ~Transport() = default;
        virtual executor_type get_executor() = 0;
        virtual void async_read_some(boost::asio::mutable_buffer buffer, IoHandler handler) = 0;
        // `buffers` ends with empty buffers when fewer are given; the operation keeps its own copy.
        virtual void async_write_some(WriteBuffers buffers, IoHandler handler) = 0;
        // The end of a WebSocket connection (TLS close_notify first, when TLS).
        virtual void async_teardown(boost::beast::role_type role, DoneHandler handler) = 0;
        virtual boost::beast::tcp_stream& tcp() = 0;
    };

    explicit ByteStream(std::unique_ptr<Transport> transport) : transport_(std::move(transport)) {}

    executor_type get_executor() { return transport_->get_executor(); }

    template <class MutableBufferSequence, class ReadToken>
    auto async_read_some(const MutableBufferSequence& buffers, ReadToken&& token) {
        return boost::asio::async_initiate<ReadToken, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Transport* transport, boost::asio::mutable_buffer buffer) {
                transport->async_read_some(buffer, IoHandler(std::move(handler)));
            },
            token, transport_.get(), first_non_empty(buffers));
    }

    template <class ConstBufferSequence, class WriteToken>
    auto async_write_some(const ConstBufferSequence& buffers, WriteToken&& token) {
        WriteBuffers flat{};
        std::size_t count = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers) && count < kMaxWriteBuffers; ++it) {
            const boost::asio::const_buffer buffer(*it);
            if (buffer.size() > 0) flat[count++] = buffer;
        }
        return boost::asio::async_initiate<WriteToken, void(boost::system::error_code, std::size_t)>(
            [](auto handler, Transport* transport, WriteBuffers write_buffers) {
                transport->async_write_some(write_buffers, IoHandler(std::move(handler)));
            },
            token, transport_.get(), flat);
    }

    Transport& transport() noexcept { return *transport_; }
    boost::beast::tcp_stream& tcp() noexcept { return transport_->tcp(); }
    void expires_after(std::chrono::steady_clock::duration timeout) { tcp().expires_after(timeout); }
    void expires_never() { tcp().expires_never(); }
    // Closes the TCP connection at once (no close_notify, no FIN wait).
    void close() noexcept;

private:
    template <class MutableBufferSequence>
    static boost::asio::mutable_buffer first_non_empty(const MutableBufferSequence& buffers) {
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            const boost::asio::mutable_buffer buffer(*it);
            if (buffer.size() > 0) return buffer;
        }
        return {};
    }

    std::unique_ptr<Transport> transport_;
};

[[nodiscard]] std::unique_ptr<ByteStream::Transport> plain_transport(boost::beast::tcp_stream stream);
[[nodiscard]] std::unique_ptr<ByteStream::Transport> tls_transport(
    boost::asio::ssl::stream<boost::beast::tcp_stream> stream);

// Beast's customisation points, found by argument-dependent lookup.
void beast_close_socket(ByteStream& stream);

template <class TeardownHandler>
void async_teardown(boost::beast::role_type role, ByteStream& stream, TeardownHandler&& handler) {
    stream.transport().async_teardown(role, ByteStream::DoneHandler(std::forward<TeardownHandler>(handler)));
}

}  // namespace tessival::relay_sim
