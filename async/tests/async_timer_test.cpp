#include "tessival/async/interval_timer.hpp"

#include <chrono>

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/async/sleep.hpp"

namespace tessival::async {
namespace {

using namespace testing;
using boost::asio::awaitable;
using Clock = std::chrono::steady_clock;

TEST(AsyncIntervalTimer, FirstTickIsImmediate) {
    TestRuntime runtime(2);
    runtime.run([]() -> awaitable<void> {
        IntervalTimer timer(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
        EXPECT_TRUE(timer.ready());
        EXPECT_TRUE(co_await within(timer.tick(), 5s, "the first tick"));
        EXPECT_FALSE(timer.ready());
        EXPECT_TRUE(co_await still_waiting_after(timer.tick(), 20ms));
    }());
}

TEST(AsyncIntervalTimer, TicksFallOnMultiplesOfThePeriodFromTheStart) {
    constexpr auto period = 40ms;
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        const auto start = Clock::now();
        IntervalTimer timer(co_await boost::asio::this_coro::executor, period);
        for (int k = 0; k < 5; ++k) {
            co_await timer.tick();
            const auto at = Clock::now();
            // Never early; the clock is read before the timer starts, so
            // tick k is at least k periods after `start`.
            EXPECT_GE(at - start, k * period) << "tick " << k;
            EXPECT_FALSE(timer.ready()) << "tick " << k;
            // Work that takes part of the period does not shift the grid.
            co_await sleep_for(period / 4);
        }
    }());
}

TEST(AsyncIntervalTimer, ALateConsumerGetsOneTickNotABurst) {
    constexpr auto period = 100ms;
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        IntervalTimer timer(co_await boost::asio::this_coro::executor, period);
        const auto start = Clock::now();
        co_await timer.tick();
        // Busy past the ticks at 100, 200 and 300 ms.
        co_await sleep_for(350ms);
        EXPECT_TRUE(timer.ready());
        // One late tick right away...
        const auto before_late_tick = Clock::now();
        co_await timer.tick();
        EXPECT_LT(Clock::now() - before_late_tick, period / 2);
        EXPECT_FALSE(timer.ready());
        // ...then back on the grid: the next one is the tick at 400 ms or later,
        // not one of the three that were missed.
        co_await timer.tick();
        EXPECT_GE(Clock::now() - start, 4 * period - 5ms);
    }());
}

TEST(AsyncIntervalTimer, WaitReadyTakesNothing) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        IntervalTimer timer(co_await boost::asio::this_coro::executor, 30ms);
        co_await timer.tick();
        EXPECT_FALSE(timer.ready());
        co_await timer.wait_ready();
        EXPECT_TRUE(timer.ready());
        co_await timer.wait_ready();
        EXPECT_TRUE(timer.ready());
        co_await timer.tick();
        EXPECT_FALSE(timer.ready());
    }());
}

TEST(AsyncIntervalTimer, ACancelledTickTakesNothing) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        IntervalTimer timer(co_await boost::asio::this_coro::executor, 60ms);
        co_await timer.tick();
        EXPECT_TRUE(co_await still_waiting_after(timer.tick(), 10ms));
        co_await sleep_for(60ms);
        // The tick at 60 ms is still there to take.
        EXPECT_TRUE(timer.ready());
    }());
}

TEST(AsyncSleep, WaitsAtLeastTheDuration) {
    TestRuntime runtime(1);
    runtime.run([]() -> awaitable<void> {
        const auto start = Clock::now();
        co_await sleep_for(30ms);
        EXPECT_GE(Clock::now() - start, 30ms);
    }());
}

}  // namespace
}  // namespace tessival::async
