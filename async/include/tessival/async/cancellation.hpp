// Stopping on cancellation: a coroutine that was asked to stop (its
// cancellation slot fired, or it raced a stop signal with `||` and lost)
// ends at its next check by throwing operation_aborted, which its task's
// top catches as "stopped". Costs: one read of the coroutine's
// cancellation state.
//
//   co_await (stop.wait_changed_or_cancelled() || queue.wait_ready_or_cancelled());
//   async::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
#pragma once

#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

namespace tessival::async {

// Throws operation_aborted when the coroutine has been asked to stop. Check
// it after a wait ends and before anything is taken, so a cancelled
// operation takes nothing even when its wake-up had already been posted.
inline void throw_if_cancelled(const boost::asio::cancellation_state& state) {
    if (state.cancelled() != boost::asio::cancellation_type::none) {
        throw boost::system::system_error(boost::asio::error::operation_aborted);
    }
}

}  // namespace tessival::async
