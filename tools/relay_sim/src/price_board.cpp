/*
 * Keeps the latest price for each symbol under one mutex: publish inserts or overwrites, last
 * returns a copy of the price, or nullopt for a symbol not yet published.
 */
#include "tessival/relay_sim/price_board.hpp"

namespace tessival::relay_sim {

void PriceBoard::publish(std::string_view symbol, double price) {
    const std::lock_guard lock(mutex_);
    const auto [slot, inserted] = prices_.try_emplace(std::string(symbol), price);
    if (!inserted) slot->second = price;
}

std::optional<double> PriceBoard::last(std::string_view symbol) const {
    const std::lock_guard lock(mutex_);
    const auto slot = prices_.find(symbol);
    if (slot == prices_.end()) return std::nullopt;
    return slot->second;
}

}  // namespace tessival::relay_sim
