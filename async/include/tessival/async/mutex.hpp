// An asynchronous mutex: coroutines wait for it without blocking a thread.
//
//   auto held = co_await book_mutex.lock();   // ScopedLock
//   ...                                       // no network I/O while held
//   // held's destructor hands the lock to the next waiter
//
// Guarantees: at most one ScopedLock owns the mutex at a time; waiters get it
// in the order they started waiting (a newcomer never overtakes a queued
// waiter); unlocking hands ownership straight to the oldest waiter and
// resumes it through its executor, without blocking the unlocking thread.
// lock() waits through the coroutine's cancellation slot: a cancelled lock()
// throws operation_aborted and holds nothing (a waiter cancelled just after
// the lock was handed to it passes the lock on).
// The mutex must outlive its locks; it is not recursive.
// Costs: one std::mutex lock for lock() and one for unlock; a post per
// hand-over to a waiter.
#pragma once

#include <memory>

#include <boost/asio/awaitable.hpp>

namespace tessival::async {

namespace detail {
class MutexState;
}

// Ownership of an AsyncMutex; unlocks when destroyed.
class ScopedLock {
public:
    ScopedLock(ScopedLock&& other) noexcept = default;
    ScopedLock& operator=(ScopedLock&& other) noexcept;
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;
    ~ScopedLock() { unlock(); }

    // Releases the mutex early; does nothing if already released.
    void unlock() noexcept;

    [[nodiscard]] bool owns_lock() const noexcept { return state_ != nullptr; }

private:
    friend class AsyncMutex;
    explicit ScopedLock(std::shared_ptr<detail::MutexState> state) noexcept : state_(std::move(state)) {}

    std::shared_ptr<detail::MutexState> state_;
};

class AsyncMutex {
public:
    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;
    ~AsyncMutex();

    // Waits until the mutex is free and this caller's turn has come.
    boost::asio::awaitable<ScopedLock> lock();

    // Whether a caller waits for it now (tests watch a coroutine park on it).
    [[nodiscard]] bool has_waiters() const;

private:
    std::shared_ptr<detail::MutexState> state_;
};

}  // namespace tessival::async
