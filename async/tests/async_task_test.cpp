/*
 * Checks how tasks started with spawn_task and spawn_detached end: normally, by an exception, by
 * an abort, or after their handle is gone. In the parameterised abort test a BlockingCase first
 * brings a set of Blockers into a state where its operation has to wait. The operation then runs
 * in a task through observe, which records the error before passing it on. Tests join a task
 * before they read what it left behind. Two tests swap spdlog's default logger for one that writes
 * to a ring buffer, read what ended tasks logged, and put the previous logger back.
 */
#include "tessival/async/task.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/async/interval_timer.hpp"
#include "tessival/async/mutex.hpp"
#include "tessival/async/queue.hpp"
#include "tessival/async/sleep.hpp"
#include "tessival/async/watch.hpp"

namespace tessival::async {
namespace {

using namespace testing;
using namespace boost::asio::experimental::awaitable_operators;
using boost::asio::awaitable;
using boost::asio::ip::tcp;

// What a blocked task saw when it woke up.
struct Observed {
    // Set just before the blocking call, so true means only that the task is about to wait. The
    // test allows a further 30 ms for it to get there.
    std::atomic<bool> waiting{false};
    // Set only when the operation returns without throwing, so it has to stay false for an aborted
    // task.
    std::atomic<bool> completed{false};
    // Guards error, which the task writes and the test may read on another thread.
    std::mutex mutex;
    boost::system::error_code error;
};

// Gets at the error code by rethrowing the exception and catching it by type. Several failures at
// once arrive as multiple_exceptions, of which the first is unwrapped by the recursive call. An
// exception that carries no code becomes fault, which then fails the test's comparison. failure
// must not be null, since rethrowing a null exception_ptr is undefined.
boost::system::error_code error_of(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const boost::asio::multiple_exceptions& errors) {
        return error_of(errors.first_exception());
    } catch (const boost::system::system_error& error) {
        return error.code();
    } catch (...) {
        return boost::asio::error::fault;
    }
}

// Runs `blocking` and records how it ended, then lets the exception go on.
awaitable<void> observe(std::function<awaitable<void>()> blocking, std::shared_ptr<Observed> observed) {
    observed->waiting = true;
    std::exception_ptr failure;
    try {
        co_await blocking();
        observed->completed = true;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        std::lock_guard lock(observed->mutex);
        observed->error = error_of(failure);
        // Passed on so that the task still ends by the exception, as it would without this
        // wrapper. The lock is released on the way out.
        std::rethrow_exception(failure);
    }
}

// Everything the blocking operations need, alive for the whole test.
struct Blockers {
    // The queue has a single slot, so one send fills it. Port 0 lets the system choose a free
    // port, which the socket case reads back through local_endpoint.
    explicit Blockers(const boost::asio::any_io_executor& executor)
        : queue(make_queue<int>(executor, 1)),
          watch(make_watch(executor, false)),
          timer(executor, std::chrono::hours(1)),
          acceptor(executor, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)),
          client(executor),
          server(executor) {}

    std::pair<Sender<int>, Receiver<int>> queue;
    std::pair<WatchSender<bool>, WatchReceiver<bool>> watch;
    IntervalTimer timer;
    AsyncMutex mutex;
    // Declared after the mutex and so destroyed before it: the lock must be released while the
    // mutex still exists.
    std::optional<ScopedLock> held;
    std::optional<TaskHandle> endless;
    tcp::acceptor acceptor;
    tcp::socket client;
    tcp::socket server;
};

struct BlockingCase {
    const char* name;
    // Puts the blockers into the state in which the operation waits.
    std::function<awaitable<void>(Blockers&)> prepare;
    // Must not finish by itself once prepare has run, or the test would abort a task that has
    // already ended.
    std::function<awaitable<void>(Blockers&)> operation;
};

// Makes GoogleTest print the case's name instead of the object's bytes.
void PrintTo(const BlockingCase& blocking, std::ostream* out) { *out << blocking.name; }

class AsyncTaskAbort : public ::testing::TestWithParam<BlockingCase> {};

TEST_P(AsyncTaskAbort, WakesTheBlockedTaskWithOperationAbortedAndJoinReturns) {
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        auto executor = co_await boost::asio::this_coro::executor;
        Blockers blockers(runtime.executor());
        co_await GetParam().prepare(blockers);

        auto observed = std::make_shared<Observed>();
        // The task uses blockers by reference, so it has to be joined before this frame ends.
        // observed is shared, which keeps it valid for whichever side lets go last.
        auto task = spawn_task(runtime.executor(), observe([&]() { return GetParam().operation(blockers); }, observed));
        // Let it reach its waiting point, and make sure it stays there.
        while (!observed->waiting) co_await sleep_for(1ms);
        co_await sleep_for(30ms);
        // Shows that the case really blocks; otherwise the checks after the abort would prove
        // nothing.
        EXPECT_FALSE(task.finished());

        task.abort();
        EXPECT_TRUE(co_await within(task.join(), 5s, "join after abort"));
        EXPECT_TRUE(task.finished());
        EXPECT_FALSE(observed->completed);
        // Held until the coroutine ends, so nothing below may co_await: a std::mutex must be
        // unlocked by the thread that locked it, and a coroutine can resume on another one.
        std::lock_guard lock(observed->mutex);
        EXPECT_EQ(observed->error, boost::asio::error::operation_aborted);
        // Dropping a handle does not stop its task, so the helper with the hour-long sleep is
        // aborted explicitly.
        if (blockers.endless) blockers.endless->abort();
        (void)executor;
    }());
}

// For operations that already wait on fresh Blockers, such as a receive on the empty queue.
awaitable<void> nothing_to_prepare(Blockers&) { co_return; }

// Where a case needs preparing, prepare uses up what would let the operation through: the queue's
// one slot, the mutex, or the timer's first tick, after which the next is an hour away. The case
// name becomes the test name's suffix.
INSTANTIATE_TEST_SUITE_P(
    BlockedIn, AsyncTaskAbort,
    ::testing::Values(
        BlockingCase{"receive", nothing_to_prepare,
                     [](Blockers& b) -> awaitable<void> { co_await b.queue.second.receive(); }},
        BlockingCase{"send_on_a_full_queue",
                     [](Blockers& b) -> awaitable<void> { EXPECT_TRUE(co_await b.queue.first.send(1)); },
                     [](Blockers& b) -> awaitable<void> { co_await b.queue.first.send(2); }},
        BlockingCase{"watch_changed", nothing_to_prepare,
                     [](Blockers& b) -> awaitable<void> { co_await b.watch.second.changed(); }},
        BlockingCase{"sleep", nothing_to_prepare,
                     [](Blockers&) -> awaitable<void> { co_await sleep_for(std::chrono::hours(1)); }},
        BlockingCase{"timer_tick", [](Blockers& b) -> awaitable<void> { co_await b.timer.tick(); },
                     [](Blockers& b) -> awaitable<void> { co_await b.timer.tick(); }},
        BlockingCase{"mutex_lock", [](Blockers& b) -> awaitable<void> { b.held.emplace(co_await b.mutex.lock()); },
                     [](Blockers& b) -> awaitable<void> { co_await b.mutex.lock(); }},
        BlockingCase{"join_of_another_task",
                     [](Blockers& b) -> awaitable<void> {
                         // The handle is kept in Blockers because two places need it: the
                         // operation joins this task, and the test aborts it at the end.
                         b.endless.emplace(
                             spawn_task(co_await boost::asio::this_coro::executor, sleep_for(std::chrono::hours(1))));
                         co_return;
                     },
                     [](Blockers& b) -> awaitable<void> { co_await b.endless->join(); }},
        BlockingCase{"socket_read",
                     [](Blockers& b) -> awaitable<void> {
                         // Connecting and accepting can run one after the other, because the
                         // listening socket completes the connection before accept picks it up.
                         co_await b.client.async_connect(b.acceptor.local_endpoint(), boost::asio::use_awaitable);
                         b.server = co_await b.acceptor.async_accept(boost::asio::use_awaitable);
                     },
                     [](Blockers& b) -> awaitable<void> {
                         // Lives in the coroutine frame, so the buffer stays valid while the read
                         // is pending. The client never writes, so the read has nothing to return.
                         char byte = 0;
                         co_await b.server.async_read_some(boost::asio::buffer(&byte, 1), boost::asio::use_awaitable);
                     }},
        BlockingCase{"race_of_receive_and_changed", nothing_to_prepare,
                     [](Blockers& b) -> awaitable<void> {
                         // An abort cancels both branches and each can fail, which is the case
                         // error_of unwraps multiple_exceptions for.
                         co_await (b.queue.second.wait_ready() || b.watch.second.changed());
                     }}),
    [](const ::testing::TestParamInfo<BlockingCase>& test_info) { return std::string(test_info.param.name); });

TEST(AsyncTask, JoinWaitsForTheEndAndTheTaskTouchesNothingAfterwards) {
    TestRuntime runtime(4);
    runtime.run([&]() -> awaitable<void> {
        // The task's local records its own destruction.
        auto destroyed = std::make_shared<std::atomic<bool>>(false);
        // Built in place and never copied. A copy would share the flag and set it as soon as that
        // copy died, too early to say anything about the frame.
        struct Local {
            std::shared_ptr<std::atomic<bool>> flag;
            ~Local() { flag->store(true); }
        };
        auto task = spawn_task(runtime.executor(), [](std::shared_ptr<std::atomic<bool>> flag) -> awaitable<void> {
            Local local{std::move(flag)};
            co_await sleep_for(30ms);
        }(destroyed));
        EXPECT_FALSE(task.finished());
        EXPECT_TRUE(co_await within(task.join(), 5s, "join"));
        EXPECT_TRUE(task.finished());
        // The join may return only after the task's locals are gone, so a caller can then free
        // whatever the task was using.
        EXPECT_TRUE(destroyed->load());
        // Joining again returns at once.
        EXPECT_TRUE(co_await within(task.join(), 1s, "second join"));
    }());
}

TEST(AsyncTask, AnExceptionEndsOnlyTheTaskAndIsLogged) {
    // Keeps the last 16 messages in memory. The _mt variant locks, as tasks log from the runtime's
    // threads.
    auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    // Kept here too, so that it outlives the swap back below.
    auto logger = std::make_shared<spdlog::logger>("test", log);
    spdlog::set_default_logger(logger);
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        auto failing = spawn_task(runtime.executor(), []() -> awaitable<void> {
            co_await sleep_for(1ms);
            throw std::runtime_error("feed decoder broke");
        }());
        EXPECT_TRUE(co_await within(failing.join(), 5s, "join of the failing task"));
        // An abort is the normal way to end and logs nothing.
        auto aborted = spawn_task(runtime.executor(), sleep_for(std::chrono::hours(1)));
        aborted.abort();
        EXPECT_TRUE(co_await within(aborted.join(), 5s, "join of the aborted task"));
    }());
    // Restored before the ASSERT below, which returns from the test on failure and would leave the
    // replacement in place for later tests.
    spdlog::set_default_logger(previous);
    const auto lines = log->last_formatted();
    // One line for the failing task and none for the aborted one.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[error] Task ended with an error: feed decoder broke"), std::string::npos) << lines[0];
}

TEST(AsyncTask, DestroyingTheHandleLetsTheTaskRunToItsEnd) {
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<int>(runtime.executor(), 1);
        {
            // The handle dies at the closing brace while the task is still in its 30 ms sleep, so
            // the 42 can arrive only if the task runs on without it.
            auto detached = spawn_task(runtime.executor(), [](Sender<int> tx) -> awaitable<void> {
                co_await sleep_for(30ms);
                co_await tx.send(42);
            }(std::move(sender)));
        }
        auto value = co_await within(receiver.receive(), 5s, "the detached task's value");
        CO_ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, 42);
    }());
}

TEST(AsyncTask, DetachedCoroutinesRunToTheirEndAndTheirErrorsAreLogged) {
    auto log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
    auto previous = spdlog::default_logger();
    // Kept here too, so that it outlives the swap back below.
    auto logger = std::make_shared<spdlog::logger>("test", log);
    spdlog::set_default_logger(logger);
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        auto [sender, receiver] = make_queue<int>(runtime.executor(), 1);
        // There is no handle to join, so the test follows the coroutine through the queue: the 42
        // shows that it ran, and the empty value after it shows that the exception destroyed the
        // frame and the sender in it.
        spawn_detached(runtime.executor(), [](Sender<int> tx) -> awaitable<void> {
            co_await sleep_for(10ms);
            co_await tx.send(42);
            throw std::runtime_error("relay client broke");
        }(std::move(sender)));
        auto value = co_await within(receiver.receive(), 5s, "the detached coroutine's value");
        CO_ASSERT_TRUE(value.has_value());
        EXPECT_EQ(*value, 42);
        // It ended (its sender is gone) and the process goes on.
        auto end = co_await within(receiver.receive(), 5s, "the end of the queue");
        CO_ASSERT_TRUE(end.has_value());
        EXPECT_EQ(*end, std::nullopt);
    }());
    // The error is logged as the task ends, after its sender is gone: the
    // queue's end can be seen first.
    EXPECT_TRUE(eventually([&] { return !log->last_formatted().empty(); }));
    spdlog::set_default_logger(previous);
    const auto lines = log->last_formatted();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("[error] Task ended with an error: relay client broke"), std::string::npos) << lines[0];
}

TEST(AsyncTask, AbortBeforeTheFirstWaitAndAfterTheEnd) {
    TestRuntime runtime(2);
    runtime.run([&]() -> awaitable<void> {
        auto reached = std::make_shared<std::atomic<bool>>(false);
        auto task = spawn_task(runtime.executor(), [](std::shared_ptr<std::atomic<bool>> flag) -> awaitable<void> {
            co_await sleep_for(std::chrono::hours(1));
            flag->store(true);
        }(reached));
        // Comes straight after the spawn, so it may arrive before the task has reached its sleep
        // or even begun. An abort lost at that point would leave the task asleep for an hour and
        // the join would run out of time.
        task.abort();
        EXPECT_TRUE(co_await within(task.join(), 5s, "join"));
        EXPECT_FALSE(reached->load());
        // Aborting an ended task does nothing.
        task.abort();
        // Gives any effect of the second abort time to show before the last check.
        co_await sleep_for(10ms);
        EXPECT_TRUE(task.finished());
    }());
}

}  // namespace
}  // namespace tessival::async
