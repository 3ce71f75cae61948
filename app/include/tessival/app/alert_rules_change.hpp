// A change to the alert rules, rule by rule: what one window asks of the
// rules file, whatever other windows wrote into it meanwhile.
//
// The page sends the whole list it wants and the list it changed (what it
// last heard); alert_rules_change compares the two and keeps only what
// differs: each rule added or edited (whole, by id), each id removed, and
// the sound choice when one is given. A one-shot rule that fired is a change of its own: that id
// disabled. apply_alert_rules_change applies such a change to the file's
// rules as they stand, so another window's rules and edits stay. Two
// windows editing the same rule: the later write wins, for that rule only.
//
// Costs: a lookup by id per rule, on lists of tens of rules.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessival/core/alert_rules.hpp"

namespace tessival::app {

struct AlertRulesChange {
    std::vector<core::AlertRule> put;  // added or edited: replaces the rule of its id, or comes last
    std::vector<std::string> removed;
    std::vector<std::string> disabled;  // one-shot rules spent: disabled where they still are
    std::optional<bool> sound;

    [[nodiscard]] bool empty() const noexcept { return put.empty() && removed.empty() && disabled.empty() && !sound; }
};

// What turns `known` into `asked`, and the sound choice asked.
[[nodiscard]] AlertRulesChange alert_rules_change(const std::vector<core::AlertRule>& known,
                                                  const std::vector<core::AlertRule>& asked,
                                                  std::optional<bool> asked_sound);

// `rules` with `change` applied. A removed id goes; a put rule takes the
// place of the rule of its id, or comes after the others in the order put;
// a disabled id still there is disabled.
[[nodiscard]] std::vector<core::AlertRule> apply_alert_rules_change(std::vector<core::AlertRule> rules,
                                                                    const AlertRulesChange& change);

}  // namespace tessival::app
