/*
 * Runs a window's alerts and keeps its rules in step with the rules file and the page. Firings
 * pass through tell_alerts, which shows them and returns the ids of one-time rules it switched
 * off, in the form persist_alert_rules takes. The three steps that touch the file after loading
 * share one order: take alerts_save_lock, copy the state with known_rules, work on the file with
 * the alerts lock free, then lock the alerts again and apply the result. A change of rules ends in
 * take_rules, which rebuilds the engine through watch and tells the page.
 */
#include "tessival/app/alerts.hpp"

#include <algorithm>
#include <utility>

#include "local_time.hpp"
#include "tessival/app/alert_rules_file.hpp"
#include "tessival/app/app_state.hpp"
#include "tessival/core/logging.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using core::log_target::gui;
using Ordered = nlohmann::ordered_json;

namespace {

// Disables the rules the engine spent; the ids of those still enabled.
std::vector<std::string> disable_spent(AlertsState& alerts) {
    std::vector<std::string> disabled;
    if (!alerts.engine) return disabled;
    // A spent id may belong to a rule that is gone from the list or already off. Both are passed
    // over, so the result names just the rules switched off by this call.
    for (const std::string& id : alerts.engine->spent()) {
        const auto rule = std::ranges::find(alerts.rules, id, &core::AlertRule::id);
        if (rule != alerts.rules.end() && rule->enabled) {
            rule->enabled = false;
            disabled.push_back(id);
        }
    }
    return disabled;
}

// What a file step starts from: the window's rules as it knows them.
struct KnownRules {
    std::optional<std::filesystem::path> file;
    bool may_save = true;
    std::optional<std::string> problem;
    std::vector<core::AlertRule> rules;
    bool sound = false;
    // The file's text as this window last read or wrote it; take_alert_rules_file hands it to the
    // reload to tell whether the file changed.
    std::string file_text;
};

// Copies under the alerts lock and lets it go on return, so the file work that follows does not
// hold up other users of the alerts. The copy can be out of date by the time the result is
// applied.
asio::awaitable<KnownRules> known_rules(AppState& state) {
    auto alerts = co_await state.alerts.lock();
    co_return KnownRules{alerts->file,  alerts->may_save, alerts->problem,
                         alerts->rules, alerts->sound,    alerts->file_text};
}

// The file's rules become the window's: the engine is rebuilt (an unchanged
// rule keeps its arming) and the page is told. The view sent.
Ordered take_rules(const AppHandle& app, AlertsState& alerts, std::vector<core::AlertRule> rules, bool sound,
                   std::string text) {
    alerts.rules = std::move(rules);
    alerts.sound = sound;
    alerts.file_text = std::move(text);
    alerts.may_save = true;
    // The rules must be in place by now, since watch builds the engine from them. With no symbol
    // watched there is no engine to rebuild, and the next watch picks the rules up.
    if (alerts.engine_symbol) alerts.watch(*alerts.engine_symbol);
    Ordered view = alert_rules_view(alerts);
    app.emit(AlertRulesPayload{view});
    return view;
}

// A file that was unreadable went aside (or could not): said once, on the page too.
void note_problem(AlertsState& alerts, std::string problem, bool may_save) {
    // Logged before the string is moved from on the next line.
    core::log::warn(gui, "{}", problem);
    alerts.problem = std::move(problem);
    alerts.may_save = may_save;
}

}  // namespace

Ordered to_json_value(const AlertPayload& payload) {
    Ordered out = Ordered::object();
    out["rule_id"] = payload.rule_id;
    out["kind"] = core::alert_kind_name(payload.kind);
    out["symbol"] = payload.symbol;
    out["text"] = payload.text;
    out["time"] = payload.time;
    out["count"] = payload.count;
    return out;
}

std::string to_json(const AlertPayload& payload) {
    // Compact, on one line, with non-ASCII text left as it is. Invalid UTF-8 is replaced, where
    // the default handler would throw.
    return to_json_value(payload).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

// The new engine is finished before the old one is replaced, because carry_over reads the old one.
// The symbol may be a reference to engine_symbol itself, as in take_rules, so that member must not
// be reset before the last use here.
void AlertsState::watch(const std::string& symbol) {
    core::AlertEngine fresh(symbol, rules);
    fresh.set_large_print_size(large_print_size);
    if (engine) fresh.carry_over(*engine);
    engine.emplace(std::move(fresh));
    engine_symbol = symbol;
}

void AlertsState::stop_watching() {
    engine.reset();
    // Cleared together with the engine; otherwise the next take_rules would start watching this
    // symbol again.
    engine_symbol.reset();
}

AlertsState load_alerts(std::optional<std::int64_t> large_print_size, std::chrono::system_clock::time_point now) {
    AlertsState alerts;
    alerts.large_print_size = large_print_size;
    alerts.file = alert_rules_path();
    // Without a path the state keeps its defaults, and replace_alert_rules later refuses to save.
    if (!alerts.file) return alerts;
    LoadedAlertRules loaded = load_alert_rules(*alerts.file, now);
    if (loaded.problem) core::log::warn(gui, "{}", *loaded.problem);
    alerts.rules = std::move(loaded.rules);
    alerts.sound = loaded.sound;
    alerts.problem = std::move(loaded.problem);
    alerts.may_save = loaded.may_save;
    alerts.file_text = loaded.text.value_or("");
    return alerts;
}

std::string_view alert_kind_label(core::AlertKind kind) noexcept {
    switch (kind) {
        case core::AlertKind::Price:
            return "price alert";
        case core::AlertKind::Print:
            return "print alert";
        case core::AlertKind::RestingSize:
            return "resting size alert";
        case core::AlertKind::SizePulled:
            return "size pulled alert";
        case core::AlertKind::Luld:
            return "LULD alert";
        case core::AlertKind::Feed:
            return "feed alert";
    }
    // Reached by a value outside the enumerators. The switch has no default, so a compiler that
    // warns of unhandled enumerators can point out a new kind.
    return "alert";
}

AlertPayload alert_payload(const core::AlertFiring& firing, std::chrono::system_clock::time_point now) {
    return AlertPayload{firing.rule_id, firing.kind, firing.symbol, firing.text, local_time_text(now, "%H:%M:%S"),
                        firing.count};
}

// The count appears from two upwards: a price alert at 09:31:05 with count 3 gives the body "price
// alert · 09:31:05 · ×3", and with count 1 it ends after the time.
AlertNotice alert_notice(const AlertPayload& alert, bool sound) {
    std::string body(alert_kind_label(alert.kind));
    body += " \u00b7 ";
    body += alert.time;
    if (alert.count > 1) {
        body += " \u00b7 \u00d7";
        body += std::to_string(alert.count);
    }
    return AlertNotice{alert.text, std::move(body), sound};
}

Ordered alert_rules_view(const AlertsState& alerts) {
    Ordered view = Ordered::object();
    view["rules"] = Ordered(alert_rules_json(alerts.rules));
    view["alerts"] = Ordered::array();
    for (const AlertPayload& alert : alerts.recent) view["alerts"].push_back(to_json_value(alert));
    // The key is present either way; it holds JSON null when there is no problem.
    view["problem"] = alerts.problem ? Ordered(*alerts.problem) : Ordered();
    view["sound"] = alerts.sound;
    return view;
}

// Takes no lock itself although it changes the alerts, so the caller must hold them for the whole
// call.
std::vector<std::string> tell_alerts(const AppHandle& app, ShownStream& shown, AlertsState& alerts,
                                     std::vector<core::AlertFiring> firings) {
    if (firings.empty()) return {};
    // One reading of the clock, so all firings of a batch carry the same time.
    const auto now = std::chrono::system_clock::now();
    for (const core::AlertFiring& firing : firings) {
        AlertPayload alert = alert_payload(firing, now);
        core::log::info(gui, "Alert: {} ({})", alert.text, alert_kind_label(alert.kind));
        shown.send_alert(*app.window, AlertPayload::event, to_json(alert));
        app.window->notify(alert_notice(alert, alerts.sound));
        // Moved last, after the log, the page and the notice have read it. One entry is added per
        // pass, so dropping a single oldest one keeps the list within kRecentAlerts.
        alerts.recent.push_back(std::move(alert));
        if (alerts.recent.size() > kRecentAlerts) alerts.recent.pop_front();
    }
    return disable_spent(alerts);
}

asio::awaitable<void> persist_alert_rules(AppHandle app, std::shared_ptr<AppState> state,
                                          std::vector<std::string> disabled) {
    // Held to the end of the coroutine, so no other file step of this window comes between reading
    // the known rules and applying the merged ones.
    auto saving = co_await state->alerts_save_lock.lock();
    const KnownRules known = co_await known_rules(*state);
    if (!known.file || !known.may_save) {
        auto alerts = co_await state->alerts.lock();
        // Nothing is written, but the page still has to hear which rules are now off.
        app.emit(AlertRulesPayload{alert_rules_view(*alerts)});
        co_return;
    }
    AlertRulesChange change;
    change.disabled = std::move(disabled);
    auto merged = merge_alert_rules(*known.file, change, known.rules, known.sound, std::chrono::system_clock::now());
    auto alerts = co_await state->alerts.lock();
    if (!merged) {
        core::log::warn(gui, "Could not save the alert rules: {}", merged.error());
        // A failed save leaves the rules in memory as they are; the page is shown that state.
        app.emit(AlertRulesPayload{alert_rules_view(*alerts)});
        co_return;
    }
    // Must come before take_rules, which builds the view and so would otherwise send it without
    // this problem.
    if (merged->problem) note_problem(*alerts, std::move(*merged->problem), true);
    take_rules(app, *alerts, std::move(merged->rules), merged->sound, std::move(merged->text));
}

asio::awaitable<void> take_alert_rules_file(AppHandle app, std::shared_ptr<AppState> state) {
    // After any save of this window under way, so its own write is known.
    auto saving = co_await state->alerts_save_lock.lock();
    const KnownRules known = co_await known_rules(*state);
    if (!known.file) co_return;
    auto reloaded = reload_alert_rules(*known.file, known.file_text, std::chrono::system_clock::now());
    using Outcome = ReloadedAlertRules::Outcome;
    if (reloaded.outcome == Outcome::Unchanged) co_return;
    auto alerts = co_await state->alerts.lock();
    // The window keeps the rules it has; just the problem and the permission to save change.
    if (reloaded.outcome == Outcome::Unreadable) {
        note_problem(*alerts, std::move(*reloaded.problem), reloaded.may_save);
        app.emit(AlertRulesPayload{alert_rules_view(*alerts)});
        co_return;
    }
    // Compared with the rules as they are now, not with the earlier copy, since tell_alerts can
    // switch rules off without the save lock. When nothing differs, the new text is noted, the
    // engine is left alone and the page is not told.
    if (reloaded.rules == alerts->rules && reloaded.sound == alerts->sound) {
        alerts->file_text = std::move(reloaded.text);
        alerts->may_save = true;
        co_return;
    }
    take_rules(app, *alerts, std::move(reloaded.rules), reloaded.sound, std::move(reloaded.text));
}

asio::awaitable<Ordered> current_alert_rules(std::shared_ptr<AppState> state) {
    auto alerts = co_await state->alerts.lock();
    co_return alert_rules_view(*alerts);
}

// The JSON arguments are references read once the coroutine runs, not when it is called, so they
// must live until it has been awaited.
asio::awaitable<core::Expected<Ordered>> replace_alert_rules(AppHandle app, std::shared_ptr<AppState> state,
                                                             const nlohmann::json& rules_json,
                                                             std::optional<bool> sound_choice,
                                                             const std::optional<nlohmann::json>& base_json) {
    auto rules = alert_rules_from_json(rules_json);
    if (!rules) co_return core::unexpected(rules.error());
    std::optional<std::vector<core::AlertRule>> base;
    if (base_json) {
        auto read = alert_rules_from_json(*base_json);
        // The prefix tells the caller which of the two lists was refused. Both are read before any
        // lock is taken, so bad input changes nothing.
        if (!read) co_return core::unexpected("base: " + read.error());
        base = std::move(*read);
    }

    // One file step of this window at a time; the change is what differs
    // from the rules it knows now.
    auto saving = co_await state->alerts_save_lock.lock();
    const KnownRules known = co_await known_rules(*state);
    if (!known.may_save) co_return core::unexpected(known.problem.value_or("the alerts file may not be written"));
    if (!known.file) co_return core::unexpected("Alert rules cannot be saved: no home directory");
    // Measured from the list the caller edited, if given. With base A, B and new rules A, the
    // difference is B alone, even if the window has since learned of C; without a base, C would
    // count as a difference too.
    const AlertRulesChange change = alert_rules_change(base.value_or(known.rules), *rules, sound_choice);
    auto merged = merge_alert_rules(*known.file, change, known.rules, known.sound, std::chrono::system_clock::now());
    if (!merged) co_return core::unexpected("Could not save the alert rules: " + merged.error());

    auto alerts = co_await state->alerts.lock();
    if (merged->problem) note_problem(*alerts, std::move(*merged->problem), true);
    co_return take_rules(app, *alerts, std::move(merged->rules), merged->sound, std::move(merged->text));
}

}  // namespace tessival::app
