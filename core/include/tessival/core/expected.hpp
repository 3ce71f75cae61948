// A value or an error text: the result of every operation that can fail with
// a message for the user (command line, settings file, commands).
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace tessival::core {

struct Unexpected {
    std::string message;
};

inline Unexpected unexpected(std::string message) { return Unexpected{std::move(message)}; }

template <class T>
class Expected {
public:
    Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
    Expected(Unexpected error) : state_(std::in_place_index<1>, std::move(error.message)) {}  // NOLINT

    [[nodiscard]] bool has_value() const noexcept { return state_.index() == 0; }
    explicit operator bool() const noexcept { return has_value(); }

    [[nodiscard]] T& value() & { return std::get<0>(state_); }
    [[nodiscard]] const T& value() const& { return std::get<0>(state_); }
    [[nodiscard]] T&& value() && { return std::get<0>(std::move(state_)); }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    [[nodiscard]] const std::string& error() const { return std::get<1>(state_); }

private:
    std::variant<T, std::string> state_;
};

// Success without a value.
struct Done {
    friend bool operator==(Done, Done) = default;
};
using Status = Expected<Done>;
inline Status ok() { return Done{}; }

}  // namespace tessival::core
