#include "tessival/async/task.hpp"

#include <exception>
#include <mutex>
#include <tuple>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/execution/relationship.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <spdlog/spdlog.h>

#include "tessival/async/detail/async_wait.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::async {

namespace detail {

// Shared by the handle and the running task, all under the mutex. It holds
// no executor, so a handle may outlive the io_context.
class TaskState final : public WaitableState {
public:
    // Records the abort and wakes the task's abort branch.
    void abort() {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            aborted_ = true;
            abort_waiters_.move_all_to(woken);
        }
        woken.complete_all();
    }

    // After the task's frames are destroyed.
    void finish() {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            finished_ = true;
            joiners_.move_all_to(woken);
        }
        woken.complete_all();
    }

    [[nodiscard]] bool finished() {
        std::lock_guard lock(mutex());
        return finished_;
    }

    template <class Token>
    auto wait_for_abort(Token&& token) {
        return async_wait(
            *this, abort_waiters_, [this] { return aborted_; }, std::forward<Token>(token));
    }

    template <class Token>
    auto wait_for_end(Token&& token) {
        return async_wait(
            *this, joiners_, [this] { return finished_; }, std::forward<Token>(token));
    }

private:
    void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) override {
        abort_waiters_.move_waiters_of(context, destination);
        joiners_.move_waiters_of(context, destination);
    }

    bool aborted_ = false;
    bool finished_ = false;
    WaitList abort_waiters_;
    WaitList joiners_;
};

namespace {

// Reports how a task ended: an abort is the normal way to stop one. An abort
// that reached every branch of an `||` arrives wrapped, with the first
// branch's exception inside.
void report_end(const std::exception_ptr& failure) {
    if (!failure) return;
    try {
        std::rethrow_exception(failure);
    } catch (const boost::asio::multiple_exceptions& errors) {
        report_end(errors.first_exception());
    } catch (const boost::system::system_error& error) {
        if (error.code() == boost::asio::error::operation_aborted) return;
        spdlog::error("Task ended with an error: {}", error.what());
    } catch (const std::exception& error) {
        spdlog::error("Task ended with an error: {}", error.what());
    } catch (...) {
        spdlog::error("Task ended with an unknown error");
    }
}

boost::asio::awaitable<void> abort_requested(std::shared_ptr<TaskState> state) {
    auto [ec] = co_await state->wait_for_abort(boost::asio::as_tuple(boost::asio::use_awaitable));
    throw_if_error(ec);
}

// The task: its body raced against the abort request. Whichever ends first
// cancels the other through the parallel group, on the task's strand, and
// the group returns only once both branches have unwound.
boost::asio::awaitable<void> run_task(std::shared_ptr<TaskState> state, boost::asio::awaitable<void> body) {
    auto executor = co_await boost::asio::this_coro::executor;
    auto [order, body_failure, abort_failure] =
        co_await boost::asio::experimental::make_parallel_group(
            boost::asio::co_spawn(executor, std::move(body), boost::asio::deferred),
            boost::asio::co_spawn(executor, abort_requested(std::move(state)), boost::asio::deferred))
            .async_wait(boost::asio::experimental::wait_for_one(), boost::asio::use_awaitable);
    std::ignore = order;
    std::ignore = abort_failure;
    report_end(body_failure);
}

}  // namespace

}  // namespace detail

TaskHandle::TaskHandle(std::shared_ptr<detail::TaskState> state) : state_(std::move(state)) {}

void TaskHandle::abort() {
    if (state_) state_->abort();
}

boost::asio::awaitable<void> TaskHandle::join() {
    detail::TaskState* const state = state_.get();
    if (state == nullptr || state->finished()) co_return;
    auto [ec] = co_await state->wait_for_end(boost::asio::as_tuple(boost::asio::use_awaitable));
    detail::throw_if_error(ec);
}

bool TaskHandle::finished() const { return !state_ || state_->finished(); }

TaskHandle spawn_task(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body) {
    auto state = std::make_shared<detail::TaskState>();
    {
        std::lock_guard lock(state->mutex());
        state->track_in(boost::asio::query(executor, boost::asio::execution::context));
    }
    // The completion runs once run_task's frames, and so the body's, are gone.
    boost::asio::co_spawn(boost::asio::make_strand(executor), detail::run_task(state, std::move(body)),
                          [state](const std::exception_ptr& failure) {
                              detail::report_end(failure);
                              state->finish();
                          });
    return TaskHandle(std::move(state));
}

void spawn_detached(const boost::asio::any_io_executor& executor, boost::asio::awaitable<void> body) {
    // Each step is the continuation of the one before: the runtime then
    // queues it on the thread that ran that step, without waking another.
    const boost::asio::any_io_executor chained =
        boost::asio::prefer(executor, boost::asio::execution::relationship.continuation);
    boost::asio::co_spawn(chained, std::move(body),
                          [](const std::exception_ptr& failure) { detail::report_end(failure); });
}

}  // namespace tessival::async
