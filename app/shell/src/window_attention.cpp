#include "tessival/shell/window_attention.hpp"

#include <canberra-gtk.h>

#include "tessival/core/logging.hpp"

namespace tessival::shell {

namespace {

void on_active_changed(GObject* window, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(window)) == TRUE) gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

void play_alert_sound(GtkWindow* window) {
    const int result = ca_gtk_play_for_widget(GTK_WIDGET(window), 0, CA_PROP_EVENT_ID, "message-new-instant",
                                              CA_PROP_EVENT_DESCRIPTION, "Alert", nullptr);
    if (result != CA_SUCCESS) {
        core::log::write(spdlog::level::debug, core::log_target::gui, "No alert sound: {}", ca_strerror(result));
    }
}

}  // namespace

void clear_urgency_when_active(GtkWindow* window) {
    g_signal_connect(window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
}

void call_attention(GtkWindow* window, AlertSound sound) {
    if (gtk_window_is_active(window) == FALSE) gtk_window_set_urgency_hint(window, TRUE);
    if (sound == AlertSound::On) play_alert_sound(window);
}

}  // namespace tessival::shell
