// Keeps the window honest about its page: a page that is not running never
// leaves its last picture on show as if it were live.
//
// When the page's web process ends (a crash, the out-of-memory killer), the
// view is covered at once by the shell's own notice, "Display restarting…",
// the mailbox drops what waited for the dead page, one WARN says why it
// ended, and the page is loaded again in a new web process; the notice goes
// once that page has loaded (it then asks the back end for the present and
// says "Display restarted" on its own). A page that ends kRestartLimit times
// within kRestartSpan is not loaded again: the notice then reads "The display
// keeps stopping" with the reason, and the back end goes on (alerts still
// reach the desktop). Every new page, a reload too, starts the mailbox clean.
//
// Everything here runs on the GTK thread. Costs: nothing until a page ends
// or loads.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/shell/main_window.hpp"

namespace tessival::shell {

inline constexpr std::size_t kRestartLimit = 3;
inline constexpr std::chrono::seconds kRestartSpan{10};
inline constexpr std::string_view kRestartingNotice = "Display restarting\u2026";
inline constexpr std::string_view kKeepsStoppingNotice = "The display keeps stopping";
// The start URI's fragment that tells a page it replaces one that ended.
inline constexpr std::string_view kRestartedFragment = "#display-restarted";

// Why a web process ended, in words: "crashed", "ran out of memory", "was ended".
[[nodiscard]] std::string_view termination_reason(WebKitWebProcessTerminationReason reason);

// The deaths of the page: whether one more may be followed by a new page.
class RestartBudget {
public:
    using Clock = std::chrono::steady_clock;
    // Counts a death at `now`; true while fewer than kRestartLimit fell
    // within kRestartSpan of each other.
    [[nodiscard]] bool may_restart(Clock::time_point now);

private:
    std::deque<Clock::time_point> deaths_;
};

struct DisplayRecovery {
    std::shared_ptr<MainWindowWidgets> widgets;
    std::shared_ptr<PageDelivery> delivery;
    std::optional<std::string> page_html;  // a page given in place of the embedded one
    RestartBudget budget;
};

// Connects the view's load and web-process signals; `recovery` lives as long as the view.
void watch_page(WebKitWebView* view, DisplayRecovery& recovery);

// The notice over the view; made when the window is built.
GtkWidget* make_page_notice(MainWindowWidgets& widgets);

}  // namespace tessival::shell
