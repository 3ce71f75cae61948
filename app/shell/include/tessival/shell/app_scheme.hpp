// Serves the embedded page under the app's own scheme (tessival://app/...).
//
// Each request is answered at once from memory on the GTK thread with the
// status, content type and Content-Security-Policy header that
// asset_response.hpp decides; no copy of the bytes is made.
#pragma once

#include <webkit2/webkit2.h>

namespace tessival::shell {

void register_app_scheme(WebKitWebContext* context);

}  // namespace tessival::shell
