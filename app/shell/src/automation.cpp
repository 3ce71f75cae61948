/*
 * Lets a WebDriver client drive the app's existing window. With automation allowed on the context,
 * WebKit reports a session when it starts; the handler gives it the application's name and version
 * and answers its request for a web view with the one already there.
 */
#include "tessival/shell/automation.hpp"

#include "tessival/shell/window_config.hpp"

namespace tessival::shell {

namespace {

using SharedWidgets = std::shared_ptr<MainWindowWidgets>;

// GLib calls this when a connection is dropped, which deletes the shared pointer that connection
// owns.
void free_widgets(gpointer data, GClosure*) { delete static_cast<SharedWidgets*>(data); }

// Reads the view at the time of the request, so the result is nullptr once the window is
// destroyed.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return (*static_cast<SharedWidgets*>(data))->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, kApplicationName);
    webkit_application_info_set_version(info, kVersionMajor, kVersionMinor, kVersionMicro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);

    // The session gets its own copy, since its connection and the context's can end at different
    // times.
    g_signal_connect_data(session, "create-web-view", G_CALLBACK(on_create_web_view),
                          new SharedWidgets(*static_cast<SharedWidgets*>(data)), free_widgets, GConnectFlags{});
}

}  // namespace

bool automation_requested() {
    const char* server = g_getenv("WEBKIT_INSPECTOR_SERVER");
    return server != nullptr && *server != '\0';
}

void allow_automation(WebKitWebContext* context, std::shared_ptr<MainWindowWidgets> widgets) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started),
                          new SharedWidgets(std::move(widgets)), free_widgets, GConnectFlags{});
}

}  // namespace tessival::shell
