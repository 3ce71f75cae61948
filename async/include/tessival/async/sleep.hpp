// A pause of the calling coroutine, without blocking its thread.
// Waits through the coroutine's cancellation slot and throws
// operation_aborted when cancelled. Costs: one Asio steady_timer wait.
#pragma once

#include <chrono>

#include <boost/asio/awaitable.hpp>

namespace tessival::async {

boost::asio::awaitable<void> sleep_for(std::chrono::steady_clock::duration duration);

}  // namespace tessival::async
