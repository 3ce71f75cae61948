/*
 * Exercises AsyncMutex and Guarded with coroutines spawned as tasks, each on its own strand, so
 * that tasks can truly overlap on a multi-threaded runtime. Each test keeps its shared objects as
 * locals of one outer coroutine and hands references to the tasks. It must therefore join them
 * before it ends, because destroying a TaskHandle only detaches its task. Ordering is arranged
 * with short sleeps, while a suspension inside the locked region gives other tasks the chance to
 * break in.
 */
#include "tessival/async/mutex.hpp"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/async/guarded.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/async/task.hpp"

namespace tessival::async {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;

awaitable<void> yield() {
    co_await boost::asio::post(co_await boost::asio::this_coro::executor, boost::asio::use_awaitable);
}

// `inside` counts the coroutines currently in the locked region and `most_inside` keeps its
// highest value, so even a brief overlap stays visible at the end.
struct Exclusion {
    AsyncMutex mutex;
    long counter = 0;  // deliberately not atomic: only the mutex protects it
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};
};

awaitable<void> increment(Exclusion& shared, int times) {
    for (int i = 0; i < times; ++i) {
        auto held = co_await shared.mutex.lock();
        const int now_inside = ++shared.inside;
        int most = shared.most_inside.load();
        // A failed exchange reloads `most`, so the loop ends once this count is stored or another
        // thread has stored one at least as high.
        while (now_inside > most && !shared.most_inside.compare_exchange_weak(most, now_inside)) {
        }
        // Read, give other threads a chance to interfere, then write.
        const long seen = shared.counter;
        // Suspends with the lock held. Without exclusion two tasks could both read 5 and both
        // write 6, losing an increment.
        co_await yield();
        shared.counter = seen + 1;
        // Must come before `held` is destroyed at the end of the iteration, or the next owner
        // could count this task as still inside.
        --shared.inside;
    }
}

TEST(AsyncMutex, ExcludesManyCoroutinesOnFourThreads) {
    constexpr int tasks = 64;
    constexpr int times = 200;
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        Exclusion shared;
        std::vector<TaskHandle> handles;
        handles.reserve(tasks);
        for (int i = 0; i < tasks; ++i) handles.push_back(spawn_task(runtime.executor(), increment(shared, times)));
        for (auto& handle : handles) EXPECT_TRUE(co_await within(handle.join(), 20s, "an incrementing task"));
        // 64 tasks times 200 rounds gives 12800; a lost update would leave less.
        EXPECT_EQ(shared.counter, long{tasks} * times);
        EXPECT_EQ(shared.most_inside.load(), 1);
    }());
}

TEST(AsyncMutex, WaitersGetTheLockInTheOrderTheyAskedAndNewcomersQueueBehind) {
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        AsyncMutex mutex;
        std::mutex order_mutex;
        std::vector<std::string> order;
        auto holder = std::make_unique<ScopedLock>(co_await mutex.lock());

        // The coroutine reaches its captures through this closure, so the lambda is a named local
        // that outlives the tasks; `name` is by value and lives in the coroutine frame.
        auto take = [&](std::string name) -> awaitable<void> {
            auto held = co_await mutex.lock();
            {
                // Guards the vector independently of the mutex under test, and is released before
                // the next suspension.
                std::lock_guard lock(order_mutex);
                order.push_back(std::move(name));
            }
            co_await sleep_for(2ms);
        };
        std::vector<TaskHandle> waiters;
        for (const char* name : {"first", "second", "third"}) {
            waiters.push_back(spawn_task(runtime.executor(), take(name)));
            // Lets each task reach the queue before the next is spawned, which fixes the expected
            // order.
            co_await sleep_for(10ms);
        }
        holder.reset();
        // Asks while "first" holds the lock and the others still wait.
        co_await sleep_for(1ms);
        waiters.push_back(spawn_task(runtime.executor(), take("newcomer")));
        for (auto& waiter : waiters) EXPECT_TRUE(co_await within(waiter.join(), 5s, "a waiter"));
        EXPECT_EQ(order, (std::vector<std::string>{"first", "second", "third", "newcomer"}));
    }());
}

TEST(AsyncMutex, ACancelledWaiterNeitherHoldsNorBlocksTheLock) {
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        AsyncMutex mutex;
        auto holder = std::make_unique<ScopedLock>(co_await mutex.lock());
        // A waiter gives up, another one queues behind it.
        EXPECT_TRUE(co_await still_waiting_after(mutex.lock(), 20ms));
        // The lambda is a temporary that dies with this statement, so the mutex is passed as a
        // parameter, kept in the coroutine frame, instead of captured.
        auto next = spawn_task(runtime.executor(),
                               [](AsyncMutex& m) -> awaitable<void> { auto held = co_await m.lock(); }(mutex));
        co_await sleep_for(10ms);
        EXPECT_FALSE(next.finished());
        holder.reset();
        EXPECT_TRUE(co_await within(next.join(), 5s, "the waiter behind the cancelled one"));
        // And the mutex is free again.
        auto again = co_await within(mutex.lock(), 5s, "locking the free mutex");
        EXPECT_TRUE(again.has_value() && again->owns_lock());
    }());
}

TEST(AsyncMutex, UnlockingEarlyReleasesOnce) {
    TestRuntime runtime(1);
    runtime.run([&]() -> awaitable<void> {
        AsyncMutex mutex;
        auto held = co_await mutex.lock();
        held.unlock();
        EXPECT_FALSE(held.owns_lock());
        // The first unlock emptied `state_`, so this one finds nothing to release.
        held.unlock();
        auto again = co_await within(mutex.lock(), 1s, "locking after an early unlock");
        CO_ASSERT_TRUE(again.has_value());
        EXPECT_TRUE(co_await still_waiting_after(mutex.lock(), 10ms));
    }());
}

TEST(AsyncGuarded, GivesAccessOnlyUnderItsLock) {
    constexpr int tasks = 16;
    constexpr int times = 100;
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        Guarded<std::vector<int>> values;
        std::vector<TaskHandle> handles;
        handles.reserve(tasks);
        for (int i = 0; i < tasks; ++i) {
            handles.push_back(
                spawn_task(runtime.executor(), [](Guarded<std::vector<int>>& guarded, int id) -> awaitable<void> {
                    for (int k = 0; k < times; ++k) {
                        auto locked = co_await guarded.lock();
                        locked->push_back(id);
                        // Suspends between the two pushes so that another task could slip its id
                        // in between if the lock did not hold.
                        co_await yield();
                        (*locked).push_back(id);
                    }
                }(values, i)));
        }
        for (auto& handle : handles) EXPECT_TRUE(co_await within(handle.join(), 20s, "a task"));
        auto locked = co_await values.lock();
        // 2 * 16 * 100 = 3200 entries; the even size also keeps `i + 1` in range below.
        CO_ASSERT_TRUE(locked->size() == std::size_t{2} * tasks * times);
        // Each task's two pushes under one lock stay next to each other.
        for (std::size_t i = 0; i < locked->size(); i += 2) EXPECT_EQ((*locked)[i], (*locked)[i + 1]);
    }());
}

}  // namespace
}  // namespace tessival::async
