/*
 * Works out the difference between two lists of alert rules, matched by id, and replays such a
 * difference on another list, so that rules the difference does not name stay there untouched.
 */
#include "tessival/app/alert_rules_change.hpp"

#include <algorithm>
#include <iterator>

namespace tessival::app {

using core::AlertRule;

AlertRulesChange alert_rules_change(const std::vector<AlertRule>& known, const std::vector<AlertRule>& asked,
                                    std::optional<bool> asked_sound) {
    AlertRulesChange change;
    for (const AlertRule& rule : asked) {
        const auto was = std::ranges::find(known, rule.id, &AlertRule::id);
        if (was == known.end() || *was != rule) change.put.push_back(rule);
    }
    for (const AlertRule& rule : known) {
        if (std::ranges::find(asked, rule.id, &AlertRule::id) == asked.end()) change.removed.push_back(rule.id);
    }
    change.sound = asked_sound;
    return change;
}

// The order decides overlaps: an id both removed and put ends at the back of the list, and one
// both put and disabled ends disabled. A put rule that is already there keeps its position, and
// disabling an unknown id does nothing.
std::vector<AlertRule> apply_alert_rules_change(std::vector<AlertRule> rules, const AlertRulesChange& change) {
    std::erase_if(rules, [&](const AlertRule& rule) {
        return std::ranges::find(change.removed, rule.id) != change.removed.end();
    });
    for (const AlertRule& put : change.put) {
        const auto there = std::ranges::find(rules, put.id, &AlertRule::id);
        if (there == rules.end()) {
            rules.push_back(put);
        } else {
            *there = put;
        }
    }
    for (const std::string& id : change.disabled) {
        const auto there = std::ranges::find(rules, id, &AlertRule::id);
        if (there != rules.end()) there->enabled = false;
    }
    return rules;
}

}  // namespace tessival::app
