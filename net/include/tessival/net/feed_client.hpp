// One reconnecting WebSocket feed client, for the L2 relay and the LULD feed
// alike: connect, subscribe, read with keep-alive answers and a liveness
// watch, and after any failure a fixed pause and a new attempt, for ever.
// Each feed supplies its URL, its subscribe text, a few words of its log
// lines and a FeedHandler that does what the feed does with a message.
//
// Liveness: a link is live while anything arrives. After kLinkPingAfter of
// silence the client sends a WebSocket ping frame; after kLinkDeadAfter it
// logs a WARN, drops the link without a closing handshake and reconnects
// after the usual pause. Silence counts only time spent waiting on the
// socket, never time spent handing records on to a slow consumer.
//
// The pause after a lost link, and after a failed connect when the feed's
// rules ask for it, is announced with an INFO line naming its length ("L2 WS
// disconnected, reconnecting in 5s...").
//
// Stopping: the client runs inside a task (async::spawn_task) and ends when
// the task is aborted, at whatever it waits for (a name lookup, a handshake,
// a read, the pause); its connection is dropped with it. It also ends by
// itself when the handler says its consumer is gone.
//
// Costs: one timer arm and two relaxed atomic stores per socket wait; the
// handler's take() runs without a coroutine, so messages that lie whole in
// the read buffer cost no suspension.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <string_view>

#include "tessival/net/link_monitor.hpp"
#include "tessival/net/ws_connection.hpp"

namespace tessival::net {

inline constexpr std::chrono::seconds kFeedRetryPause{5};
inline constexpr std::chrono::seconds kLinkPingAfter{10};
inline constexpr std::chrono::seconds kLinkDeadAfter{20};
// How long the ping sent after kLinkPingAfter of silence may go unanswered
// before the link counts as silent to the trader; a pong on loopback or
// across the internet comes back well within it.
inline constexpr std::chrono::seconds kLinkPongWait{2};

// The program always uses the defaults; tests shorten them.
struct FeedTiming {
    std::chrono::steady_clock::duration retry_pause = kFeedRetryPause;
    std::chrono::steady_clock::duration ping_after = kLinkPingAfter;
    std::chrono::steady_clock::duration dead_after = kLinkDeadAfter;
    std::chrono::steady_clock::duration pong_wait = kLinkPongWait;
};

// Where the two feeds' written behaviours differ.
struct FeedRules {
    // A subscribe request that cannot be written: pause (holding the link)
    // before the next attempt, or try again at once.
    bool pause_after_failed_subscribe = true;
    // A failed connect is followed by the "disconnected, reconnecting" line.
    bool announce_retry_after_failed_connect = true;
};

struct FeedLink {
    std::string_view name;        // "L2" or "LULD": starts every log line
    std::string_view log_target;  // the logging target of every line
    std::string url;              // logged only with the api_key value masked
    std::string symbol;           // named in the "connected, subscribed" line
    std::string subscribe_text;
    FeedRules rules;
};

// What one feed does with its messages.
class FeedHandler {
public:
    virtual ~FeedHandler() = default;

    // One text message, followed by readable padding (kWsMessagePadding),
    // and when the socket read that completed it returned: the records it
    // holds carry that moment. True when it has been dealt with (perhaps
    // gathered for hand_over()); false when deliver() must follow.
    virtual bool take(std::string_view message, std::chrono::steady_clock::time_point arrived) = 0;
    // Delivers what take() left for it; may write to the connection (a
    // keep-alive answer). False when the feed's consumer is gone.
    virtual boost::asio::awaitable<bool> deliver(std::string_view message, WsConnection& connection) = 0;

    // Gathered records: handed over whenever the client could wait on the
    // socket, before any deliver(), when gathered_full(), and before a link
    // is given up. False when the consumer is gone.
    [[nodiscard]] virtual bool gathered() const { return false; }
    [[nodiscard]] virtual bool gathered_full() const { return false; }
    virtual boost::asio::awaitable<bool> hand_over() { co_return true; }

    // A subscribe request was written on a new link; a subscribed link ended.
    virtual void on_subscribed() {}
    virtual void on_link_lost() {}
};

// The client's body: returns only when `handler` reports its consumer gone.
// `monitor`, when given, follows the link's phase and silence.
boost::asio::awaitable<void> run_feed_client(FeedLink link, FeedHandler& handler, FeedTiming timing = {},
                                             LinkMonitor* monitor = nullptr);

// A pause or a silence as the log lines write it: whole seconds when it is
// a whole number of them ("5s", "20s"), else milliseconds ("250ms").
[[nodiscard]] std::string log_duration(std::chrono::steady_clock::duration duration);

}  // namespace tessival::net
