// A bounded first-in-first-out queue between one sending end and one
// receiving end, each with a single owner, usable from coroutines on any
// threads of a multi-threaded io_context.
//
//   auto [sender, receiver] = make_queue<DepthUpdate>(executor, 1000);
//   if (!co_await sender.send(update)) co_return;        // consumer is gone
//   while (auto update = co_await receiver.receive()) {} // ends after the sender
//
// Guarantees: values arrive in the order sent and none is lost while both
// ends live. send waits while the queue holds `capacity` values and returns
// false, dropping its value, once the receiving end is gone (destroyed or
// closed); a sender already waiting is woken with false. receive returns
// every buffered value before it reports the end (std::nullopt) of a queue
// whose sending end is gone; a receiver already waiting is woken.
//
// Cancellation: send, receive and wait_ready wait through the coroutine's
// cancellation slot and throw operation_aborted when cancelled; a cancelled
// receive takes nothing and a cancelled send puts nothing. receive takes its
// value as it completes, so do not race it with `||` (a value taken by a
// losing branch would be thrown away): race wait_ready() or
// wait_ready_or_cancelled(), then try_receive().
//
// Lifetime: an end may be moved while one of its operations waits, but must
// outlive it, like any Asio I/O object.
// Costs: one mutex lock per value on each side (per batch with send_all and
// try_receive_some) and no allocation beyond the buffer's; a coroutine is
// resumed through its executor only when it had to wait (one post per
// wake-up, so a burst of values costs one wake-up).
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "tessival/async/detail/async_wait.hpp"
#include "tessival/async/detail/fifo.hpp"
#include "tessival/async/detail/waitable_state.hpp"

namespace tessival::async {

namespace detail {

template <class T>
class QueueState final : public WaitableState {
public:
    enum class Put { Sent, Full, Closed };
    enum class Take { Value, Empty, Ended };

    explicit QueueState(std::size_t capacity) : capacity_(capacity) {}

    // Moves `value` in unless the queue is full or the receiver is gone.
    Put put(T& value) {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            if (!receiver_alive_) return Put::Closed;
            if (buffer_.size() >= capacity_) return Put::Full;
            buffer_.push_back(std::move(value));
            if (buffer_.size() >= receiver_wake_at_) receivers_.move_all_to(woken);
        }
        woken.complete_all();
        return Put::Sent;
    }

    // Moves values from the front of `values` in, in order, while there is
    // room, under one hold of the lock; the number moved (0 when full or
    // when the receiver is gone: ask receiver_gone() which).
    std::size_t put_some(std::span<T> values) {
        WaitList woken;
        std::size_t sent = 0;
        {
            std::lock_guard lock(mutex());
            if (!receiver_alive_) return 0;
            for (; sent < values.size() && buffer_.size() < capacity_; ++sent)
                buffer_.push_back(std::move(values[sent]));
            if (buffer_.size() >= receiver_wake_at_) receivers_.move_all_to(woken);
        }
        woken.complete_all();
        return sent;
    }

    // Moves the oldest value into `out`; Ended only once nothing is buffered
    // and the sender is gone.
    Take take(std::optional<T>& out) {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            if (buffer_.empty()) return sender_alive_ ? Take::Empty : Take::Ended;
            out.emplace(std::move(buffer_.front()));
            buffer_.pop_front();
            senders_.move_all_to(woken);
        }
        woken.complete_all();
        return Take::Value;
    }

    // Moves up to `max` of the oldest values to the end of `out` under one
    // hold of the lock; the number moved.
    std::size_t take_some(std::vector<T>& out, std::size_t max) {
        WaitList woken;
        std::size_t taken = 0;
        {
            std::lock_guard lock(mutex());
            for (; taken < max && !buffer_.empty(); ++taken) {
                out.push_back(std::move(buffer_.front()));
                buffer_.pop_front();
            }
            if (taken > 0) senders_.move_all_to(woken);
        }
        woken.complete_all();
        return taken;
    }

    [[nodiscard]] bool receive_ready() {
        std::lock_guard lock(mutex());
        return receive_ready_locked();
    }

    [[nodiscard]] bool ended() {
        std::lock_guard lock(mutex());
        return buffer_.empty() && !sender_alive_;
    }

    [[nodiscard]] bool receiver_gone() {
        std::lock_guard lock(mutex());
        return !receiver_alive_;
    }

    template <class Token>
    auto wait_for_value(Token&& token) {
        return wait_for_values(1, std::forward<Token>(token));
    }

    // Waits until `count` values (at most the capacity) are buffered, or the
    // sender is gone. Only one receiver waits at a time, so one threshold
    // serves; it is set while the waiter is linked.
    template <class Token>
    auto wait_for_values(std::size_t count, Token&& token) {
        const std::size_t wake_at = std::clamp<std::size_t>(count, 1, capacity_);
        return async_wait(
            *this, receivers_,
            [this, wake_at] {
                receiver_wake_at_ = wake_at;
                return buffer_.size() >= wake_at || !sender_alive_;
            },
            std::forward<Token>(token));
    }

    template <class Token>
    auto wait_for_room(Token&& token) {
        return async_wait(
            *this, senders_, [this] { return !receiver_alive_ || buffer_.size() < capacity_; },
            std::forward<Token>(token));
    }

    void close_sender() {
        WaitList woken;
        {
            std::lock_guard lock(mutex());
            sender_alive_ = false;
            receivers_.move_all_to(woken);
        }
        woken.complete_all();
    }

    // Buffered values are dropped: nobody is left to take them.
    void close_receiver() {
        WaitList woken;
        Fifo<T> dropped;
        {
            std::lock_guard lock(mutex());
            receiver_alive_ = false;
            std::swap(dropped, buffer_);
            senders_.move_all_to(woken);
        }
        woken.complete_all();
    }

private:
    [[nodiscard]] bool receive_ready_locked() const noexcept { return !buffer_.empty() || !sender_alive_; }

    void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) override {
        receivers_.move_waiters_of(context, destination);
        senders_.move_waiters_of(context, destination);
    }

    const std::size_t capacity_;
    Fifo<T> buffer_;
    bool sender_alive_ = true;
    bool receiver_alive_ = true;
    std::size_t receiver_wake_at_ = 1;  // buffered values that wake a waiting receiver
    WaitList receivers_;                // waiting for a value or the end
    WaitList senders_;                  // waiting for room or the receiver's end
};

}  // namespace detail

template <class T>
class Sender;
template <class T>
class Receiver;

// A queue holding at most `capacity` (at least 1) values. Waiters of the
// executor's context are abandoned, not leaked, when that context is destroyed.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(const boost::asio::any_io_executor& executor, std::size_t capacity);

// The sending end. Move-only; destroying it (or close()) ends the queue for
// the receiver once the buffered values are taken.
template <class T>
class Sender {
public:
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Sender() { close(); }

    // Puts `value` at the back, waiting while the queue is full. False, with
    // the value dropped, when the receiving end is gone.
    boost::asio::awaitable<bool> send(T value);

    // Puts `value` at the back if there is room, without waiting: Sent (the
    // value is moved from), Full or Closed (the value is left as it was).
    // The cheap path for a producer that sends far more often than it waits.
    enum class TryResult { Sent, Full, Closed };
    TryResult try_send(T& value) {
        using Put = typename detail::QueueState<T>::Put;
        if (!state_) return TryResult::Closed;
        switch (state_->put(value)) {
            case Put::Sent:
                return TryResult::Sent;
            case Put::Full:
                return TryResult::Full;
            case Put::Closed:
                break;
        }
        return TryResult::Closed;
    }

    // Puts all of `values` at the back, in order, waiting for room as often
    // as needed, and clears `values`. A burst costs one hold of the queue's
    // lock while there is room, instead of one per value. False, with the
    // values not yet put dropped, once the receiving end is gone.
    boost::asio::awaitable<bool> send_all(std::vector<T>& values);

    // Whether the receiving end is gone, so that every send fails.
    [[nodiscard]] bool is_closed() const { return !state_ || state_->receiver_gone(); }

    // Gives up the sending end now, as destroying it would.
    void close() noexcept {
        if (state_) std::exchange(state_, nullptr)->close_sender();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_queue<T>(const boost::asio::any_io_executor&, std::size_t);
    explicit Sender(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::QueueState<T>> state_;
};

// The receiving end. Move-only; destroying it (or close()) drops what is
// buffered and makes every send fail.
template <class T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            close();
            state_ = std::move(other.state_);
        }
        return *this;
    }
    ~Receiver() { close(); }

    // The oldest value, waiting while the queue is empty; std::nullopt once
    // the sending end is gone and everything buffered has been taken.
    boost::asio::awaitable<std::optional<T>> receive();

    // The oldest value if one is buffered, without waiting. std::nullopt
    // means empty or ended: ask ended() which.
    std::optional<T> try_receive() {
        std::optional<T> value;
        if (state_) state_->take(value);
        return value;
    }

    // Up to `max` of the oldest values appended to `out` without waiting, in
    // one hold of the queue's lock: a burst costs one lock per batch instead
    // of one per value. The number appended; 0 means empty or ended.
    std::size_t try_receive_some(std::vector<T>& out, std::size_t max) {
        return state_ ? state_->take_some(out, max) : 0;
    }

    // Whether the queue has ended: the sending end is gone and nothing is
    // buffered. Once true it stays true.
    [[nodiscard]] bool ended() const { return !state_ || state_->ended(); }

    // Waits, taking nothing, until receive() would not wait: a value is
    // buffered or the queue has ended. Safe to race with `||`.
    boost::asio::awaitable<void> wait_ready();

    // As wait_ready(), but a cancelled wait simply returns: a cheap losing
    // branch of a `||` race (no exception). Check the task's cancellation
    // state after the race.
    boost::asio::awaitable<void> wait_ready_or_cancelled();

    // As wait_ready_or_cancelled(), but waits until `count` values are
    // buffered (or the queue is full, or has ended). For a consumer that is
    // woken anyway by something else (a timer) and would rather take values
    // in batches than be woken for each one.
    boost::asio::awaitable<void> wait_batch_or_cancelled(std::size_t count);

    // Gives up the receiving end now, as destroying it would.
    void close() noexcept {
        if (state_) std::exchange(state_, nullptr)->close_receiver();
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_queue<T>(const boost::asio::any_io_executor&, std::size_t);
    explicit Receiver(std::shared_ptr<detail::QueueState<T>> state) : state_(std::move(state)) {}

    std::shared_ptr<detail::QueueState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_queue(const boost::asio::any_io_executor& executor, std::size_t capacity) {
    if (capacity == 0) throw std::invalid_argument("queue capacity must be at least 1");
    auto state = std::make_shared<detail::QueueState<T>>(capacity);
    {
        std::lock_guard lock(state->mutex());
        state->track_in(boost::asio::query(executor, boost::asio::execution::context));
    }
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
boost::asio::awaitable<bool> Sender<T>::send(T value) {
    using Put = typename detail::QueueState<T>::Put;
    // The state, not this Sender, so that moving the Sender does not matter.
    detail::QueueState<T>* const state = state_.get();
    if (state == nullptr) co_return false;
    for (;;) {
        // Put the value in if there is room.
        switch (state->put(value)) {
            case Put::Sent:
                co_return true;
            case Put::Closed:
                co_return false;
            case Put::Full:
                break;
        }
        // Full: wait for room or for the receiver to go, then try again.
        auto [ec] = co_await state->wait_for_room(boost::asio::as_tuple(boost::asio::use_awaitable));
        detail::throw_if_error(ec);
        detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
}

template <class T>
boost::asio::awaitable<bool> Sender<T>::send_all(std::vector<T>& values) {
    detail::QueueState<T>* const state = state_.get();
    std::size_t sent = 0;
    bool delivered = state != nullptr;
    while (delivered && sent < values.size()) {
        // Put in as many as there is room for.
        sent += state->put_some(std::span<T>(values).subspan(sent));
        if (sent == values.size()) break;
        // Full or closed: wait for room or for the receiver to go, then try again.
        auto [ec] = co_await state->wait_for_room(boost::asio::as_tuple(boost::asio::use_awaitable));
        detail::throw_if_error(ec);
        detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
        delivered = !state->receiver_gone();
    }
    values.clear();
    co_return delivered;
}

template <class T>
boost::asio::awaitable<std::optional<T>> Receiver<T>::receive() {
    using Take = typename detail::QueueState<T>::Take;
    // The state, not this Receiver, so that moving the Receiver does not matter.
    detail::QueueState<T>* const state = state_.get();
    std::optional<T> value;
    if (state == nullptr) co_return value;
    for (;;) {
        // Take the oldest value; report the end only when nothing is buffered.
        switch (state->take(value)) {
            case Take::Value:
                co_return std::move(value);
            case Take::Ended:
                co_return std::nullopt;
            case Take::Empty:
                break;
        }
        // Empty: wait for a value or for the sender to go, then look again.
        auto [ec] = co_await state->wait_for_value(boost::asio::as_tuple(boost::asio::use_awaitable));
        detail::throw_if_error(ec);
        // Cancelled after the wake-up was posted: leave the value in the queue.
        detail::throw_if_cancelled(co_await boost::asio::this_coro::cancellation_state);
    }
}

template <class T>
boost::asio::awaitable<void> Receiver<T>::wait_ready() {
    detail::QueueState<T>* const state = state_.get();
    if (state == nullptr || state->receive_ready()) co_return;
    auto [ec] = co_await state->wait_for_value(boost::asio::as_tuple(boost::asio::use_awaitable));
    detail::throw_if_error(ec);
}

template <class T>
boost::asio::awaitable<void> Receiver<T>::wait_ready_or_cancelled() {
    detail::QueueState<T>* const state = state_.get();
    if (state == nullptr || state->receive_ready()) co_return;
    co_await state->wait_for_value(boost::asio::as_tuple(boost::asio::use_awaitable));
}

template <class T>
boost::asio::awaitable<void> Receiver<T>::wait_batch_or_cancelled(std::size_t count) {
    detail::QueueState<T>* const state = state_.get();
    if (state == nullptr) co_return;
    co_await state->wait_for_values(count, boost::asio::as_tuple(boost::asio::use_awaitable));
}

}  // namespace tessival::async
