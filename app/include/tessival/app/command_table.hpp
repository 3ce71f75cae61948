// The page's commands: each one's name and the arguments it takes, declared
// once, here.
//
// The dispatcher binds one handler to each entry by name, checked as it
// compiles (an unknown name, or an entry left without a handler, does not
// build); a command's arguments are checked against its entry, in the order
// listed, before its handler runs; the argument fuzz target and its
// dictionary are built from the table, and a test holds the README's list of
// commands to it. Header-only and constant: finding a command is a scan of a
// few short names.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace tessival::app {

enum class ArgumentKind { String, Boolean, UnsignedInteger, Number, List };

// Whether an argument must be there (present and not null).
enum class Need {
    Always,
    Optional,
    // Unless the argument named in `other` is there.
    WithoutOther,
};

struct ArgumentRule {
    std::string_view key;
    ArgumentKind kind = ArgumentKind::String;
    Need need = Need::Always;
    std::string_view other = {};
};

class CommandEntry {
public:
    static constexpr std::size_t kMaxArguments = 10;

    constexpr CommandEntry(std::string_view name, std::initializer_list<ArgumentRule> arguments) : name_(name) {
        for (const ArgumentRule& rule : arguments) {
            if (count_ == kMaxArguments) throw "a command takes at most kMaxArguments arguments";
            rules_[count_++] = rule;
        }
    }

    [[nodiscard]] constexpr std::string_view name() const { return name_; }
    [[nodiscard]] constexpr std::span<const ArgumentRule> arguments() const { return {rules_.data(), count_}; }

private:
    std::string_view name_;
    std::array<ArgumentRule, kMaxArguments> rules_{};
    std::size_t count_ = 0;
};

namespace command_rules {
constexpr ArgumentKind kText = ArgumentKind::String;
constexpr ArgumentKind kFlag = ArgumentKind::Boolean;
constexpr ArgumentKind kCount = ArgumentKind::UnsignedInteger;
constexpr ArgumentKind kNumber = ArgumentKind::Number;
constexpr ArgumentKind kList = ArgumentKind::List;
}  // namespace command_rules

inline constexpr std::array kCommands = [] {
    using namespace command_rules;
    return std::array{
        CommandEntry{"connect", {{"symbol", kText}, {"depth", kCount}}},
        CommandEntry{"disconnect", {}},
        CommandEntry{"set_depth", {{"depth", kCount}}},
        CommandEntry{"set_stats_visible", {{"visible", kFlag}}},
        CommandEntry{"set_always_on_top", {{"enabled", kFlag}}},
        CommandEntry{"set_luld_enabled", {{"enabled", kFlag}}},
        CommandEntry{"get_state", {}},
        CommandEntry{"get_settings", {}},
        CommandEntry{"save_settings", {{"remote", kText}, {"apiKey", kText}, {"luldWsUrl", kText}}},
        CommandEntry{"close_window", {}},
        CommandEntry{"get_display_options", {}},
        CommandEntry{"get_feed_state", {}},
        CommandEntry{"rewind", {{"at_ms", kCount, Need::Optional}, {"back_ms", kCount, Need::WithoutOther, "at_ms"}}},
        CommandEntry{"rewind_live", {}},
        CommandEntry{"save_recording", {{"from_ms", kCount, Need::Optional}, {"to_ms", kCount, Need::Optional}}},
        CommandEntry{"get_alert_rules", {}},
        CommandEntry{"set_alert_rules",
                     {{"rules", kList}, {"sound", kFlag, Need::Optional}, {"base", kList, Need::Optional}}},
        CommandEntry{"get_present", {}},
        CommandEntry{"get_view", {}},
        CommandEntry{"get_kept_session", {}},
        CommandEntry{"set_view",
                     {{"grouping", kCount, Need::Optional},
                      {"rows", kText, Need::Optional},
                      {"volume_at_price", kFlag, Need::Optional},
                      {"tas_min_size", kCount, Need::Optional},
                      {"tas_hidden_exchanges", kList, Need::Optional},
                      {"tas_large_only", kFlag, Need::Optional},
                      {"theme", kText, Need::Optional},
                      {"text_step", kCount, Need::Optional},
                      {"heatmap", kFlag, Need::Optional},
                      {"heatmap_width", kCount, Need::Optional}}},
        CommandEntry{"heatmap_range",
                     {{"from_ms", kCount},
                      {"to_ms", kCount},
                      {"column_ms", kCount},
                      {"price_low", kNumber},
                      {"price_high", kNumber}}},
    };
}();

// Names are unique, and an argument needed only without another names an
// optional argument listed before it.
constexpr bool rules_hang_together() {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (kCommands[i].name() == kCommands[j].name()) return false;
        }
        const auto arguments = kCommands[i].arguments();
        for (std::size_t a = 0; a < arguments.size(); ++a) {
            if (arguments[a].need != Need::WithoutOther) continue;
            bool found = false;
            for (std::size_t b = 0; b < a; ++b) {
                found = found || (arguments[b].key == arguments[a].other && arguments[b].need == Need::Optional);
            }
            if (!found) return false;
        }
    }
    return true;
}
static_assert(rules_hang_together());

// The entry's place in kCommands, if there is one by that name.
constexpr std::optional<std::size_t> find_command(std::string_view name) {
    for (std::size_t i = 0; i < kCommands.size(); ++i) {
        if (kCommands[i].name() == name) return i;
    }
    return std::nullopt;
}

}  // namespace tessival::app
