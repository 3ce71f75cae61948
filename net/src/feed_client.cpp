#include "tessival/net/feed_client.hpp"

#include <boost/asio/this_coro.hpp>
#include <string>

#include "tessival/async/cancellation.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::net {

namespace log = core::log;
using protocol::mask_api_key;

namespace asio = boost::asio;

namespace {

// How one connection ended, and so what the loop does next.
enum class SessionEnd {
    ConnectFailed,    // no link: pause and try again
    Lost,             // a subscribed link ended: pause and try again
    SubscribeFailed,  // the subscribe request could not be written: try again at once (the
                      // session has already taken the pause the feed's rules ask for)
    ConsumerGone,     // the handler's consumer is gone: the client ends
};

// An abort ends a wait with an error like any other; it must end the task, not be logged.
asio::awaitable<void> stop_if_aborted() { async::throw_if_cancelled(co_await asio::this_coro::cancellation_state); }

class FeedSession {
public:
    FeedSession(const FeedLink& link, const std::string& masked_url, FeedHandler& handler, const FeedTiming& timing,
                LinkMonitor* monitor)
        : link_(link), masked_url_(masked_url), handler_(handler), timing_(timing), monitor_(monitor) {}

    // One connection: connect, subscribe, read until it ends.
    asio::awaitable<SessionEnd> run() {
        // Connect: look up, TCP, TLS for wss, upgrade.
        auto connection = co_await WsConnection::open(co_await asio::this_coro::executor, link_.url);
        if (!connection) {
            co_await stop_if_aborted();
            log::warn(link_.log_target, "{} WS connect failed ({}): {}", link_.name, masked_url_, connection.error());
            co_return SessionEnd::ConnectFailed;
        }

        // Subscribe.
        const auto ec = co_await connection->write_text(link_.subscribe_text);
        if (ec) {
            co_await stop_if_aborted();
            log::warn(link_.log_target, "{} WS subscribe send failed: {}", link_.name, ec.message());
            set_phase(LinkPhase::Reconnecting);
            if (link_.rules.pause_after_failed_subscribe) co_await async::sleep_for(timing_.retry_pause);
            co_return SessionEnd::SubscribeFailed;
        }
        set_phase(LinkPhase::Subscribed);
        handler_.on_subscribed();
        log::info(link_.log_target, "{} WS connected, subscribed to {}", link_.name, link_.symbol);

        // Read until the link ends.
        const SessionEnd end = co_await read_all(*connection);
        set_phase(LinkPhase::Reconnecting);
        if (monitor_) monitor_->heard();
        if (end != SessionEnd::ConsumerGone) handler_.on_link_lost();
        co_return end;
    }

private:
    void set_phase(LinkPhase phase) {
        if (monitor_) monitor_->set_phase(phase);
    }

    // Gathered records are handed over whenever the next read could wait on
    // the socket, before any other message, when the handler is full, and
    // before the link is given up: none is held back while the client waits.
    asio::awaitable<SessionEnd> read_all(WsConnection& connection) {
        const Liveness liveness{timing_.ping_after, timing_.dead_after, monitor_};
        // The moment of the last socket read: a message already whole in the
        // buffer came with it.
        auto arrived = std::chrono::steady_clock::now();
        for (;;) {
            // The next message straight from the buffer when it lies whole there.
            std::optional<ReadResult> buffered = connection.read_buffered();
            if (handler_.gathered() && (!buffered || handler_.gathered_full())) {
                const bool handed_over = co_await handler_.hand_over();
                if (!handed_over) co_return SessionEnd::ConsumerGone;
            }
            // Otherwise from the socket, watching the link's liveness.
            ReadResult frame;
            if (buffered) {
                frame = std::move(*buffered);
            } else {
                frame = co_await connection.read(liveness);
                arrived = std::chrono::steady_clock::now();
            }
            if (frame.kind == FrameKind::Text) {
                if (handler_.take(frame.text, arrived)) continue;
                if (handler_.gathered()) {
                    const bool handed_over = co_await handler_.hand_over();
                    if (!handed_over) co_return SessionEnd::ConsumerGone;
                }
                const bool delivered = co_await handler_.deliver(frame.text, connection);
                if (!delivered) co_return SessionEnd::ConsumerGone;
                continue;
            }
            // Whatever ends the link, the records read before it are handed over.
            if (handler_.gathered()) {
                const bool handed_over = co_await handler_.hand_over();
                if (!handed_over) co_return SessionEnd::ConsumerGone;
            }
            switch (frame.kind) {
                case FrameKind::Text:
                case FrameKind::Binary:
                    break;
                case FrameKind::Closed:
                case FrameKind::Ended:
                    co_return SessionEnd::Lost;
                case FrameKind::Failed:
                    co_await stop_if_aborted();
                    log::error(link_.log_target, "{} WS error: {}", link_.name, frame.error);
                    co_return SessionEnd::Lost;
                case FrameKind::Dead:
                    log::warn(link_.log_target, "{} WS link dead: nothing received for {} ({}), dropping it",
                              link_.name, log_duration(timing_.dead_after), masked_url_);
                    co_return SessionEnd::Lost;
            }
        }
    }

    const FeedLink& link_;
    const std::string& masked_url_;
    FeedHandler& handler_;
    const FeedTiming& timing_;
    LinkMonitor* monitor_;
};

}  // namespace

std::string log_duration(std::chrono::steady_clock::duration duration) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
    return ms % 1000 == 0 ? std::to_string(ms / 1000) + "s" : std::to_string(ms) + "ms";
}

asio::awaitable<void> run_feed_client(FeedLink link, FeedHandler& handler, FeedTiming timing, LinkMonitor* monitor) {
    const std::string masked_url = mask_api_key(link.url);
    const std::string retry_pause = log_duration(timing.retry_pause);
    if (monitor) monitor->set_phase(LinkPhase::Connecting);
    FeedSession session(link, masked_url, handler, timing, monitor);

    // The first attempt is immediate; every later one follows the pause.
    for (;;) {
        const SessionEnd end = co_await session.run();
        if (end == SessionEnd::ConsumerGone) co_return;
        if (end == SessionEnd::SubscribeFailed) continue;
        if (monitor) monitor->set_phase(LinkPhase::Reconnecting);
        if (end == SessionEnd::Lost || link.rules.announce_retry_after_failed_connect) {
            log::info(link.log_target, "{} WS disconnected, reconnecting in {}...", link.name, retry_pause);
        }
        co_await async::sleep_for(timing.retry_pause);
    }
}

}  // namespace tessival::net
