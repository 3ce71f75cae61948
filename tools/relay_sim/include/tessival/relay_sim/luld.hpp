// LULD price bands: the limit-up and limit-down prices around a reference
// price, and the reference itself, the mean price of the last five minutes.
//
// Bands by tier and price: above $3.00, 5 % (tier 1) or 10 % (tier 2); from
// $0.75 to $3.00, 20 %; below $0.75, the lesser of $0.15 and 75 %. Prices are
// rounded to whole cents. The reference keeps one sample per evaluation, so
// it holds at most a few hundred values.
#pragma once

#include <cstddef>
#include <deque>

#include "tessival/relay_sim/symbol_profile.hpp"

namespace tessival::relay_sim {

struct BandPrices {
    double limit_up = 0.0;
    double limit_down = 0.0;

    friend bool operator==(const BandPrices&, const BandPrices&) = default;
};

[[nodiscard]] BandPrices luld_band_prices(double reference_price, LuldTier tier);

// The mean of the last `window` samples: a fixed-length moving average.
class ReferencePrice {
public:
    explicit ReferencePrice(std::size_t window) : window_(window) {}

    void add(double price);
    [[nodiscard]] double value() const noexcept {
        return samples_.empty() ? 0.0 : sum_ / static_cast<double>(samples_.size());
    }

private:
    std::size_t window_;
    std::deque<double> samples_;
    double sum_ = 0.0;
};

}  // namespace tessival::relay_sim
