// What the simulator makes up about a symbol: its reference price, its
// company line and its LULD tier, all derived from the symbol text and the
// seed, so one seed always gives one symbol the same profile.
//
// Pure and cheap: a hash of the symbol and a few table lookups.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessival/core/market_records.hpp"

namespace tessival::relay_sim {

// Tier 1: large listed stocks (5 % bands); tier 2: the rest (10 % bands).
enum class LuldTier : std::uint8_t { One = 1, Two = 2 };

struct SymbolProfile {
    std::string symbol;
    std::int64_t reference_cents = 0;  // where the simulated market opens
    core::ContractInfo contract;
    LuldTier tier = LuldTier::Two;
    std::int64_t opening_volume = 0;  // the day's volume before the session
};

[[nodiscard]] SymbolProfile profile_for(std::string_view symbol, std::uint64_t seed);

// A 64-bit mix of the seed and a text: one repeatable random stream per
// (seed, symbol) pair.
[[nodiscard]] std::uint64_t mix_seed(std::uint64_t seed, std::string_view text) noexcept;

}  // namespace tessival::relay_sim
