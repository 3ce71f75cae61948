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

// Disables the rules the engine spent; true when one was still enabled.
bool disable_spent(AlertsState& alerts) {
    if (!alerts.engine) return false;
    bool changed = false;
    for (const std::string& id : alerts.engine->spent()) {
        const auto rule = std::ranges::find(alerts.rules, id, &core::AlertRule::id);
        if (rule != alerts.rules.end() && rule->enabled) {
            rule->enabled = false;
            changed = true;
        }
    }
    return changed;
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
    return to_json_value(payload).dump(-1, ' ', false, Ordered::error_handler_t::replace);
}

void AlertsState::watch(const std::string& symbol) {
    core::AlertEngine fresh(symbol, rules);
    fresh.set_large_print_size(large_print_size);
    if (engine) fresh.carry_over(*engine);
    engine.emplace(std::move(fresh));
    engine_symbol = symbol;
}

void AlertsState::stop_watching() {
    engine.reset();
    engine_symbol.reset();
}

AlertsState load_alerts(std::optional<std::int64_t> large_print_size, std::chrono::system_clock::time_point now) {
    AlertsState alerts;
    alerts.large_print_size = large_print_size;
    alerts.file = alert_rules_path();
    if (!alerts.file) return alerts;
    LoadedAlertRules loaded = load_alert_rules(*alerts.file, now);
    if (loaded.problem) core::log::warn(gui, "{}", *loaded.problem);
    alerts.rules = std::move(loaded.rules);
    alerts.sound = loaded.sound;
    alerts.problem = std::move(loaded.problem);
    alerts.may_save = loaded.may_save;
    return alerts;
}

std::string_view alert_kind_label(core::AlertKind kind) noexcept {
    switch (kind) {
        case core::AlertKind::Price: return "price alert";
        case core::AlertKind::Print: return "print alert";
        case core::AlertKind::RestingSize: return "resting size alert";
        case core::AlertKind::SizePulled: return "size pulled alert";
        case core::AlertKind::Luld: return "LULD alert";
        case core::AlertKind::Feed: return "feed alert";
    }
    return "alert";
}

AlertPayload alert_payload(const core::AlertFiring& firing, std::chrono::system_clock::time_point now) {
    return AlertPayload{firing.rule_id, firing.kind, firing.symbol, firing.text, local_time_text(now, "%H:%M:%S"), firing.count};
}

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
    view["problem"] = alerts.problem ? Ordered(*alerts.problem) : Ordered();
    view["sound"] = alerts.sound;
    return view;
}

bool tell_alerts(const AppHandle& app, ShownStream& shown, AlertsState& alerts,
                 std::vector<core::AlertFiring> firings) {
    if (firings.empty()) return false;
    const auto now = std::chrono::system_clock::now();
    for (const core::AlertFiring& firing : firings) {
        AlertPayload alert = alert_payload(firing, now);
        core::log::info(gui, "Alert: {} ({})", alert.text, alert_kind_label(alert.kind));
        shown.send_alert(*app.window, AlertPayload::event, to_json(alert));
        app.window->notify(alert_notice(alert, alerts.sound));
        alerts.recent.push_back(std::move(alert));
        if (alerts.recent.size() > kRecentAlerts) alerts.recent.pop_front();
    }
    return disable_spent(alerts);
}

asio::awaitable<void> persist_alert_rules(AppHandle app, std::shared_ptr<AppState> state) {
    auto saving = co_await state->alerts_save_lock.lock();
    std::vector<core::AlertRule> rules;
    bool sound = false;
    std::optional<std::filesystem::path> file;
    {
        auto alerts = co_await state->alerts.lock();
        if (!alerts->may_save) co_return;
        rules = alerts->rules;
        sound = alerts->sound;
        file = alerts->file;
    }
    if (file) {
        if (auto saved = save_alert_rules(*file, rules, sound); !saved) {
            core::log::warn(gui, "Could not save the alert rules: {}", saved.error());
        }
    }
    auto alerts = co_await state->alerts.lock();
    app.emit(AlertRulesPayload{alert_rules_view(*alerts)});
}

asio::awaitable<Ordered> current_alert_rules(std::shared_ptr<AppState> state) {
    auto alerts = co_await state->alerts.lock();
    co_return alert_rules_view(*alerts);
}

asio::awaitable<core::Expected<Ordered>> replace_alert_rules(AppHandle app, std::shared_ptr<AppState> state,
                                                             const nlohmann::json& rules_json,
                                                             std::optional<bool> sound_choice) {
    auto rules = alert_rules_from_json(rules_json);
    if (!rules) co_return core::unexpected(std::move(rules.error()));

    // One save at a time, so the file always ends with the last rules set.
    auto saving = co_await state->alerts_save_lock.lock();
    std::optional<std::filesystem::path> file;
    bool sound = false;
    {
        auto alerts = co_await state->alerts.lock();
        if (!alerts->may_save) co_return core::unexpected(alerts->problem.value_or("the alerts file may not be written"));
        file = alerts->file;
        sound = sound_choice.value_or(alerts->sound);
    }
    if (!file) co_return core::unexpected("Alert rules cannot be saved: no home directory");
    if (auto saved = save_alert_rules(*file, *rules, sound); !saved) {
        co_return core::unexpected("Could not save the alert rules: " + saved.error());
    }

    auto alerts = co_await state->alerts.lock();
    alerts->rules = std::move(*rules);
    alerts->sound = sound;
    if (alerts->engine_symbol) alerts->watch(*alerts->engine_symbol);
    Ordered view = alert_rules_view(*alerts);
    app.emit(AlertRulesPayload{view});
    co_return view;
}

}  // namespace tessival::app
