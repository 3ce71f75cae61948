// The LULD band feed: a second WebSocket connection, one task per
// subscription, that forwards every band update to the page as
// "luld-update" and reports its link as "luld-connection-status".
//
// The task reconnects 5 seconds after any failure, for ever, and ends only
// through its stop signal or an abort. The URL is copied from the settings
// when the task starts; later edits reach the next task, not this one. The
// relay's API key is not appended (a key written into the URL is masked in
// the log).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "tessival/app/app_state.hpp"

namespace tessival::app {

inline constexpr std::chrono::seconds kLuldRetryPause{5};

// Starts a task for `symbol`; callers stop a running one first.
boost::asio::awaitable<void> start_luld_task(AppHandle app, std::shared_ptr<AppState> state, std::string symbol);

// Signals and aborts the running task and waits until it has ended.
boost::asio::awaitable<void> stop_luld_task(std::shared_ptr<AppState> state);

// The task body. `retry_pause` is the wait before each new attempt: always
// kLuldRetryPause in the program, shorter in tests.
boost::asio::awaitable<void> luld_background(AppHandle app, std::shared_ptr<AppState> state, std::string symbol,
                                             std::string url, StopReceiver stop,
                                             std::chrono::steady_clock::duration retry_pause = kLuldRetryPause);

}  // namespace tessival::app
