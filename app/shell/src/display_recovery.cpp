/*
 * Brings the page back when its web process ends. The view is first covered by a notice and the
 * undelivered events are discarded; then the restart budget decides between loading the page again
 * and leaving the notice up with the reason. A finished load uncovers the view.
 */
#include "tessival/shell/display_recovery.hpp"

#include "tessival/core/logging.hpp"
#include "tessival/shell/app_origin.hpp"

namespace tessival::shell {

namespace {

// There is no notice before the window is built, when the page is already loading, nor after the
// window is destroyed.
void show_notice(MainWindowWidgets& widgets, std::string_view text) {
    if (widgets.notice == nullptr) return;
    gtk_label_set_text(widgets.notice_text, std::string(text).c_str());
    gtk_widget_show(widgets.notice);
}

void hide_notice(MainWindowWidgets& widgets) {
    if (widgets.notice != nullptr) gtk_widget_hide(widgets.notice);
}

// Either way the page's address carries kRestartedFragment, which sets a reload apart from the
// first load.
void load_page_again(WebKitWebView* view, const DisplayRecovery& recovery) {
    const std::string uri = std::string(kStartUri) + std::string(kRestartedFragment);
    if (recovery.page_html) {
        webkit_web_view_load_html(view, recovery.page_html->c_str(), uri.c_str());
    } else {
        webkit_web_view_load_uri(view, uri.c_str());
    }
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto& recovery = *static_cast<DisplayRecovery*>(data);
    // Covered before anything else, so the last picture never reads as live.
    show_notice(*recovery.widgets, kRestartingNotice);
    recovery.delivery->mailbox.restart();
    const std::string_view why = termination_reason(reason);
    // Asking also records this death, so it must happen exactly once per termination.
    if (!recovery.budget.may_restart(RestartBudget::Clock::now())) {
        core::log::warn(core::log_target::gui,
                        "The page's web process ended ({}), {} times within {} s: the display is not started again",
                        why, kRestartLimit, kRestartSpan.count());
        show_notice(*recovery.widgets, std::string(kKeepsStoppingNotice) + " (" + std::string(why) + ")");
        return;
    }
    core::log::warn(core::log_target::gui, "The page's web process ended ({}): loading the page again", why);
    load_page_again(view, recovery);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto& recovery = *static_cast<DisplayRecovery*>(data);
    // A new page: nothing that waited for the old one goes to it.
    if (event == WEBKIT_LOAD_STARTED) recovery.delivery->mailbox.restart();
    if (event == WEBKIT_LOAD_FINISHED) hide_notice(*recovery.widgets);
}

}  // namespace

std::string_view termination_reason(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED:
            return "crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
            return "ran out of memory";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
            break;
    }
    return "was ended";
}

// Keeps the latest kRestartLimit deaths, this one included, and refuses when they all fit within
// kRestartSpan. If the limit were 3 and the span 60 s, deaths at 0, 10 and 60 s would refuse the
// third, while 0, 10 and 61 s would allow it.
bool RestartBudget::may_restart(Clock::time_point now) {
    deaths_.push_back(now);
    while (deaths_.size() > kRestartLimit) deaths_.pop_front();
    return deaths_.size() < kRestartLimit || now - deaths_.front() > kRestartSpan;
}

// The handlers keep the address of recovery, so it must stay in place, with its widgets and
// delivery set, for as long as the view can emit these signals.
void watch_page(WebKitWebView* view, DisplayRecovery& recovery) {
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &recovery);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &recovery);
}

GtkWidget* make_page_notice(MainWindowWidgets& widgets) {
    GtkWidget* box = gtk_event_box_new();
    gtk_widget_set_name(box, "page-notice");
    GtkWidget* label = gtk_label_new(std::string(kRestartingNotice).c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    gtk_container_add(GTK_CONTAINER(box), label);
    // Opaque, in the page's own colours, over the whole view.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, "#page-notice { background-color: #141414; } #page-notice label { color: #e0e0e0; font-size: 15px; }", -1,
        nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(box), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // A provider added to one style context does not reach child widgets, so the label needs it
    // too.
    gtk_style_context_add_provider(gtk_widget_get_style_context(label), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
    gtk_widget_show(label);
    // Without this, the gtk_widget_show_all on the window would show the notice over a healthy
    // page. The label is shown above because showing the box alone does not show its child.
    gtk_widget_set_no_show_all(box, TRUE);
    widgets.notice = box;
    widgets.notice_text = GTK_LABEL(label);
    return box;
}

}  // namespace tessival::shell
