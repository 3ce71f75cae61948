#include "tessival/shell/main_window.hpp"

#include <algorithm>

#include "tessival/shell/bridge_script.hpp"
#include "tessival/shell/main_thread.hpp"
#include "tessival/shell/window_config.hpp"
#include "tessival/shell/window_attention.hpp"

namespace tessival::shell {

namespace {

core::Status window_closed() { return core::unexpected("the window `main` is closed"); }

struct DeliveryTarget {
    std::shared_ptr<MainWindowWidgets> widgets;
    std::shared_ptr<PageDelivery> delivery;
    std::uint64_t page = 0;  // the mailbox's page when the delivery was taken
};

using Clock = PageMailbox::Clock;

void arm_delivery(const DeliveryTarget& target, PageMailbox::Wake wake);

// On the GTK thread: the page has run a delivery (or could not); the next
// one is armed if events wait.
void delivery_done(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DeliveryTarget> target(static_cast<DeliveryTarget*>(data));
    if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
        g_object_unref(value);
    }
    // A delivery to a page that has since been replaced reports nothing.
    if (target->page != target->delivery->mailbox.page()) return;
    if (const auto wake = target->delivery->mailbox.delivered(Clock::now())) arm_delivery(*target, *wake);
}

// On the GTK thread: a script of events taken from the mailbox, run in the page.
void run_script(const DeliveryTarget& target, const std::string& script) {
    if (script.empty()) return;
    if (target.widgets->view == nullptr) {
        (void)target.delivery->mailbox.delivered(Clock::now());  // no page: nothing more goes out
        return;
    }
    auto* running = new DeliveryTarget(target);
    running->page = target.delivery->mailbox.page();
    webkit_web_view_evaluate_javascript(target.widgets->view, script.data(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, delivery_done, running);
}

struct ArmedDelivery {
    DeliveryTarget target;
    std::uint64_t wake_id = 0;
};

gboolean run_armed_delivery(gpointer data) {
    const auto& armed = *static_cast<ArmedDelivery*>(data);
    auto due = armed.target.delivery->mailbox.take_due(armed.wake_id, Clock::now());
    run_script(armed.target, due.script);
    if (due.next) arm_delivery(armed.target, *due.next);
    return G_SOURCE_REMOVE;
}

void free_armed(gpointer data) { delete static_cast<ArmedDelivery*>(data); }

// On the GTK thread: a timer for the wake-up the mailbox asked for.
void arm_delivery(const DeliveryTarget& target, PageMailbox::Wake wake) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(std::max(wake.at - Clock::now(), Clock::duration{}));
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(wait.count()), run_armed_delivery,
                       new ArmedDelivery{target, wake.id}, free_armed);
}

}  // namespace

void MainWindowHandle::emit(std::string_view event, std::string payload_json) {
    if (const auto wake = delivery_->mailbox.post(event, std::move(payload_json), Clock::now())) {
        post_to_main_thread(
            [target = DeliveryTarget{widgets_, delivery_}, wake = *wake] { arm_delivery(target, wake); });
    }
}

void flush_deliveries(const std::shared_ptr<MainWindowWidgets>& widgets,
                      const std::shared_ptr<PageDelivery>& delivery) {
    run_script(DeliveryTarget{widgets, delivery}, delivery->mailbox.take_all(Clock::now()));
}

void MainWindowHandle::set_title(std::string title) {
    post_to_main_thread([widgets = widgets_, title = std::move(title)] {
        if (widgets->window != nullptr) gtk_window_set_title(widgets->window, title.c_str());
    });
}

core::Status MainWindowHandle::set_always_on_top(bool enabled) {
    if (!widgets_->open) return window_closed();
    post_to_main_thread([widgets = widgets_, enabled] {
        if (widgets->window != nullptr) gtk_window_set_keep_above(widgets->window, enabled ? TRUE : FALSE);
    });
    return core::ok();
}

core::Status MainWindowHandle::close() {
    if (!widgets_->open) return window_closed();
    post_to_main_thread([widgets = widgets_] {
        if (widgets->window != nullptr) gtk_window_close(widgets->window);
    });
    return core::ok();
}

void MainWindowHandle::notify(app::AlertNotice notice) {
    // The work shares ownership of the notifier, which may thus outlive this handle, and uses it
    // on the GTK thread, as its unlocked state requires.
    post_to_main_thread([widgets = widgets_, notifier = notifier_, notice = std::move(notice)] {
        if (widgets->window == nullptr) return;  // the program is ending
        notifier->show(notice.summary, notice.body);
        call_attention(widgets->window, notice.sound ? AlertSound::On : AlertSound::Off);
    });
}

namespace {

// On the GTK thread: the window's minimum width, keeping the minimum height.
void set_minimum_width(GtkWindow* window, int width) {
    GdkGeometry minimum{};
    minimum.min_width = std::max(width, kMinimumWidth);
    minimum.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
}

}  // namespace

// The minimum first (lowered before a panel's width is given back), then the
// width changed by the panel's change, never below the minimum; the height kept.
void MainWindowHandle::set_widths(int least_width, int side_panel_width) {
    post_to_main_thread([widgets = widgets_, least_width, side_panel_width] {
        if (widgets->window == nullptr) return;
        const int change = side_panel_width - widgets->side_panel_width;
        widgets->side_panel_width = side_panel_width;
        set_minimum_width(widgets->window, least_width);
        int current_width = 0;
        int current_height = 0;
        gtk_window_get_size(widgets->window, &current_width, &current_height);
        const int wanted = std::max(current_width + change, std::max(least_width, kMinimumWidth));
        if (wanted != current_width) gtk_window_resize(widgets->window, wanted, current_height);
    });
}

// The minimum size keeps its height; a narrower window grows, keeping its height.
void MainWindowHandle::set_least_width(int width) {
    post_to_main_thread([widgets = widgets_, width] {
        if (widgets->window == nullptr) return;
        GdkGeometry minimum{};
        minimum.min_width = std::max(width, kMinimumWidth);
        minimum.min_height = kMinimumHeight;
        gtk_window_set_geometry_hints(widgets->window, nullptr, &minimum, GDK_HINT_MIN_SIZE);
        int current_width = 0;
        int current_height = 0;
        gtk_window_get_size(widgets->window, &current_width, &current_height);
        if (current_width < minimum.min_width) gtk_window_resize(widgets->window, minimum.min_width, current_height);
    });
}

}  // namespace tessival::shell
