// A value that is only reachable while its own AsyncMutex is held.
//
//   Guarded<L2Book> book{"ABAT"};
//   { auto locked = co_await book.lock(); locked->apply(update); }
//
// Invariants: every access goes through a LockedRef, which owns the lock for
// as long as it lives; the Guarded must outlive its LockedRefs. Keep a
// LockedRef only to copy in or out, never across network I/O.
// Costs: those of AsyncMutex.
#pragma once

#include <utility>

#include <boost/asio/awaitable.hpp>

#include "tessival/async/mutex.hpp"

namespace tessival::async {

// Access to a guarded value while its lock is held.
template <class T>
class LockedRef {
public:
    LockedRef(T& value, ScopedLock lock) noexcept : value_(&value), lock_(std::move(lock)) {}

    T& operator*() const noexcept { return *value_; }
    T* operator->() const noexcept { return value_; }

private:
    T* value_;
    ScopedLock lock_;
};

template <class T>
class Guarded {
public:
    template <class... Args>
    explicit Guarded(Args&&... args) : value_(std::forward<Args>(args)...) {}
    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    // Waits for the lock (as AsyncMutex::lock) and gives access to the value.
    boost::asio::awaitable<LockedRef<T>> lock() {
        ScopedLock held = co_await mutex_.lock();
        co_return LockedRef<T>(value_, std::move(held));
    }

    // Whether a caller waits for the lock now (as AsyncMutex::has_waiters).
    [[nodiscard]] bool has_waiters() const { return mutex_.has_waiters(); }

private:
    AsyncMutex mutex_;
    T value_;
};

}  // namespace tessival::async
