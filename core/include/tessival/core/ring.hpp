// A fixed-capacity history: push at the back, the oldest value falls out
// once N values are held. Storage is inline; nothing ever allocates.
#pragma once

#include <array>
#include <cstddef>

namespace tessival::core {

template <class T, std::size_t N>
class Ring {
public:
    void push(const T& value) noexcept {
        values_[(start_ + size_) % N] = value;
        if (size_ < N) {
            ++size_;
        } else {
            start_ = (start_ + 1) % N;
        }
    }

    [[nodiscard]] std::size_t size() const noexcept { return size_; }

    // i = 0 is the oldest value.
    [[nodiscard]] const T& operator[](std::size_t i) const noexcept { return values_[(start_ + i) % N]; }

    template <class F>
    void for_each(F&& f) const {
        for (std::size_t i = 0; i < size_; ++i) f((*this)[i]);
    }

private:
    std::array<T, N> values_{};
    std::size_t start_ = 0;
    std::size_t size_ = 0;
};

}  // namespace tessival::core
