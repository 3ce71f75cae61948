// The trader's alert rules, kept in their own file beside the settings:
// $HOME/.config/vellmarch/tessival-alerts.json (the settings file is not
// touched).
//
//   {"version":1,"sound":false,"rules":[{"id":"r1","symbol":"ABAT","kind":"price",
//     "enabled":true,"one_shot":false,"level":4.2,"direction":"at_or_above"}]}
//
// Each kind has its own members: price "level", "direction" ("at_or_above",
// "at_or_below"); print "min_size" (null: the large-print threshold);
// resting_size "min_size", "within_levels"; size_pulled those and "report"
// ("pulled", "traded", "both"); luld "within_percent"; feed
// "silent_seconds" (null: reconnecting). Members a kind does not use are
// ignored; a missing optional member takes its default. "sound" (optional,
// false when absent) is whether an alert plays a sound.
//
// Rules are read by one function for the file and the set_alert_rules
// command, so both refuse a bad rule with the same message, naming the
// rule and the field: "rule 2: within_levels must be from 1 to 50".
//
// Nothing a user entered is lost: a file that cannot be read whole is moved
// aside under a timestamped name (tessival-alerts.json.unreadable-
// 20261218-094107) before anything is written, and the rules that could be
// read are kept. Saving replaces the file in one step, private to its owner.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessival/core/alert_rules.hpp"
#include "tessival/core/expected.hpp"

namespace tessival::app {

// $HOME/.config/vellmarch/tessival-alerts.json; none without a usable HOME.
[[nodiscard]] std::optional<std::filesystem::path> alert_rules_path();

// The rules of a JSON array, each checked; the first bad one refuses all.
[[nodiscard]] core::Expected<std::vector<core::AlertRule>> alert_rules_from_json(const nlohmann::json& rules);
[[nodiscard]] nlohmann::json alert_rules_json(const std::vector<core::AlertRule>& rules);

// The file's text: version, sound and rules, two-space indent.
[[nodiscard]] std::string alert_rules_text(const std::vector<core::AlertRule>& rules, bool sound);

struct LoadedAlertRules {
    std::vector<core::AlertRule> rules;
    // Why the file could not be read whole and where it went, for the log
    // and the Alerts dialog; none when it was read or there was none.
    std::optional<std::string> problem;
    // False when an unreadable file could not be moved aside: saving would
    // overwrite it.
    bool may_save = true;
    bool sound = false;
};

// A missing file is no rules and no problem. Otherwise every rule that can
// be read; when any cannot, or the file is not the format, the file is moved
// aside (named for `now`, local time) and `problem` says why and where.
[[nodiscard]] LoadedAlertRules load_alert_rules(const std::filesystem::path& file,
                                                std::chrono::system_clock::time_point now);

[[nodiscard]] core::Status save_alert_rules(const std::filesystem::path& file,
                                            const std::vector<core::AlertRule>& rules, bool sound);

}  // namespace tessival::app
