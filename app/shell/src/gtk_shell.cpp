#include "tessival/shell/gtk_shell.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>

#include "tessival/core/logging.hpp"
#include "tessival/shell/app_origin.hpp"
#include "tessival/shell/app_scheme.hpp"
#include "tessival/shell/automation.hpp"
#include "tessival/shell/bridge.hpp"
#include "tessival/shell/desktop_notifier.hpp"
#include "tessival/shell/display_recovery.hpp"
#include "tessival/shell/glib_log.hpp"
#include "tessival/shell/gobject_ptr.hpp"
#include "tessival/shell/main_window.hpp"
#include "tessival/shell/navigation_guard.hpp"
#include "tessival/shell/window_attention.hpp"
#include "tessival/shell/window_config.hpp"

namespace tessival::shell {

namespace {

// What the shell's run needs, alive until it returns.
struct ShellRun {
    app::Shell::Setup setup;
    app::Shell::Dispatch dispatch;
    std::shared_ptr<MainWindowWidgets> widgets = std::make_shared<MainWindowWidgets>();
    GObjectPtr<WebKitWebContext> context;
    GObjectPtr<WebKitWebView> view;        // held until the window takes it
    std::optional<std::string> page_html;  // in place of the embedded page
    std::shared_ptr<PageDelivery> delivery = std::make_shared<PageDelivery>();
    DisplayRecovery recovery;
};

WebKitSettings* page_settings() {
    WebKitSettings* settings = webkit_settings_new();
    // Software rendering: for this page accelerated compositing costs about
    // three times the CPU and a third more memory, for the same pixels.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    // The page has no history, storage, media or WebGL: keep none of it.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_html5_local_storage(settings, FALSE);
    webkit_settings_set_enable_html5_database(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    return settings;
}

void on_window_destroyed(GtkWidget*, gpointer data) {
    auto& widgets = *static_cast<MainWindowWidgets*>(data);
    widgets.open = false;
    widgets.window = nullptr;
    widgets.view = nullptr;
    widgets.notice = nullptr;
    widgets.notice_text = nullptr;
}

// The view asks to be closed: the page called window.close() or a WebDriver
// session ended. The window goes with it.
void on_view_close(WebKitWebView*, gpointer data) {
    auto& widgets = *static_cast<MainWindowWidgets*>(data);
    if (widgets.window != nullptr) gtk_window_close(widgets.window);
}

// A click on one of our notifications brings the window up, with the focus
// the desktop granted through the activation token when there is one.
std::shared_ptr<DesktopNotifier> make_notifier(std::shared_ptr<MainWindowWidgets> widgets) {
    return std::make_shared<DesktopNotifier>([widgets = std::move(widgets)](std::string_view activation_token) {
        if (widgets->window == nullptr) return;
        if (!activation_token.empty())
            gtk_window_set_startup_id(widgets->window, std::string(activation_token).c_str());
        gtk_window_present(widgets->window);
    });
}

// The view and its page, started as early as possible: the web process
// takes the longest to come up, so it starts before the window is built.
void start_page(ShellRun& run, GlFreeUiProcess& gl_free) {
    // A context that keeps nothing on disk and caches as little as it can,
    // serving the embedded page.
    run.context = GObjectPtr<WebKitWebContext>(webkit_web_context_new_ephemeral());
    WebKitWebContext* context = run.context.get();
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_app_scheme(context);
    const bool automated = automation_requested();
    if (automated) allow_automation(context, run.widgets);

    // The bridge, in place before the page's first script runs.
    GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
    install_bridge(content.get(), run.widgets, run.delivery, run.dispatch);

    GObjectPtr<WebKitSettings> settings(page_settings());
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content.get(), "settings", settings.get(), "is-controlled-by-automation",
                                              automated ? TRUE : FALSE, nullptr));
    run.view = GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
    guard_navigation(view);
    g_signal_connect(view, "close", G_CALLBACK(on_view_close), run.widgets.get());
    run.recovery = DisplayRecovery{run.widgets, run.delivery, run.page_html, {}};
    watch_page(view, run.recovery);
    run.widgets->view = view;
    // The view has probed its display without GL; the web process, spawned
    // from here on, needs EGL.
    gl_free.let_child_processes_use_egl();

    // The back end gets its window before the page is served.
    run.setup(std::make_shared<MainWindowHandle>(run.widgets, run.delivery, make_notifier(run.widgets)));
    if (run.page_html) {
        webkit_web_view_load_html(view, run.page_html->c_str(), std::string(kStartUri).c_str());
    } else {
        webkit_web_view_load_uri(view, std::string(kStartUri).c_str());
    }
}

// The window labelled "main", around the view.
void open_main_window(GtkApplication* application, ShellRun& run) {
    MainWindowWidgets& widgets = *run.widgets;
    GtkWidget* window = gtk_application_window_new(application);
    gtk_widget_set_name(window, kMainWindowLabel);
    gtk_window_set_title(GTK_WINDOW(window), kWindowTitle);
    gtk_window_set_default_size(GTK_WINDOW(window), kInitialWidth, kInitialHeight);
    GdkGeometry minimum{};
    minimum.min_width = kMinimumWidth;
    minimum.min_height = kMinimumHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &minimum, GDK_HINT_MIN_SIZE);
    // The view, and over it the shell's notice for a page that is not running.
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(run.view.get()));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), make_page_notice(widgets));
    gtk_container_add(GTK_CONTAINER(window), overlay);
    run.view.reset();  // the window holds it now
    g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroyed), &widgets);
    clear_urgency_when_active(GTK_WINDOW(window));

    widgets.window = GTK_WINDOW(window);
    widgets.open = true;
    gtk_widget_show_all(window);
    gtk_window_present(GTK_WINDOW(window));
}

void on_activate(GtkApplication* application, gpointer data) {
    open_main_window(application, *static_cast<ShellRun*>(data));
}

}  // namespace

core::Status GtkShell::run(Setup setup, Dispatch dispatch) {
    // GLib, GTK and WebKit messages go to our log from here on.
    route_glib_log_to_logger();
    if (gtk_init_check(nullptr, nullptr) == FALSE) return core::unexpected("cannot open the display");
    gtk_window_set_default_icon_name(kApplicationId);

    ShellRun run;
    run.setup = std::move(setup);
    run.dispatch = std::move(dispatch);
    run.page_html = page_html_;
    start_page(run, gl_free_);
    GObjectPtr<GtkApplication> application(gtk_application_new(kApplicationId, G_APPLICATION_NON_UNIQUE));
    g_signal_connect(application.get(), "activate", G_CALLBACK(on_activate), &run);
    // Our command line is the back end's: GTK gets none of it.
    const int status = g_application_run(G_APPLICATION(application.get()), 0, nullptr);
    if (status != 0) return core::unexpected("the application ended with status " + std::to_string(status));
    return core::ok();
}

}  // namespace tessival::shell
