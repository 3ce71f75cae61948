// GLib's log (and so GTK's and WebKit's messages in this process) written
// to the program's logger.
//
// Levels map to the logger's: ERROR and CRITICAL to error, WARNING to warn,
// MESSAGE to info, INFO and DEBUG to debug (which the logger drops, as
// GLib's own writer hides them by default). The target is the message's log
// domain ("Gtk", "GLib-GIO", ...), or "glib" when it has none.
#pragma once

#include <glib.h>

#include <string_view>

#include <spdlog/common.h>

namespace tessival::shell {

[[nodiscard]] spdlog::level::level_enum log_level_for(GLogLevelFlags flags);

[[nodiscard]] std::string_view log_target_for(const char* domain);

// Installs the writer for the whole process; later calls do nothing.
void route_glib_log_to_logger();

}  // namespace tessival::shell
