/*
 * Derives a repeatable fictional profile for a ticker. The symbol and the seed are mixed into one
 * number that seeds a single generator, and price, sector, name suffix, tier and opening volume
 * are drawn from it in that order. Because the draws share that generator, adding, removing or
 * reordering one changes the values drawn after it.
 */
#include "tessival/relay_sim/symbol_profile.hpp"

#include <array>
#include <cmath>
#include <random>

namespace tessival::relay_sim {

namespace {

struct Sector {
    std::string_view industry;
    std::string_view category;
};

constexpr std::array kSectors{
    Sector{"Technology", "Semiconductors"},
    Sector{"Technology", "Software - Infrastructure"},
    Sector{"Healthcare", "Biotechnology"},
    Sector{"Energy", "Oil & Gas E&P"},
    Sector{"Financial Services", "Banks - Regional"},
    Sector{"Consumer Cyclical", "Auto Manufacturers"},
    Sector{"Industrials", "Aerospace & Defense"},
    Sector{"Basic Materials", "Other Industrial Metals & Mining"},
    Sector{"Communication Services", "Internet Content & Information"},
    Sector{"Utilities", "Utilities - Renewable"},
};

constexpr std::array<std::string_view, 8> kCompanySuffixes{
    "Holdings Inc.",   "Technologies Corp.", "Therapeutics Inc.", "Group Ltd.",
    "Industries Inc.", "Systems Corp.",      "Energy Inc.",       "Materials Corp.",
};

constexpr double kLowestPrice = 2.0;
constexpr double kHighestPrice = 250.0;
constexpr double kTierOneShare = 0.3;

std::uint64_t splitmix64(std::uint64_t value) noexcept {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

}  // namespace

std::uint64_t mix_seed(std::uint64_t seed, std::string_view text) noexcept {
    // FNV-1a over the text, then one round of splitmix with the seed.
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    for (const char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 0x100000001B3ULL;
    }
    // The seed is scrambled alone first, so neighbouring seeds such as 5 and 6 already differ in
    // many bits when they meet the text's hash.
    return splitmix64(hash ^ splitmix64(seed));
}

SymbolProfile profile_for(std::string_view symbol, std::uint64_t seed) {
    std::mt19937_64 random(mix_seed(seed, symbol));
    SymbolProfile profile;
    profile.symbol = std::string(symbol);

    // A price spread evenly on a log scale between the bounds, in cents.
    std::uniform_real_distribution<double> log_price(std::log(kLowestPrice), std::log(kHighestPrice));
    // A draw halfway between the logs gives the geometric mean, sqrt(2 * 250) = 22.36 dollars or
    // 2236 cents, so about half the symbols are priced below that.
    profile.reference_cents = std::llround(std::exp(log_price(random)) * 100.0);

    // Sector and suffix are drawn independently, so an energy company may be named Therapeutics
    // Inc. Technology has two of the ten entries and comes up twice as often as any other
    // industry.
    const auto& sector = kSectors[random() % kSectors.size()];
    const auto suffix = kCompanySuffixes[random() % kCompanySuffixes.size()];
    profile.contract = core::ContractInfo{profile.symbol + " " + std::string(suffix), std::string(sector.industry),
                                          std::string(sector.category)};
    profile.tier = std::bernoulli_distribution(kTierOneShare)(random) ? LuldTier::One : LuldTier::Two;
    profile.opening_volume = std::uniform_int_distribution<std::int64_t>(200'000, 8'000'000)(random);
    return profile;
}

}  // namespace tessival::relay_sim
