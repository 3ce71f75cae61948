// The one origin the window shows: tessival://app.
//
// The page is served under this custom scheme and host; navigation to any
// other URI is refused and bridge messages are answered only while the view
// shows a URI of this origin. Parsing a URI costs one GUri parse (a few
// small allocations), done per navigation and per bridge message.
#pragma once

#include <string_view>

namespace tessival::shell {

inline constexpr std::string_view kAppScheme = "tessival";
inline constexpr std::string_view kAppHost = "app";
inline constexpr std::string_view kStartUri = "tessival://app/index.html";

// Whether `uri` belongs to the app: scheme "tessival", host exactly "app",
// no user information and no port. A URI that cannot be parsed does not.
[[nodiscard]] bool is_app_uri(std::string_view uri);

}  // namespace tessival::shell
