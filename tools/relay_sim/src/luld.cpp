/*
 * Computes the upper and lower price bands around a reference price, and keeps the running sum of
 * the latest samples for that price.
 */
#include "tessival/relay_sim/luld.hpp"

#include <algorithm>
#include <cmath>

namespace tessival::relay_sim {

namespace {

double to_cents(double price) { return std::round(price * 100.0) / 100.0; }

// Exactly 3.00 still gets the 20 % width. At 0.50 the width is min(0.15, 0.375) = 0.15.
double band_width(double reference_price, LuldTier tier) {
    if (reference_price > 3.00) return reference_price * (tier == LuldTier::One ? 0.05 : 0.10);
    if (reference_price >= 0.75) return reference_price * 0.20;
    return std::min(0.15, reference_price * 0.75);
}

}  // namespace

BandPrices luld_band_prices(double reference_price, LuldTier tier) {
    const double width = band_width(reference_price, tier);
    // At a reference of 0.01 the lower band rounds to 0.00 and is raised to one cent.
    return BandPrices{to_cents(reference_price + width), std::max(0.01, to_cents(reference_price - width))};
}

void ReferencePrice::add(double price) {
    samples_.push_back(price);
    sum_ += price;
    if (samples_.size() > window_) {
        sum_ -= samples_.front();
        samples_.pop_front();
    }
}

}  // namespace tessival::relay_sim
