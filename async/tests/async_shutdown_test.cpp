// Destroying an io_context while coroutines wait in the primitives frees
// those coroutines, as Asio does for its own pending operations.
#include <atomic>
#include <chrono>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include "tessival/async/mutex.hpp"
#include "tessival/async/queue.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/async/task.hpp"
#include "tessival/async/watch.hpp"

namespace tessival::async {
namespace {

using boost::asio::awaitable;
using namespace std::chrono_literals;

// Counts its own destruction, to show a coroutine frame was freed. A
// moved-from guard counts nothing.
struct FrameGuard {
    explicit FrameGuard(std::shared_ptr<std::atomic<int>> counter) : destroyed(std::move(counter)) {}
    FrameGuard(FrameGuard&&) noexcept = default;
    FrameGuard& operator=(FrameGuard&&) = delete;
    ~FrameGuard() {
        if (destroyed) ++*destroyed;
    }
    std::shared_ptr<std::atomic<int>> destroyed;
};

TEST(AsyncShutdown, DestroyingTheContextFreesCoroutinesBlockedInThePrimitives) {
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    AsyncMutex mutex;
    std::optional<ScopedLock> held;
    std::unique_ptr<TaskHandle> outliving;
    int started = 0;
    {
        boost::asio::io_context context;
        auto executor = context.get_executor();
        // Each coroutine owns the end it waits on, so only the context's
        // shutdown can break the cycle between the wait and the coroutine.
        auto [sender, receiver] = make_queue<int>(executor, 1);
        auto [full_sender, full_receiver] = make_queue<int>(executor, 1);
        auto [watch_sender, watch_receiver] = make_watch(executor, false);

        auto spawn = [&](auto body) {
            ++started;
            boost::asio::co_spawn(executor, std::move(body), boost::asio::detached);
        };
        spawn([](Receiver<int> rx, [[maybe_unused]] FrameGuard guard) -> awaitable<void> { co_await rx.receive(); }(
                                                                          std::move(receiver), FrameGuard{destroyed}));
        spawn([](Sender<int> tx, [[maybe_unused]] FrameGuard guard) -> awaitable<void> {
            co_await tx.send(1);
            co_await tx.send(2);
        }(std::move(full_sender), FrameGuard{destroyed}));
        spawn([](WatchReceiver<bool> rx, [[maybe_unused]] FrameGuard guard) -> awaitable<void> {
            co_await rx.changed();
        }(std::move(watch_receiver), FrameGuard{destroyed}));
        spawn(
            [](AsyncMutex& m, std::optional<ScopedLock>& first, [[maybe_unused]] FrameGuard guard) -> awaitable<void> {
                first.emplace(co_await m.lock());
                co_await m.lock();
            }(mutex, held, FrameGuard{destroyed}));
        spawn([]([[maybe_unused]] FrameGuard guard) -> awaitable<void> {
            auto endless = spawn_task(co_await boost::asio::this_coro::executor, sleep_for(std::chrono::hours(1)));
            co_await endless.join();
        }(FrameGuard{destroyed}));

        spawn([](std::unique_ptr<TaskHandle>& handle, FrameGuard guard) -> awaitable<void> {
            auto inner = []([[maybe_unused]] FrameGuard inner_guard) -> awaitable<void> {
                co_await sleep_for(std::chrono::hours(1));
            };
            handle = std::make_unique<TaskHandle>(
                spawn_task(co_await boost::asio::this_coro::executor, inner(std::move(guard))));
            co_return;
        }(outliving, FrameGuard{destroyed}));

        context.run_for(100ms);
        EXPECT_EQ(destroyed->load(), 0);
        EXPECT_TRUE(held.has_value());
    }
    EXPECT_EQ(destroyed->load(), started);
    // A handle may outlive its io_context: it only reports the task as not
    // finished, and aborting it does nothing.
    ASSERT_NE(outliving, nullptr);
    EXPECT_FALSE(outliving->finished());
    outliving->abort();
    outliving.reset();
}

}  // namespace
}  // namespace tessival::async
