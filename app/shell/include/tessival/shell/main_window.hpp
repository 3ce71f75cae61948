// The window labelled "main" and the web view inside it.
//
// MainWindowWidgets is the one record the shell's parts share about the
// window: its pointers are read and written on the GTK thread only, and are
// cleared when GTK destroys the window, so work that arrives late finds
// nullptr instead of a dead widget. `open` may be read from any thread.
//
// MainWindowHandle is what the back end holds (app::Window): every call
// queues its work for the GTK thread and returns at once. Events go into a
// PageMailbox and reach the page together, one script evaluation per
// delivery, each when the mailbox says it is due (a display frame apart at
// the soonest, a paint budget apart in a burst of prints) and never while
// the page still runs the last one; flush_deliveries hands over what waits
// at once, ahead of an answer to a command. An alert's notice goes to
// the desktop notifier and draws the trader's eye to the window (urgency
// hint, sound when asked), on the GTK thread, while the window is open.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "tessival/app/window.hpp"
#include "tessival/shell/desktop_notifier.hpp"
#include "tessival/shell/page_mailbox.hpp"

namespace tessival::shell {

struct MainWindowWidgets {
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    // The shell's own notice over the view while its page is not running.
    GtkWidget* notice = nullptr;
    GtkLabel* notice_text = nullptr;
    std::atomic<bool> open{false};
    // The side panel's width the window last grew by (GTK thread only)
    int side_panel_width = 0;
};

// The events on their way to the page.
struct PageDelivery {
    PageMailbox mailbox;
};

// On the GTK thread: every event waiting for the page goes to it now, so
// that what the page is told next (an answer) comes after them.
void flush_deliveries(const std::shared_ptr<MainWindowWidgets>& widgets, const std::shared_ptr<PageDelivery>& delivery);

class MainWindowHandle final : public app::Window {
public:
    // `notifier` is used on the GTK thread only.
    MainWindowHandle(std::shared_ptr<MainWindowWidgets> widgets, std::shared_ptr<PageDelivery> delivery,
                     std::shared_ptr<DesktopNotifier> notifier)
        : widgets_(std::move(widgets)), delivery_(std::move(delivery)), notifier_(std::move(notifier)) {}

    void emit(std::string_view event, std::string payload_json) override;
    void set_title(std::string title) override;
    core::Status set_always_on_top(bool enabled) override;
    core::Status close() override;
    void notify(app::AlertNotice notice) override;
    void set_least_width(int width) override;
    void set_widths(int least_width, int side_panel_width) override;

private:
    std::shared_ptr<MainWindowWidgets> widgets_;
    std::shared_ptr<PageDelivery> delivery_;
    std::shared_ptr<DesktopNotifier> notifier_;
};

}  // namespace tessival::shell
