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
//
// Several windows share the file. Each change is merged into the file as it
// stands, under the lock beside it (tessival-alerts.json.lock, see
// user_file_lock.hpp): the file's rules (the window's own when there is no
// file to read) with the window's change applied. A window that hears of a
// change reloads under the shared lock; a text it already knows (its own
// write) is no change. An unreadable file is moved aside by the first window
// that finds it so, under the exclusive lock, so it goes aside once.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessival/app/alert_rules_change.hpp"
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
    // The file's text when it was read whole; none when there was no file
    // or it went aside.
    std::optional<std::string> text;
};

// The rules of the file's text, and why it cannot be read whole (none when
// it can); the rules that could be read are there either way.
struct ParsedAlertRules {
    std::vector<core::AlertRule> rules;
    bool sound = false;
    std::optional<std::string> error;
};
[[nodiscard]] ParsedAlertRules parse_alert_rules(std::string_view content);

// A missing file is no rules and no problem. Otherwise every rule that can
// be read; when any cannot, or the file is not the format, the file is moved
// aside (named for `now`, local time) and `problem` says why and where.
[[nodiscard]] LoadedAlertRules load_alert_rules(const std::filesystem::path& file,
                                                std::chrono::system_clock::time_point now);

// The file after a window's change, as written.
struct MergedAlertRules {
    std::vector<core::AlertRule> rules;
    bool sound = false;
    std::string text;
    // The file was unreadable and went aside: why and where (the rules the
    // window held took its place).
    std::optional<std::string> problem;
};

// Under the exclusive lock: the file's rules and sound (`known_rules` and
// `known_sound` when there is no file, or it was unreadable and went aside)
// with `change` applied, written in place (not written when the text is the
// same). Refused with the problem when an unreadable file cannot be moved
// aside, or with the system's error when it cannot be written.
[[nodiscard]] core::Expected<MergedAlertRules> merge_alert_rules(const std::filesystem::path& file,
                                                                 const AlertRulesChange& change,
                                                                 const std::vector<core::AlertRule>& known_rules,
                                                                 bool known_sound,
                                                                 std::chrono::system_clock::time_point now);

// The file as another window left it.
struct ReloadedAlertRules {
    enum class Outcome {
        Unchanged,   // no file, or the text the window knows
        Taken,       // new rules: `rules`, `sound`, `text`
        Unreadable,  // moved aside (or not, `may_save` false): `problem`
    };
    Outcome outcome = Outcome::Unchanged;
    std::vector<core::AlertRule> rules;
    bool sound = false;
    std::string text;
    std::optional<std::string> problem;
    bool may_save = true;
};
[[nodiscard]] ReloadedAlertRules reload_alert_rules(const std::filesystem::path& file, const std::string& known_text,
                                                    std::chrono::system_clock::time_point now);

[[nodiscard]] core::Status save_alert_rules(const std::filesystem::path& file,
                                            const std::vector<core::AlertRule>& rules, bool sound);

}  // namespace tessival::app
