/*
 * Turns relay sessions into recording lines, one session after another. record_relay sends the
 * header to the sink once, then loops over record_session, lending it the start time and the frame
 * count so that both carry over from one connection to the next. A session hands each text frame
 * to the sink and reports how it ended, which decides between another attempt and the final
 * return.
 */
#include "recorder.hpp"

#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <optional>

#include "tessival/async/sleep.hpp"
#include "tessival/net/feed_client.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/net/ws_connection.hpp"
#include "tessival/protocol/recording.hpp"

namespace tessival::recorder {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kTarget = "tessival_record";

// Pause leads to a wait and a new connection; Stop means the sink refused a line and ends the
// recording.
enum class SessionEnd { Pause, Stop };

asio::awaitable<SessionEnd> record_session(const RecorderOptions& options, const std::string& masked_url,
                                           std::optional<Clock::time_point>& start, const LineSink& sink,
                                           std::uint64_t& written) {
    // Connect and subscribe, as the viewer does.
    auto connection = co_await net::WsConnection::open(co_await asio::this_coro::executor, options.url);
    if (!connection) {
        core::log::warn(kTarget, "connect failed ({}): {}", masked_url, connection.error());
        co_return SessionEnd::Pause;
    }
    const std::string request = protocol::subscribe_message(options.symbol);
    const auto ec = co_await connection->write_text(request);
    if (ec) {
        core::log::warn(kTarget, "subscribe send failed: {}", ec.message());
        co_return SessionEnd::Pause;
    }
    // Set by the first successful subscribe only. If that was 60 s ago, a frame arriving 2 s after
    // a reconnection gets offset 62000, not 2000.
    if (!start) start = Clock::now();
    core::log::info(kTarget, "recording {} from {}", options.symbol, masked_url);

    // Write every text frame with its offset; answer pings.
    for (;;) {
        const net::ReadResult frame = co_await connection->read();
        if (frame.kind == net::FrameKind::Binary) continue;
        // Whatever is neither binary nor text ends the session, but only Failed is logged as an
        // error.
        if (frame.kind != net::FrameKind::Text) {
            if (frame.kind == net::FrameKind::Failed) core::log::error(kTarget, "read failed: {}", frame.error);
            co_return SessionEnd::Pause;
        }
        const auto offset = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *start);
        // The sink comes before the count and the pong, so a refused line is not counted and pings
        // are recorded too.
        if (!sink(protocol::recording_line({offset.count(), std::string(frame.text)}))) co_return SessionEnd::Stop;
        ++written;
        if (std::holds_alternative<protocol::RelayPing>(protocol::decode_relay_frame(frame.text))) {
            co_await connection->write_text(protocol::pong_message());
        }
    }
}

}  // namespace

// The parameters are taken by value: they live in this coroutine's frame, which keeps the
// references held by record_session valid while it is suspended.
asio::awaitable<std::uint64_t> record_relay(RecorderOptions options, LineSink sink) {
    const std::string masked_url = protocol::mask_api_key(options.url);
    std::optional<Clock::time_point> start;
    std::uint64_t written = 0;
    // The header is not counted, so a sink that refuses it gives 0.
    if (!sink(protocol::recording_header_line())) co_return written;
    for (;;) {
        const SessionEnd end = co_await record_session(options, masked_url, start, sink, written);
        if (end == SessionEnd::Stop) co_return written;
        core::log::info(kTarget, "disconnected, reconnecting in {}...", net::log_duration(net::kFeedRetryPause));
        co_await async::sleep_for(net::kFeedRetryPause);
    }
}

}  // namespace tessival::recorder
