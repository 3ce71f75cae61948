// The storage behind a queue: first in, first out, in a ring of slots that
// doubles when full and is never given back. A steady stream through a
// queue therefore allocates nothing once the ring has grown to the largest
// backlog seen (a deque allocates and frees a block every few values).
// Taken values are moved out; their slots keep the moved-from objects until
// reused, so T must be default-constructible and move-assignable.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tessival::async::detail {

template <class T>
class Fifo {
public:
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }
    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    void push_back(T&& value) {
        if (size_ == slots_.size()) grow();
        slots_[(head_ + size_) & (slots_.size() - 1)] = std::move(value);
        ++size_;
    }

    // The oldest value; the Fifo must not be empty.
    [[nodiscard]] T& front() noexcept { return slots_[head_]; }

    // Drops the oldest value; the Fifo must not be empty.
    void pop_front() noexcept {
        head_ = (head_ + 1) & (slots_.size() - 1);
        --size_;
    }

private:
    static constexpr std::size_t kFirstSlots = 16;

    // Twice the slots (a power of two), the values moved to the front in order.
    void grow() {
        std::vector<T> slots(slots_.empty() ? kFirstSlots : slots_.size() * 2);
        for (std::size_t i = 0; i < size_; ++i) slots[i] = std::move(slots_[(head_ + i) & (slots_.size() - 1)]);
        slots_ = std::move(slots);
        head_ = 0;
    }

    std::vector<T> slots_;
    std::size_t head_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tessival::async::detail
