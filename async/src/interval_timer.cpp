#include "tessival/async/interval_timer.hpp"

#include <stdexcept>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessival/async/detail/async_wait.hpp"

namespace tessival::async {

IntervalTimer::IntervalTimer(const boost::asio::any_io_executor& executor, Clock::duration period)
    : timer_(executor), period_(period), next_tick_(Clock::now()) {
    if (period <= Clock::duration::zero()) throw std::invalid_argument("timer period must be positive");
}

bool IntervalTimer::ready() const { return Clock::now() >= next_tick_; }

boost::asio::awaitable<void> IntervalTimer::wait_ready() {
    if (ready()) co_return;
    timer_.expires_at(next_tick_);
    auto [ec] = co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    detail::throw_if_error(ec);
}

boost::asio::awaitable<void> IntervalTimer::wait_ready_or_cancelled() {
    if (ready()) co_return;
    timer_.expires_at(next_tick_);
    co_await timer_.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
}

boost::asio::awaitable<void> IntervalTimer::tick() {
    // Wait for the deadline unless it has passed already.
    if (!ready()) {
        co_await wait_ready();
        detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
    // Take the tick: the next deadline is the first multiple of the period
    // after now, skipping any that were missed.
    const auto late = Clock::now() - next_tick_;
    next_tick_ += period_ * (late / period_ + 1);
}

}  // namespace tessival::async
