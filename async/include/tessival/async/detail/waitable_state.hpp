// The shared state behind every primitive (queue, watch cell, mutex, task):
// one std::mutex guarding the primitive's data and its wait lists, and the
// bookkeeping that lets an execution context's shutdown reach the waiters.
//
// Why the registry: a suspended coroutine is owned by its completion handler,
// which sits in a wait list of the state, which the coroutine itself often
// keeps alive (a consumer task holds its Receiver). Asio destroys its own
// pending operations when an io_context is destroyed; WaitRegistry does the
// same for ours, so destroying an io_context with tasks still blocked in these
// primitives frees their frames instead of leaking them.
//
// Invariants: the state's mutex is never held while a waiter runs or while a
// handler is posted from a batch; lock order is state mutex, then registry
// mutex. Costs: one lookup per wait (a pointer compare); registering with a
// context happens once per state and context.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include <boost/asio/execution_context.hpp>

#include "tessival/async/detail/wait_list.hpp"

namespace tessival::async::detail {

class WaitableState : public std::enable_shared_from_this<WaitableState> {
public:
    WaitableState() = default;
    WaitableState(const WaitableState&) = delete;
    WaitableState& operator=(const WaitableState&) = delete;
    virtual ~WaitableState() = default;

    [[nodiscard]] std::mutex& mutex() noexcept { return mutex_; }

    // Makes sure the shutdown of `context` will abandon this state's waiters.
    // Call with the mutex held, before linking a waiter of that context.
    void track_in(boost::asio::execution_context& context);

    // Moves the waiters that belong to `context` into `destination`. Takes
    // the mutex itself.
    void abandon_waiters(const boost::asio::execution_context& context, WaitList& destination);

protected:
    // Moves this state's waiters of `context` to `destination`; the mutex is held.
    virtual void move_waiters_of(const boost::asio::execution_context& context, WaitList& destination) = 0;

private:
    std::mutex mutex_;
    std::vector<const boost::asio::execution_context*> tracked_in_;
};

// Per execution context: the states that have had waiters of that context.
class WaitRegistry final : public boost::asio::execution_context::service {
public:
    using key_type = WaitRegistry;
    static boost::asio::execution_context::id id;

    explicit WaitRegistry(boost::asio::execution_context& context);

    void track(std::weak_ptr<WaitableState> state);

private:
    // Destroys, without resuming them, the waiters of this context in every
    // state still alive.
    void shutdown() override;

    std::mutex mutex_;
    std::vector<std::weak_ptr<WaitableState>> states_;
    std::size_t live_after_last_prune_ = 0;
    bool shut_down_ = false;
};

}  // namespace tessival::async::detail
