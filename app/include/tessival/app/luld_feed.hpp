// The LULD band feed: a second WebSocket connection, one task per
// subscription, that forwards every band update to the page as
// "luld-update" and reports its link as "luld-connection-status".
//
// It is the feed client (core/feed_client.hpp) with the LULD messages: after
// a failed connect, a lost link or a link silent for too long it waits out
// the retry pause (5 s) and connects again, for ever; a subscribe request
// that cannot be written is tried again at once. It ends only when its task
// is aborted, at whatever it waits for (a name lookup included). The URL is
// copied from the settings when the task starts; later edits reach the next
// task, not this one. The relay's API key is not appended (a key written
// into the URL is masked in the log).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "tessival/app/app_state.hpp"
#include "tessival/net/feed_client.hpp"

namespace tessival::app {

// Starts a task for `symbol`, ending the running one first, so that at most
// one LULD connection exists. Callers hold `connect_lock`, which orders the
// switch, connects and disconnects.
boost::asio::awaitable<void> start_luld_task(AppHandle app, std::shared_ptr<AppState> state, std::string symbol);

// Aborts the running task and waits until it has ended; true when one ran.
// Sends nothing: the caller tells the page.
boost::asio::awaitable<bool> stop_luld_task(std::shared_ptr<AppState> state);

// The task body: its events go to the page through `feed_state`. `timing`
// is the feed client's: the defaults in the program, shorter in tests.
boost::asio::awaitable<void> luld_background(AppHandle app, std::shared_ptr<FeedState> feed_state, std::string symbol,
                                             std::string url, net::FeedTiming timing = {});

}  // namespace tessival::app
