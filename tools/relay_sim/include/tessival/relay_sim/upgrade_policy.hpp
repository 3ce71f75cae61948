// Whether an upgrade request is served, and with which HTTP status it is
// turned away otherwise: an unknown path gets 404, a missing or wrong API
// key 401, a plain HTTP request 426, and a server told to refuse upgrades
// its chosen status. Checked in that order.
//
// Pure functions of the request target. The key is compared with each
// api_key value percent-decoded, as the viewer percent-encodes the key it
// appends.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::relay_sim {

struct UpgradePolicy {
    std::vector<std::string> paths;         // served paths, compared with the target before any "?"
    std::optional<std::string> api_key;     // when set, some api_key query value must equal it
    std::optional<unsigned> refuse_status;  // when set, every valid upgrade gets this status
};

inline constexpr unsigned kSwitchingProtocols = 101;

// 101 when the upgrade goes ahead, else the status to answer with.
[[nodiscard]] unsigned upgrade_status(const UpgradePolicy& policy, std::string_view target, bool is_websocket_upgrade);

// The path of a target: everything before the first "?".
[[nodiscard]] std::string_view target_path(std::string_view target) noexcept;

// Every value of one query parameter, in order, percent-decoded as a web
// server decodes it ("%2B" reads "+"; a "%" not followed by two hex digits
// stays as it is).
[[nodiscard]] std::vector<std::string> query_values(std::string_view target, std::string_view name);

}  // namespace tessival::relay_sim
