/*
 * Chooses the HTTP status that answers a request for a WebSocket. The checks run in a fixed order,
 * path, API key, upgrade, configured refusal, and the first that applies decides; a plain request
 * to an unknown path therefore gets 404, not 426. Paths are compared without their query, and the
 * key is read from the query.
 */
#include "tessival/relay_sim/upgrade_policy.hpp"

#include <algorithm>

namespace tessival::relay_sim {

namespace {

constexpr unsigned kNotFound = 404;
constexpr unsigned kUnauthorized = 401;
constexpr unsigned kUpgradeRequired = 426;

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// "%41" becomes 4 * 16 + 1 = 65, the letter A. A percent sign without two hex digits after it is
// kept as it stands, and so is a plus sign.
std::string percent_decoded(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
            decoded += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            decoded += text[i];
        }
    }
    return decoded;
}

}  // namespace

// Without a question mark find returns npos, and substr then yields the whole target.
std::string_view target_path(std::string_view target) noexcept { return target.substr(0, target.find('?')); }

// Returns the values in order, duplicates included: for "/p?a=1&b&a=%32" the name "a" gives "1"
// and "2", and "b" gives one empty string. Values are decoded, but names are compared as written.
std::vector<std::string> query_values(std::string_view target, std::string_view name) {
    std::vector<std::string> values;
    const auto question = target.find('?');
    if (question == std::string_view::npos) return values;
    std::string_view query = target.substr(question + 1);
    while (true) {
        const auto amp = query.find('&');
        const std::string_view parameter = query.substr(0, amp);
        const auto equals = parameter.find('=');
        if (parameter.substr(0, equals) == name) {
            values.push_back(equals == std::string_view::npos ? std::string{}
                                                              : percent_decoded(parameter.substr(equals + 1)));
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return values;
}

unsigned upgrade_status(const UpgradePolicy& policy, std::string_view target, bool is_websocket_upgrade) {
    const auto path = target_path(target);
    if (std::find(policy.paths.begin(), policy.paths.end(), path) == policy.paths.end()) return kNotFound;
    if (policy.api_key) {
        const auto keys = query_values(target, "api_key");
        // One matching value is enough when the parameter is repeated.
        if (std::find(keys.begin(), keys.end(), *policy.api_key) == keys.end()) return kUnauthorized;
    }
    if (!is_websocket_upgrade) return kUpgradeRequired;
    if (policy.refuse_status) return *policy.refuse_status;
    return kSwitchingProtocols;
}

}  // namespace tessival::relay_sim
