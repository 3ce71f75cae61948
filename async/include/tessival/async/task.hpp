// Tasks: coroutines started on the runtime that can be aborted at any
// waiting point and awaited.
//
//   TaskHandle task = spawn_task(executor, consume(std::move(receiver)));
//   task.abort();            // from any thread
//   co_await task.join();    // returns once the task has ended
//
// Each task runs on a strand of its own over the given executor, so its
// steps never run in parallel with each other and its `||` branches share
// that strand, as Asio's cancellation slots require.
//
// abort() may be called from any thread. The task's body runs raced against
// the abort request (an Asio parallel group on the task's strand); the abort
// cancels the body with terminal cancellation through its cancellation slot:
// the operation the task waits in (a queue, watch cell, mutex, timer, sleep,
// socket read, `||`) completes with operation_aborted, which unwinds the task;
// a task that is running at that moment stops at its next waiting point.
// An exception that ends a task is caught: operation_aborted silently, any
// other is logged at ERROR through spdlog's default logger and otherwise
// ignored. Nothing a task throws terminates the process.
//
// When join() returns, or finished() reads true, the task's coroutine frames
// and their locals have been destroyed and the task touches nothing more.
// Destroying a handle detaches the task: it keeps running to its end.
// A handle holds no executor and may outlive the io_context.
// Costs: one strand, one shared state and three coroutines per task (the
// body, the abort branch and the race between them).
#pragma once

#include <memory>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

namespace tessival::async {

namespace detail {
class TaskState;
}

class TaskHandle {
public:
    TaskHandle(TaskHandle&&) noexcept = default;
    TaskHandle& operator=(TaskHandle&&) noexcept = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle() = default;

    // Cancels the task at its next waiting point. Thread-safe; does nothing
    // once the task has ended.
    void abort();

    // Waits until the task has ended, however it ended. Cancellable while it
    // waits (the task itself is not affected).
    boost::asio::awaitable<void> join();

    // Whether the task has ended.
    [[nodiscard]] bool finished() const;

private:
    friend TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);
    explicit TaskHandle(std::shared_ptr<detail::TaskState> state);

    std::shared_ptr<detail::TaskState> state_;
};

// Starts `body` as a task on a new strand of `executor`.
TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

// Starts `body` on `executor` itself: no strand, no handle, no abort. For a
// coroutine that never races two operations (`||`) and that nobody aborts,
// so nothing is ever cancelled and one chain of steps needs no strand. Its
// I/O objects then share the bare executor, which is far cheaper to copy
// than a strand on every operation. Its steps are marked as continuations
// of each other, so they stay on the thread that runs the chain instead of
// waking another one for every step. Its end is reported as a task's is.
void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body);

}  // namespace tessival::async
