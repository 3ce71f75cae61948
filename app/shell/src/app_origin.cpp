#include "tessival/shell/app_origin.hpp"

#include <glib.h>

#include <memory>
#include <string>

namespace tessival::shell {

bool is_app_uri(std::string_view uri) {
    const std::string text(uri);
    std::unique_ptr<GUri, decltype(&g_uri_unref)> parsed(g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr),
                                                         &g_uri_unref);
    if (!parsed) return false;
    // GLib gives the scheme in lower case; the host is compared as written.
    const char* scheme = g_uri_get_scheme(parsed.get());
    const char* host = g_uri_get_host(parsed.get());
    return scheme != nullptr && scheme == kAppScheme && host != nullptr && host == kAppHost &&
           g_uri_get_userinfo(parsed.get()) == nullptr && g_uri_get_port(parsed.get()) == -1;
}

}  // namespace tessival::shell
