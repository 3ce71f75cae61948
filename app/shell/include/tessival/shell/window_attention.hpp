// Drawing the trader's eye to the window when an alert is told: the
// urgency hint (the task bar or dock marks the window) while the window is
// not the active one, taken off as soon as it becomes active, and, when
// the trader asked for it, a short sound from the desktop's sound theme
// ("message-new-instant", else "bell", through libcanberra).
//
// GTK thread only. The sound is the desktop's to play or not: without a
// sound device, or with event sounds switched off, nothing is heard and
// nothing is reported (a failed play is not logged above DEBUG). Once the
// sound system or both sounds are found missing, no sound is tried again
// in this process. Costs: a property change per alert; libcanberra opens
// its context on the first sound and keeps it for the process.
#pragma once

#include <gtk/gtk.h>

namespace tessival::shell {

enum class AlertSound : bool { Off = false, On = true };

// Takes the urgency hint off `window` whenever it becomes active; once per window.
void clear_urgency_when_active(GtkWindow* window);

// The urgency hint unless `window` is active, and the sound when asked.
void call_attention(GtkWindow* window, AlertSound sound);

}  // namespace tessival::shell
