// What the custom scheme answers for a request: status, content type, body
// and the content-security policy that every answer carries.
//
// Kept apart from the WebKit plumbing (app_scheme.hpp) so the rules can be
// tested without a display. An answer points into the embedded bytes or a
// static text: building one allocates nothing.
#pragma once

#include <span>
#include <string_view>

namespace tessival::shell {

// Sent as the Content-Security-Policy header of every answer.
inline constexpr std::string_view kContentSecurityPolicy = "default-src 'self'; style-src 'self' 'unsafe-inline';";

struct AssetResponse {
    unsigned status = 200;
    std::string_view reason;
    std::string_view content_type;
    std::span<const unsigned char> body;
};

// The answer for a request whose URI is `uri` and whose path is `path`:
// the embedded file with status 200, or a plain-text 404 for an unknown
// path or a URI of another host than the app's.
[[nodiscard]] AssetResponse respond_to(std::string_view uri, std::string_view path);

}  // namespace tessival::shell
