// The last trade price of each symbol, as the L2 sessions make them, read by
// the LULD sessions so that the bands follow the market a viewer watches.
//
// One mutex, held only to copy a price in or out.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessival::relay_sim {

class PriceBoard {
public:
    void publish(std::string_view symbol, double price);
    [[nodiscard]] std::optional<double> last(std::string_view symbol) const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, double, std::less<>> prices_;
};

}  // namespace tessival::relay_sim
