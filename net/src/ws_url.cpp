#include "tessival/net/ws_url.hpp"

#include <algorithm>
#include <cctype>

namespace tessival::net {

using core::Expected;
using core::unexpected;

namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Letters, digits, the unreserved and reserved marks and '%': everything a
// URL is written with. Anything else (controls, space, DEL, `"<>\^{|}` and
// bytes from 0x80) has to be percent-encoded to be part of one.
bool url_character(char c) {
    constexpr std::string_view kMarks = "-._~:/?#[]@!$&'()*+,;=%";
    const bool alphanumeric = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    return alphanumeric || kMarks.find(c) != std::string_view::npos;
}

bool valid_port(std::string_view port) {
    // Five digits at most keep the value at 99999 or below, so the sum cannot overflow before the
    // range check.
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

Expected<WsUrl> parse_ws_url(std::string_view url) {
    WsUrl parsed;
    const auto scheme_end = url.find("://");
    const std::string_view scheme =
        scheme_end == std::string_view::npos ? std::string_view{} : url.substr(0, scheme_end);
    if (iequals(scheme, "wss")) {
        parsed.secure = true;
    } else if (!iequals(scheme, "ws")) {
        return unexpected("the URL does not start with ws:// or wss://");
    }
    if (!std::all_of(url.begin(), url.end(), url_character)) {
        return unexpected("the URL contains a character a URL cannot hold");
    }

    // A missing "://" gave an empty scheme and returned above, so scheme_end is a real position
    // here.
    std::string_view rest = url.substr(scheme_end + 3);
    const auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    std::string_view target = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
    // User information before the last '@' is dropped and does not reach the result.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return unexpected("the URL's IPv6 address has no closing bracket");
        // Stored without brackets: "[::1]:8443" gives the host "::1" and the port "8443". The Host
        // header puts the brackets back.
        parsed.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return unexpected("the URL's port must be a number from 1 to 65535");
            port = after.substr(1);
        }
    } else {
        const auto colon = authority.rfind(':');
        // Without a colon, substr runs to the end and takes the whole authority.
        parsed.host = std::string(authority.substr(0, colon));
        if (colon != std::string_view::npos) port = authority.substr(colon + 1);
    }
    if (parsed.host.empty()) return unexpected("the URL has no host");
    if (!port.empty() && !valid_port(port)) return unexpected("the URL's port must be a number from 1 to 65535");
    parsed.port = port.empty() ? (parsed.secure ? "443" : "80") : std::string(port);

    if (const auto fragment = target.find('#'); fragment != std::string_view::npos) target = target.substr(0, fragment);
    // The target always starts with a slash: "?x=1#top" loses its fragment and becomes "/?x=1".
    parsed.target = target.empty() ? "/" : (target[0] == '?' ? "/" + std::string(target) : std::string(target));
    return parsed;
}

}  // namespace tessival::net
