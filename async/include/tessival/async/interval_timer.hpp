// A periodic timer: ticks at start, start + period, start + 2 * period, ...
// where start is the moment of construction.
//
//   IntervalTimer timer(executor, 100ms);
//   for (;;) { co_await timer.tick(); flush(); }
//
// The first tick completes at once. A tick that comes late (the consumer was
// busy past one or more deadlines) completes at once, but only one: the
// ticks missed meanwhile are skipped and the next one falls on the next
// multiple of the period after now, so a slow consumer never gets a burst.
//
// tick() takes its tick as it completes, so do not race it with `||`: race
// wait_ready() or wait_ready_or_cancelled() (which take nothing), then check
// ready() and call tick().
// tick() and wait_ready() wait through the coroutine's cancellation slot and
// throw operation_aborted when cancelled; a cancelled tick() takes nothing.
// One coroutine uses a timer at a time. Costs: one Asio steady_timer wait
// per tick that is not yet due.
#pragma once

#include <chrono>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>

namespace tessival::async {

class IntervalTimer {
public:
    using Clock = std::chrono::steady_clock;

    // `period` must be positive.
    IntervalTimer(const boost::asio::any_io_executor& executor, Clock::duration period);

    // Waits for the next tick and takes it.
    boost::asio::awaitable<void> tick();

    // Whether a tick is due, so that tick() would complete at once.
    [[nodiscard]] bool ready() const;

    // Waits until a tick is due, taking nothing.
    boost::asio::awaitable<void> wait_ready();

    // As wait_ready(), but a cancelled wait simply returns: a cheap losing
    // branch of a `||` race (no exception).
    boost::asio::awaitable<void> wait_ready_or_cancelled();

private:
    boost::asio::steady_timer timer_;
    Clock::duration period_;
    Clock::time_point next_tick_;
};

}  // namespace tessival::async
