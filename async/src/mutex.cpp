#include "tessival/async/mutex.hpp"

#include <mutex>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessival/async/detail/async_wait.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::async {

namespace detail {

// `locked_` stays true while ownership passes from the unlocker to the
// oldest waiter, so nobody can slip in between.
class MutexState final : public WaitableState {
public:
    // Takes the mutex if it is free and nobody is queued.
    bool try_acquire() {
        std::lock_guard lock(mutex());
        return try_acquire_locked();
    }

    template <class Token>
    auto wait_for_turn(Token&& token) {
        return async_wait(
            *this, waiters_, [this] { return try_acquire_locked(); }, std::forward<Token>(token));
    }

    bool has_waiters() {
        std::lock_guard lock(mutex());
        return !waiters_.empty();
    }

    void release() {
        std::unique_ptr<WaitNode> next;
        {
            std::lock_guard lock(mutex());
            next = waiters_.pop_front();
            if (!next) locked_ = false;
        }
        if (next) WaitNode::complete(std::move(next), {});
    }

private:
    bool try_acquire_locked() noexcept {
        if (locked_ || !waiters_.empty()) return false;
        locked_ = true;
        return true;
    }

    void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) override {
        waiters_.move_waiters_of(context, destination);
    }

    bool locked_ = false;
    WaitList waiters_;
};

}  // namespace detail

ScopedLock& ScopedLock::operator=(ScopedLock&& other) noexcept {
    if (this != &other) {
        unlock();
        state_ = std::move(other.state_);
    }
    return *this;
}

void ScopedLock::unlock() noexcept {
    if (state_) std::exchange(state_, nullptr)->release();
}

AsyncMutex::AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}

AsyncMutex::~AsyncMutex() = default;

bool AsyncMutex::has_waiters() const { return state_->has_waiters(); }

boost::asio::awaitable<ScopedLock> AsyncMutex::lock() {
    auto state = state_;
    // Free and nobody queued: take it at once.
    if (state->try_acquire()) co_return ScopedLock(state);
    // Otherwise queue up; waking up means the lock has been handed over.
    auto [ec] = co_await state->wait_for_turn(boost::asio::as_tuple(boost::asio::use_awaitable));
    detail::throw_if_error(ec);
    ScopedLock held(state);
    // Cancelled after the hand-over: held's destructor passes the lock on.
    detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    co_return std::move(held);
}

}  // namespace tessival::async
