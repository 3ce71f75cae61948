// WebDriver control of the real window, for end-to-end tests.
//
// WebKitWebDriver starts the program with WEBKIT_INSPECTOR_SERVER in its
// environment; only then is automation allowed (the command line stays as
// it is). A session gets the application's name and version and is handed
// the one existing view, which must have been created with
// "is-controlled-by-automation" set. When the session ends WebKit closes the
// view, and the window with it.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "tessival/shell/main_window.hpp"

namespace tessival::shell {

// Whether this process was started by a WebDriver server.
[[nodiscard]] bool automation_requested();

void allow_automation(WebKitWebContext* context, std::shared_ptr<MainWindowWidgets> widgets);

}  // namespace tessival::shell
