// A single-value broadcast cell: one sending end publishes the latest value,
// any number of receiving ends read it and can wait until it changes. The
// runtime's stop signal is a watch cell of bool.
//
//   auto [stop_tx, stop_rx] = make_watch(executor, false);
//   if (co_await stop_rx.changed() && stop_rx.value()) co_return;   // stop
//   stop_tx.send(true);                                             // stopper
//
// Every value sent gets a new version; a receiver remembers the version it
// last read with value(). Only the latest value is kept: a receiver that
// reads late sees the newest value, not every one in between.
//
// Guarantees: changed() completes once the cell holds a version this
// receiver has not read, or once the sending end is gone (dropping the
// sender counts as a change). It does not mark anything as read, so it is
// safe to race with `||` and returns at once until value() is called. Its
// result is true for an unread value and false when the sender is gone and
// everything has been read. send() returns false, harmlessly, when no
// receiver is left.
//
// Threading: the cell is thread-safe; one receiver object belongs to one
// coroutine at a time (copies are independent). changed() waits through the
// coroutine's cancellation slot and throws operation_aborted when cancelled.
// Costs: one mutex lock per call; send wakes every waiting receiver.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessival/async/detail/async_wait.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::async {

namespace detail {

template <class T>
class WatchState final : public WaitableState {
public:
    explicit WatchState(T initial) : value_(std::move(initial)) {}

    bool publish(T value) {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            if (receivers_ == 0) return false;
            value_ = std::move(value);
            ++version_;
            waiters_.move_all_to(woken);
        }
        woken.complete_all();
        return true;
    }

    // The current value; `seen` becomes its version.
    T read(std::uint64_t& seen) {
        std::lock_guard lock(mutex());
        seen = version_;
        return value_;
    }

    [[nodiscard]] bool has_changed(std::uint64_t seen) {
        std::lock_guard lock(mutex());
        return changed_locked(seen);
    }

    // True for an unread version, false when only the sender's end is new.
    [[nodiscard]] bool unread(std::uint64_t seen) {
        std::lock_guard lock(mutex());
        return version_ != seen;
    }

    [[nodiscard]] bool sender_gone() {
        std::lock_guard lock(mutex());
        return !sender_alive_;
    }

    [[nodiscard]] bool receivers_gone() {
        std::lock_guard lock(mutex());
        return receivers_ == 0;
    }

    template <class Token>
    auto wait_for_change(std::uint64_t seen, Token&& token) {
        return async_wait(
            *this, waiters_, [this, seen] { return changed_locked(seen); }, std::forward<Token>(token));
    }

    void add_receiver() {
        std::lock_guard lock(mutex());
        ++receivers_;
    }

    void remove_receiver() {
        std::lock_guard lock(mutex());
        --receivers_;
    }

    void close_sender() {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            sender_alive_ = false;
            waiters_.move_all_to(woken);
        }
        woken.complete_all();
    }

private:
    [[nodiscard]] bool changed_locked(std::uint64_t seen) const noexcept { return version_ != seen || !sender_alive_; }

    void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) override {
        waiters_.move_waiters_of(context, destination);
    }

    T value_;
    std::uint64_t version_ = 0;
    bool sender_alive_ = true;
    std::size_t receivers_ = 1;
    WaitList waiters_;
};

}  // namespace detail

template <class T>
class WatchSender;
template <class T>
class WatchReceiver;

// A cell holding `initial`, which every receiver counts as already read.
template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(const boost::asio::any_io_executor& executor, T initial);

// The sending end. Move-only; destroying it (or close()) wakes every receiver.
template <class T>
class WatchSender {
public:
    WatchSender(WatchSender&& other) noexcept = default;
    WatchSender& operator=(WatchSender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~WatchSender() { close(); }

    // Replaces the value and wakes the receivers. False, storing nothing,
    // when no receiver is left.
    bool send(T value) { return state_ && state_->publish(std::move(value)); }

    // Whether every receiver is gone.
    [[nodiscard]] bool is_closed() const { return !state_ || state_->receivers_gone(); }

    // Gives up the sending end now, as destroying it would.
    void close() noexcept {
        if (state_) std::exchange(state_, nullptr)->close_sender();
    }

private:
    friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(const boost::asio::any_io_executor&, T);
    explicit WatchSender(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::WatchState<T>> state_;
};

// A receiving end. Copies are independent receivers that start from the
// copied one's last-read version.
template <class T>
class WatchReceiver {
public:
    WatchReceiver(const WatchReceiver& other) : state_(other.state_), seen_(other.seen_) {
        if (state_) state_->add_receiver();
    }
    WatchReceiver& operator=(const WatchReceiver& other) {
        if (this != &other) *this = WatchReceiver(other);
        return *this;
    }
    WatchReceiver(WatchReceiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
    WatchReceiver& operator=(WatchReceiver&& other) noexcept {
        if (this != &other) {
            release();
            state_ = std::move(other.state_);
            seen_ = other.seen_;
        }
        return *this;
    }
    ~WatchReceiver() { release(); }

    // Waits until the cell holds a value this receiver has not read (true)
    // or the sender is gone with everything read (false). Marks nothing read.
    boost::asio::awaitable<bool> changed();

    // As changed(), but a cancelled wait simply returns: a cheap losing
    // branch of a `||` race (no exception). Check the task's cancellation
    // state after the race.
    boost::asio::awaitable<void> wait_changed_or_cancelled();

    // Whether changed() would complete at once.
    [[nodiscard]] bool has_changed() const { return state_ && state_->has_changed(seen_); }

    // The current value, now counted as read. Not on a moved-from receiver.
    T value() { return state_->read(seen_); }

    // Whether the sending end is gone.
    [[nodiscard]] bool is_closed() const { return !state_ || state_->sender_gone(); }

private:
    friend std::pair<WatchSender<T>, WatchReceiver<T>> make_watch<T>(const boost::asio::any_io_executor&, T);
    explicit WatchReceiver(std::shared_ptr<detail::WatchState<T>> state) : state_(std::move(state)) {}

    void release() noexcept {
        if (state_) std::exchange(state_, nullptr)->remove_receiver();
    }

    std::shared_ptr<detail::WatchState<T>> state_;
    std::uint64_t seen_ = 0;
};

template <class T>
std::pair<WatchSender<T>, WatchReceiver<T>> make_watch(const boost::asio::any_io_executor& executor, T initial) {
    auto state = std::make_shared<detail::WatchState<T>>(std::move(initial));
    {
        std::lock_guard lock(state->mutex());
        state->track_in(boost::asio::query(executor, boost::asio::execution::context));
    }
    return {WatchSender<T>(state), WatchReceiver<T>(state)};
}

template <class T>
boost::asio::awaitable<bool> WatchReceiver<T>::changed() {
    auto state = state_;
    if (!state) co_return false;
    const std::uint64_t seen = seen_;
    // Wait only when nothing new is there yet.
    if (!state->has_changed(seen)) {
        auto [ec] = co_await state->wait_for_change(seen, boost::asio::as_tuple(boost::asio::use_awaitable));
        detail::throw_if_error(ec);
    }
    co_return state->unread(seen);
}

template <class T>
boost::asio::awaitable<void> WatchReceiver<T>::wait_changed_or_cancelled() {
    auto state = state_;
    if (!state || state->has_changed(seen_)) co_return;
    co_await state->wait_for_change(seen_, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tessival::async
