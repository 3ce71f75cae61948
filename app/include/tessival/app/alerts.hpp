// The trader's alerts while the program runs: the rules (kept in the alerts
// file), the engine that evaluates the running stream's symbol, the last
// alerts told, and how an alert reaches the trader.
//
// AlertsState lives in AppState behind its own lock. The depth task holds it
// (after the book and the session) while it applies a batch, and at each
// tick; the trades task holds it for each print; the alert commands hold it
// to read or replace the rules. Nothing waits on I/O under it: telling an
// alert queues an event and a desktop notice, and the alerts file is read
// and written with only the save lock held (alerts_save_lock, one file step
// of this window at a time).
//
// Other windows share the file: a change here goes to it as a change by
// rule, merged into what it holds (alert_rules_file.hpp), and the window's
// rules become the merged ones; a change there, once heard of, is taken
// with take_alert_rules_file. Either way the engine is rebuilt with
// carry_over, so an unchanged rule keeps its arming, and "alert-rules" tells
// the page.
//
// Telling an alert: its "alert" event to the page (rule id, kind, symbol,
// text, local time, count), a desktop notice ("ABAT 4.21 ≥ 4.20" over
// "price alert · 09:41:07"), and a place among the last kRecentAlerts. A
// one-shot rule that fired is disabled in the rules and the file.
//
// Costs: a print or a batch of depth records with no rules for the symbol
// is one lock and one test of an empty engine; firing costs a text, a JSON
// event and a notice.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessival/app/events.hpp"
#include "tessival/app/window.hpp"
#include "tessival/core/alert_engine.hpp"
#include "tessival/core/alert_rules.hpp"
#include "tessival/core/shared_limits.hpp"

namespace tessival::app {

struct AppHandle;
struct AppState;
class ShownStream;

// The newest alerts kept for a page that loads (shared with the page).
using core::kRecentAlerts;

// The "alert" event.
struct AlertPayload {
    static constexpr std::string_view event = kAlertEvent;

    std::string rule_id;
    core::AlertKind kind = core::AlertKind::Price;
    std::string symbol;
    std::string text;
    std::string time;  // local wall-clock time, "09:41:07"
    std::uint32_t count = 1;

    friend bool operator==(const AlertPayload&, const AlertPayload&) = default;
};

[[nodiscard]] nlohmann::ordered_json to_json_value(const AlertPayload& payload);
[[nodiscard]] std::string to_json(const AlertPayload& payload);

// The "alert-rules" event, with the rules, the last alerts, the file's
// problem and the sound choice: what get_alert_rules answers.
struct AlertRulesPayload {
    static constexpr std::string_view event = kAlertRulesEvent;

    nlohmann::ordered_json view;
};
[[nodiscard]] inline std::string to_json(const AlertRulesPayload& payload) { return payload.view.dump(); }

struct AlertsState {
    std::vector<core::AlertRule> rules;
    bool sound = false;
    // Why the alerts file could not be read and where it went; none when it was.
    std::optional<std::string> problem;
    // False while an unreadable file could not be moved aside: a save would overwrite it.
    bool may_save = true;
    // The alerts file; none without a usable HOME (rules are then refused).
    std::optional<std::filesystem::path> file;
    // The file's text as this window last read or wrote it: hearing of
    // this text again is hearing of its own write.
    std::string file_text;
    // The running stream's rules; none while no stream runs.
    std::optional<core::AlertEngine> engine;
    std::optional<std::string> engine_symbol;
    std::deque<AlertPayload> recent;  // oldest first
    // The large-print threshold the window marks, for print rules without a size.
    std::optional<std::int64_t> large_print_size;

    // A fresh engine for `symbol` from the enabled rules.
    void watch(const std::string& symbol);
    void stop_watching();
};

// The alerts file read at start-up; its problem, if any, logged as a WARN.
[[nodiscard]] AlertsState load_alerts(std::optional<std::int64_t> large_print_size,
                                      std::chrono::system_clock::time_point now);

// The kind as the notice's body names it: "price alert".
[[nodiscard]] std::string_view alert_kind_label(core::AlertKind kind) noexcept;

// The alert as the page hears it, told at `now`.
[[nodiscard]] AlertPayload alert_payload(const core::AlertFiring& firing, std::chrono::system_clock::time_point now);

// The desktop notice of an alert: its text over "price alert · 09:41:07",
// " · ×3" after it when three firings are told together.
[[nodiscard]] AlertNotice alert_notice(const AlertPayload& alert, bool sound);

// The rules, the last alerts (oldest first), the problem and the sound choice.
[[nodiscard]] nlohmann::ordered_json alert_rules_view(const AlertsState& alerts);

// Tells each firing (event, notice, recent list) and disables the one-shot
// rules the engine has spent. Returns the ids it disabled: the caller then
// persists them, after letting go of the lock.
[[nodiscard]] std::vector<std::string> tell_alerts(const AppHandle& app, ShownStream& shown, AlertsState& alerts,
                                                   std::vector<core::AlertFiring> firings);

// Disables the spent rules `disabled` in the alerts file, merged with what
// other windows wrote, takes the merged rules and sends "alert-rules"; a
// failure is logged.
boost::asio::awaitable<void> persist_alert_rules(AppHandle app, std::shared_ptr<AppState> state,
                                                 std::vector<std::string> disabled);

// Takes the alerts file as another window left it: its rules and sound, the
// engine rebuilt, "alert-rules" sent. Its own writes change nothing. An
// unreadable file is moved aside (one WARN, the problem on the page) and the
// last good rules stay.
boost::asio::awaitable<void> take_alert_rules_file(AppHandle app, std::shared_ptr<AppState> state);

// The alert commands.
boost::asio::awaitable<nlohmann::ordered_json> current_alert_rules(std::shared_ptr<AppState> state);
// Sets the rules to `rules` (and the sound choice, when given): what differs
// from `base`, the rules the page changed (without it, the rules the window
// holds), goes to the file as a change by rule, saved before it takes
// effect; the answer is the file's merged rules. Refused with the first bad
// rule and field, or when the file may not be written.
boost::asio::awaitable<core::Expected<nlohmann::ordered_json>> replace_alert_rules(
    AppHandle app, std::shared_ptr<AppState> state, const nlohmann::json& rules, std::optional<bool> sound,
    const std::optional<nlohmann::json>& base);

}  // namespace tessival::app
