// The LULD band feed's wire format: what one text frame means.
//
// A band update ("Luld") carries its fields under "data"; missing or
// wrongly typed fields take defaults (empty symbol, 0 limits, no indicator).
// Any JSON number serves as a limit. Frames that are not JSON, have another
// "type", or a "Luld" without "data" are ignored. Not on a hot path: bands
// change a few times a minute.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessival::protocol {

struct LuldBand {
    std::string symbol;
    double limit_up = 0.0;
    double limit_down = 0.0;
    std::optional<std::string> indicator;

    friend bool operator==(const LuldBand&, const LuldBand&) = default;
};

struct LuldPing {
    friend bool operator==(const LuldPing&, const LuldPing&) = default;
};

struct LuldIgnored {
    friend bool operator==(const LuldIgnored&, const LuldIgnored&) = default;
};

using LuldMessage = std::variant<LuldIgnored, LuldBand, LuldPing>;

LuldMessage decode_luld_frame(std::string_view frame);

}  // namespace tessival::protocol
