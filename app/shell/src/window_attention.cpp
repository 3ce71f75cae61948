#include "tessival/shell/window_attention.hpp"

#include <canberra-gtk.h>

#include "tessival/core/logging.hpp"

namespace tessival::shell {

namespace {

void on_active_changed(GObject* window, GParamSpec*, gpointer) {
    if (gtk_window_is_active(GTK_WINDOW(window)) == TRUE) gtk_window_set_urgency_hint(GTK_WINDOW(window), FALSE);
}

// Whether a sound is still worth trying: not once the sound system or both
// sounds were found missing, which stays so for the session (and each try
// may have the sound library complain on standard error). GTK thread only.
bool sound_available = true;

int play_event_sound(GtkWindow* window, const char* event_id) {
    return ca_gtk_play_for_widget(GTK_WIDGET(window), 0, CA_PROP_EVENT_ID, event_id, CA_PROP_EVENT_DESCRIPTION, "Alert",
                                  nullptr);
}

void play_alert_sound(GtkWindow* window) {
    if (!sound_available) return;
    int result = play_event_sound(window, "message-new-instant");
    if (result == CA_ERROR_NOTFOUND) result = play_event_sound(window, "bell");
    if (result == CA_SUCCESS) return;
    if (result == CA_ERROR_NOTFOUND || result == CA_ERROR_NODRIVER) sound_available = false;
    core::log::write(spdlog::level::debug, core::log_target::gui, "No alert sound: {}", ca_strerror(result));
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
