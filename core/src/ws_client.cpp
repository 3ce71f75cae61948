#include "tessival/core/ws_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <variant>

#include "tessival/core/async/sleep.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/core/ws_connection.hpp"

namespace tessival::core {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kTarget = log_target::ws_client;
static_assert(kWsMessagePadding >= kDecodePadding);

// How one connection ended, and so what the loop does next.
enum class SessionEnd {
    Pause,          // connecting failed or the stream ended: log, pause, reconnect
    Retry,          // the subscribe request could not be written: already paused, reconnect
    ConsumerGone,   // a depth, trade or volume consumer is gone: the task ends
};

struct Queues {
    async::Sender<DepthUpdate> depth;
    async::Sender<TradeUpdate> trades;
    async::Sender<RtVolumeUpdate> rt_volume;
    async::Sender<std::optional<ContractInfo>> contract_info;
};

// Depth records handed over at most this many at a time.
constexpr std::size_t kHandOverBatch = 256;

// The gathered depth records into the depth queue, in order, waiting for room
// as needed; false once its receiver is gone.
asio::awaitable<bool> hand_over(std::vector<DepthUpdate>& pending, Queues& queues) {
    if (pending.empty()) co_return true;
    const bool delivered = co_await queues.depth.send_all(pending);
    if (delivered) co_return true;
    log::debug(kTarget, "Depth receiver dropped");
    co_return false;
}

// Hands one decoded frame other than a depth record on. False when the task must end.
asio::awaitable<bool> deliver(RelayMessage message, std::string_view frame, WsConnection& connection, Queues& queues) {
    if (auto* trade = std::get_if<TradeUpdate>(&message)) {
        const bool delivered = co_await queues.trades.send(std::move(*trade));
        if (delivered) co_return true;
        log::debug(kTarget, "Trade receiver dropped");
        co_return false;
    }
    if (auto* volume = std::get_if<RtVolumeUpdate>(&message)) {
        const bool delivered = co_await queues.rt_volume.send(*volume);
        if (delivered) co_return true;
        log::debug(kTarget, "RtVolume receiver dropped");
        co_return false;
    }
    if (auto* snapshot = std::get_if<SnapshotInserts>(&message)) {
        co_await replay_snapshot(std::move(*snapshot), queues.depth);
        co_return true;
    }
    if (auto* contract = std::get_if<ContractInfo>(&message)) {
        co_await queues.contract_info.send(std::optional<ContractInfo>(std::move(*contract)));
        co_return true;
    }
    if (std::holds_alternative<RelayPing>(message)) {
        co_await connection.write_text(pong_message());
    } else if (std::holds_alternative<RelayStatus>(message)) {
        log::debug(kTarget, "L2 WS status message: {}", frame);
    } else if (std::holds_alternative<UnknownKind>(message)) {
        log::debug(kTarget, "L2 WS unknown message type: {}", frame);
    }
    co_return true;
}

// One connection: connect, subscribe, read until it ends.
asio::awaitable<SessionEnd> run_session(const std::string& url, const std::string& masked_url,
                                        const std::string& symbol, RelayDecoder& decoder, Queues& queues,
                                        std::chrono::steady_clock::duration retry_pause) {
    // Connect: resolve, TCP, TLS for wss, upgrade.
    auto connection = co_await WsConnection::open(co_await asio::this_coro::executor, url);
    if (!connection) {
        log::warn(kTarget, "L2 WS connect failed ({}): {}", masked_url, connection.error());
        co_return SessionEnd::Pause;
    }

    // Subscribe; on failure pause with the connection still held, then drop it.
    const std::string request = subscribe_message(symbol);
    const auto ec = co_await connection->write_text(request);
    if (ec) {
        log::warn(kTarget, "L2 WS subscribe send failed: {}", ec.message());
        co_await async::sleep_for(retry_pause);
        co_return SessionEnd::Retry;
    }
    log::info(kTarget, "L2 WS connected, subscribed to {}", symbol);

    // Read: depth records are gathered and handed over in one batch whenever
    // the next read could wait for the socket, before any other message and
    // at most kHandOverBatch at a time: none is held back while we wait.
    std::vector<DepthUpdate> pending;
    pending.reserve(kHandOverBatch);
    for (;;) {
        // The next message straight from the buffer when it lies whole there.
        std::optional<ReadResult> buffered = connection->read_buffered();
        if (!pending.empty() && (!buffered || pending.size() >= kHandOverBatch)) {
            const bool handed_over = co_await hand_over(pending, queues);
            if (!handed_over) co_return SessionEnd::ConsumerGone;
        }
        // Otherwise from the socket, waiting as long as it takes.
        ReadResult frame;
        if (buffered) {
            frame = std::move(*buffered);
        } else {
            frame = co_await connection->read();
        }
        if (frame.kind == FrameKind::Text) {
            // The reader leaves padding after every message: parse it where it lies.
            RelayMessage message = decoder.decode_padded(frame.text);
            if (auto* update = std::get_if<DepthUpdate>(&message)) {
                pending.push_back(std::move(*update));
                continue;
            }
            const bool handed_over = co_await hand_over(pending, queues);
            if (!handed_over) co_return SessionEnd::ConsumerGone;
            const bool delivered = co_await deliver(std::move(message), frame.text, *connection, queues);
            if (!delivered) co_return SessionEnd::ConsumerGone;
            continue;
        }
        // Whatever ends the session, the records read before it are delivered.
        const bool handed_over = co_await hand_over(pending, queues);
        if (!handed_over) co_return SessionEnd::ConsumerGone;
        switch (frame.kind) {
            case FrameKind::Text:
            case FrameKind::Binary:
                break;
            case FrameKind::Closed:
            case FrameKind::Ended:
                co_return SessionEnd::Pause;
            case FrameKind::Failed:
                log::error(kTarget, "L2 WS error: {}", frame.error);
                co_return SessionEnd::Pause;
        }
    }
}

}  // namespace

asio::awaitable<bool> replay_snapshot(SnapshotInserts snapshot, async::Sender<DepthUpdate>& depth_queue) {
    co_return co_await depth_queue.send_all(snapshot.inserts);
}

asio::awaitable<void> subscribe(std::string url, std::string symbol, async::Sender<DepthUpdate> depth_queue,
                                async::Sender<TradeUpdate> trade_queue, async::Sender<RtVolumeUpdate> rt_volume_queue,
                                async::Sender<std::optional<ContractInfo>> contract_info_queue,
                                std::chrono::steady_clock::duration retry_pause) {
    Queues queues{std::move(depth_queue), std::move(trade_queue), std::move(rt_volume_queue),
                  std::move(contract_info_queue)};
    const std::string masked_url = mask_api_key(url);
    RelayDecoder decoder;

    // The first attempt is immediate; every later one follows a 5-second pause.
    for (;;) {
        const SessionEnd end = co_await run_session(url, masked_url, symbol, decoder, queues, retry_pause);
        switch (end) {
            case SessionEnd::ConsumerGone:
                co_return;
            case SessionEnd::Retry:
                break;
            case SessionEnd::Pause:
                log::info(kTarget, "L2 WS disconnected, reconnecting in 5s...");
                co_await async::sleep_for(retry_pause);
                break;
        }
    }
}

}  // namespace tessival::core
