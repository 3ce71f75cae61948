// Keeps the view on the app's own origin.
//
// Every navigation WebKit asks about (main frame and sub-frames) is allowed
// only to a URI of tessival://app; new windows are refused, both as a policy
// decision and by creating no view. Together with the page's policy
// "default-src 'self'" (no frame, script or connection to another origin),
// no other origin is ever loaded in any frame of the view.
#pragma once

#include <webkit2/webkit2.h>

namespace tessival::shell {

void guard_navigation(WebKitWebView* view);

}  // namespace tessival::shell
