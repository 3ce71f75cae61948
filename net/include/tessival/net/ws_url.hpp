// Reading a feed's ws:// or wss:// URL into what the connection needs: the
// host to look up and connect to, the port, and the request target of the
// upgrade.
//
// This is the one place a URL is read, for both feeds, and where a URL that
// can never work is refused before any byte of it could reach a socket: one
// that holds a character a URL cannot hold (a control character, a space,
// any byte outside the characters URLs are written with), another scheme, no
// host, a port outside 1 to 65535, an IPv6 address without its closing
// bracket. The settings dialog's save holds the URLs it takes to the same
// rules. A few comparisons per byte of the URL.
#pragma once

#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"

namespace tessival::net {

// A parsed ws:// or wss:// URL.
struct WsUrl {
    bool secure = false;
    std::string host;    // without brackets for IPv6 literals
    std::string port;    // explicit, or 80 / 443 by scheme
    std::string target;  // path and query, "/" when empty

    friend bool operator==(const WsUrl&, const WsUrl&) = default;
};

// The URL read, or why it can never work, for example "the URL contains a
// character a URL cannot hold".
[[nodiscard]] core::Expected<WsUrl> parse_ws_url(std::string_view url);

}  // namespace tessival::net
