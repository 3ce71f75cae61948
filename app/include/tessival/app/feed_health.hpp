// The feed-health indicator's reading: what the relay link is doing, as a
// trader should read it, and how old the book is.
//
//   connecting    from a connect until its first subscribe request is sent
//   live          subscribed, and something arrived within `silent_after`
//   silent        subscribed, the link open, nothing for `silent_after` or more
//
// The depth task passes the ping's delay plus the time its pong may take
// (kLinkPingAfter + kLinkPongWait): a quiet relay that answers the ping in
// time stays live, and only a link that leaves it unanswered reads silent.
//   reconnecting  from a link's failure until a subscribe on a new link
//   off           no stream (sent by connect's teardown and the disconnect command)
//
// The book's age is shown once its last depth change arrived
// kBookAgeShownFrom ago or more, in whole seconds; never before the first.
// Pure: the depth task reads it at every tick and sends it when it differs
// from the last one sent.
#pragma once

#include <chrono>

#include "tessival/app/payloads.hpp"
#include "tessival/net/link_monitor.hpp"

namespace tessival::app {

inline constexpr std::chrono::seconds kBookAgeShownFrom{5};

[[nodiscard]] FeedHealthPayload read_feed_health(const net::LinkMonitor& link,
                                                 std::chrono::steady_clock::time_point now,
                                                 std::chrono::steady_clock::duration silent_after);

}  // namespace tessival::app
