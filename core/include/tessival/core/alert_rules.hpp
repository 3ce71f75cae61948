// A trader's alert rules: what each kind watches and its parameters, as the
// back end evaluates them (alert_engine.hpp) and the alerts file keeps them.
//
// Plain values. A rule belongs to one symbol; its kind's parameters live in
// one alternative of `condition`. `check_rule` is the one place a rule's
// values are judged: an error names the field it refuses.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessival/core/expected.hpp"

namespace tessival::core {

enum class AlertKind : std::uint8_t { Price, Print, RestingSize, SizePulled, Luld, Feed };

// The name each kind has in the alerts file, the commands and the `alert` event.
[[nodiscard]] std::string_view alert_kind_name(AlertKind kind) noexcept;
[[nodiscard]] std::optional<AlertKind> alert_kind_named(std::string_view name) noexcept;

// The last print reaches the level from the other side.
struct PriceCondition {
    enum class Direction : std::uint8_t { AtOrAbove, AtOrBelow };
    double level = 0.0;
    Direction direction = Direction::AtOrAbove;

    friend bool operator==(const PriceCondition&, const PriceCondition&) = default;
};

// One print of at least `min_size` shares; without one, of at least the
// large-print threshold the window marks (given to the engine as it changes).
struct PrintCondition {
    std::optional<std::int64_t> min_size;

    friend bool operator==(const PrintCondition&, const PrintCondition&) = default;
};

// An order of at least `min_size` shares at one exchange and price within
// `within_levels` price levels of the inside, new or grown past `min_size`.
struct RestingSizeCondition {
    std::int64_t min_size = 0;
    std::int32_t within_levels = 5;

    friend bool operator==(const RestingSizeCondition&, const RestingSizeCondition&) = default;
};

// Such an order shrinks by at least `min_size` or goes. The prints at its
// price and exchange that arrived within a second of the shrink, before or
// after it, account for what traded of the vanished size, the rest was
// pulled; `report` says which part the rule is about: `Pulled` fires when
// the pulled part reaches `min_size`, `Traded` when the traded part does,
// `Both` on the whole.
struct SizePulledCondition {
    enum class Report : std::uint8_t { Pulled, Traded, Both };
    std::int64_t min_size = 0;
    std::int32_t within_levels = 5;
    Report report = Report::Pulled;

    friend bool operator==(const SizePulledCondition&, const SizePulledCondition&) = default;
};

// The last print within `within_percent` of a LULD band, in percent of the print.
struct LuldCondition {
    double within_percent = 1.0;

    friend bool operator==(const LuldCondition&, const LuldCondition&) = default;
};

// The link silent for `silent_seconds`, or (without it) reconnecting.
struct FeedCondition {
    std::optional<std::int32_t> silent_seconds;

    friend bool operator==(const FeedCondition&, const FeedCondition&) = default;
};

using AlertCondition = std::variant<PriceCondition, PrintCondition, RestingSizeCondition, SizePulledCondition,
                                    LuldCondition, FeedCondition>;

struct AlertRule {
    std::string id;
    std::string symbol;
    AlertCondition condition;
    bool enabled = true;
    // Fires once and is then disabled; otherwise it fires again once its
    // condition has been false.
    bool one_shot = false;

    [[nodiscard]] AlertKind kind() const noexcept { return static_cast<AlertKind>(condition.index()); }

    friend bool operator==(const AlertRule&, const AlertRule&) = default;
};

// The most levels from the inside a book rule may watch.
inline constexpr std::int32_t kMaxAlertLevels = 50;

// Why a rule cannot be kept, naming the field ("min_size must be a positive
// number of shares"); nothing when it can.
[[nodiscard]] Status check_rule(const AlertRule& rule);

}  // namespace tessival::core
