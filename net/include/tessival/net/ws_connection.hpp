// One WebSocket connection to a feed, over TCP for "ws" URLs and over TLS
// for "wss" URLs, behind one small interface so the feed clients need not
// know which.
//
// Beast's HTTP layer performs the upgrade; the frames are read by our own
// parser straight from one large buffer, many frames per socket read, and a
// message in a single frame is handed out in place (no copy per message).
//
// TLS always verifies the server: the system trust store (which honours
// SSL_CERT_FILE / SSL_CERT_DIR), SNI and host-name verification; there is no
// way to turn verification off. No deadlines are set on connecting: callers
// abort the operations (every step, the name lookup included, ends at once
// when cancelled). Reading can watch the link's liveness: after a while of
// silence it sends a ping frame, and after longer it gives the link up.
// Beast stays inside the source file; this header costs only Asio's
// coroutine types.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"
#include "tessival/net/link_monitor.hpp"
#include "tessival/net/ws_frames.hpp"
#include "tessival/net/ws_url.hpp"

namespace tessival::net {

// Largest message accepted from a feed; a larger one fails the read.
inline constexpr std::size_t kMaxFeedMessageBytes = 4 * 1024 * 1024;

// Dead: the link stayed silent for the whole of Liveness::dead_after.
enum class FrameKind { Text, Binary, Closed, Ended, Failed, Dead };

// How a read watches the link. Silence is time spent waiting on the socket
// with nothing arriving; bytes of any kind end it. After `ping_after` of
// silence a ping frame is sent (a peer answers it by protocol); after
// `dead_after` the read gives up and reads Dead. `monitor`, when given, is
// told when each silence begins and ends. The connection's executor must be
// a strand (a task's): the silence timer cancels the socket read from it.
struct Liveness {
    std::chrono::steady_clock::duration ping_after;
    std::chrono::steady_clock::duration dead_after;
    LinkMonitor* monitor = nullptr;
};

struct ReadResult {
    FrameKind kind = FrameKind::Failed;
    std::string_view text;  // the message, valid until the next read; at least
                            // kWsMessagePadding readable bytes follow it
    std::string error;      // for Failed
};

class WsConnection {
public:
    WsConnection(WsConnection&&) noexcept;
    WsConnection& operator=(WsConnection&&) noexcept;
    ~WsConnection();

    // Reads the URL (parse_ws_url: a URL that can never work is refused
    // before any connection), resolves, connects, performs TLS for wss and
    // the upgrade handshake. The error is the description of the first step
    // that failed.
    static boost::asio::awaitable<core::Expected<WsConnection>> open(boost::asio::any_io_executor executor,
                                                                     std::string url);

    // The next message. Ping frames are answered with a pong carrying the
    // same payload while reading; pong frames are skipped. A close frame is
    // echoed and reads Closed; a protocol violation closes the connection
    // with the matching status and reads Failed with Beast's error text.
    boost::asio::awaitable<ReadResult> read();
    // The same, watching the link's liveness while it waits.
    boost::asio::awaitable<ReadResult> read(const Liveness& liveness);

    // The next message when it lies whole in one frame in what has been read
    // already: what read() would return, without a coroutine and without
    // waiting. std::nullopt when read() is needed: nothing whole is buffered,
    // or a control frame, a fragment or a violation comes next.
    std::optional<ReadResult> read_buffered();

    boost::asio::awaitable<boost::system::error_code> write_text(std::string_view text);

    // Bytes its buffers hold between reads: about 128 KiB, also after a
    // message of up to kMaxFeedMessageBytes has been read and done with.
    [[nodiscard]] std::size_t retained_bytes() const noexcept;

    struct Impl;  // one per transport, defined in the source file
    explicit WsConnection(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace tessival::net
