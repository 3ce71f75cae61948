#include "tessival/relay_sim/market.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <string_view>
#include <tuple>

namespace tessival::relay_sim {

namespace {

using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;

constexpr std::size_t kMinLevels = 8;
constexpr std::size_t kSeedLevels = 12;
constexpr std::size_t kMaxLevels = 16;
constexpr std::size_t kMaxRowsPerLevel = 4;
constexpr std::int64_t kLot = 100;
constexpr std::int64_t kMaxLots = 60;
constexpr std::int64_t kWideSpreadCents = 3;
constexpr std::size_t kDenseLevels = 6;         // near the touch, levels lie at most
constexpr std::int64_t kLargestGapCents = 2;    // this many cents apart
constexpr double kFairDriftPerStep = 1.25e-5;   // of the price: about 1.5 % an hour at 400 steps a second
constexpr double kFairReversionPerStep = 2e-7;  // of the fair value's distance from the opening price; at rest
                                                // the fair value spreads about 2 % around it
constexpr double kFairBand = 0.10;              // the fair value never leaves this share of the opening price
constexpr double kQuoteBand = 0.20;             // nor does any quote
constexpr double kNoExchangeShare = 0.04;

constexpr std::array<std::string_view, 11> kVenues{
    "NSDQ", "ARCA", "BATS", "EDGX", "IEX", "NYSE", "BYX", "EDGA", "MEMX", "PSX", "AMEX",
};
constexpr std::array<std::string_view, 8> kMarketMakers{
    "GSCO", "MSCO", "UBSS", "CDEL", "VIRT", "JPMS", "SUSQ", "CITD",
};

double dollars(std::int64_t cents) noexcept { return static_cast<double>(cents) / 100.0; }

}  // namespace

MarketSimulator::MarketSimulator(const SymbolProfile& profile, std::uint64_t seed) : random_(seed) {
    bids_.side = DepthSide::Bid;
    asks_.side = DepthSide::Ask;
    opening_cents_ = static_cast<double>(profile.reference_cents);
    fair_cents_ = opening_cents_;
    fair_step_cents_ = fair_cents_ * kFairDriftPerStep;
    lowest_cents_ = std::max<std::int64_t>(1, std::llround(opening_cents_ * (1.0 - kQuoteBand)));
    highest_cents_ = std::llround(opening_cents_ * (1.0 + kQuoteBand));

    // Open with a 1-3 cent spread around the reference price.
    const std::int64_t spread = std::uniform_int_distribution<std::int64_t>(1, 3)(random_);
    const std::int64_t best_bid = std::max<std::int64_t>(lowest_cents_, profile.reference_cents - spread / 2);
    seed_side(bids_, best_bid);
    seed_side(asks_, best_bid + spread);

    // The day so far: the opening volume at a VWAP near the reference.
    last_price_ = dollars(profile.reference_cents);
    total_volume_ = profile.opening_volume;
    const double vwap = last_price_ * (1.0 + std::normal_distribution<double>(0.0, 0.004)(random_));
    notional_ = vwap * static_cast<double>(total_volume_);
}

std::int64_t MarketSimulator::price_cents(const Side& side, std::int64_t key) noexcept {
    return side.side == DepthSide::Bid ? -key : key;
}

std::int64_t MarketSimulator::key_for(const Side& side, std::int64_t cents) noexcept {
    return side.side == DepthSide::Bid ? -cents : cents;
}

bool MarketSimulator::in_band(const Side& side, std::int64_t key) const noexcept {
    const std::int64_t cents = price_cents(side, key);
    return cents >= lowest_cents_ && cents <= highest_cents_;
}

std::vector<DepthUpdate> MarketSimulator::rows(DepthSide which) const {
    const Side& side = which == DepthSide::Bid ? bids_ : asks_;
    std::vector<DepthUpdate> inserts;
    inserts.reserve(side.used_positions.size());
    for (const auto& [key, level] : side.levels) {
        for (const Row& row : level) {
            inserts.push_back(DepthUpdate{row.position, DepthOperation::Insert, side.side, false,
                                          dollars(price_cents(side, key)), row.size, row.exchange});
        }
    }
    return inserts;
}

std::int64_t MarketSimulator::best_bid_cents() const { return price_cents(bids_, bids_.levels.begin()->first); }

std::int64_t MarketSimulator::best_ask_cents() const { return price_cents(asks_, asks_.levels.begin()->first); }

core::RtVolumeUpdate MarketSimulator::volume() const noexcept {
    const auto volume = static_cast<double>(total_volume_);
    // The VWAP to a hundredth of a cent, as a feed would quote it.
    const double vwap = volume > 0 ? std::round(notional_ / volume * 10'000.0) / 10'000.0 : 0.0;
    return core::RtVolumeUpdate{volume, vwap};
}

void MarketSimulator::seed_side(Side& side, std::int64_t best_cents) {
    std::int64_t key = key_for(side, best_cents);
    for (std::size_t i = 0; i < kSeedLevels && in_band(side, key); ++i) {
        // Busier near the touch: two to four rows there, one to three deeper.
        const std::size_t rows = (i < 3 ? 2 : 1) + std::uniform_int_distribution<std::size_t>(0, 2)(random_);
        add_level(side, key, rows, nullptr);
        key += std::bernoulli_distribution(0.2)(random_) ? 2 : 1;
    }
}

std::int32_t MarketSimulator::take_position(Side& side) {
    const auto free = std::find(side.used_positions.begin(), side.used_positions.end(), false);
    const auto position = std::distance(side.used_positions.begin(), free);
    if (free == side.used_positions.end()) {
        side.used_positions.push_back(true);
    } else {
        *free = true;
    }
    return static_cast<std::int32_t>(position);
}

std::int64_t MarketSimulator::random_lots(std::size_t rank) {
    // Mostly a few lots, a long tail, and more size deeper in the book.
    const std::int64_t lots =
        1 + std::geometric_distribution<std::int64_t>(0.25)(random_) + static_cast<std::int64_t>(rank / 3);
    return std::min(lots, kMaxLots);
}

std::size_t MarketSimulator::random_rank(const Side& side) {
    const auto rank = static_cast<std::size_t>(std::geometric_distribution<int>(0.25)(random_));
    return std::min(rank, side.levels.size() - 1);
}

std::string MarketSimulator::random_quoter(const std::vector<Row>& present) {
    const auto quoting = [&](std::string_view name) {
        return std::any_of(present.begin(), present.end(), [&](const Row& row) { return row.exchange == name; });
    };
    if (std::bernoulli_distribution(kNoExchangeShare)(random_) && !quoting("")) return {};
    // Venues quote more often than market makers.
    while (true) {
        const bool venue = std::bernoulli_distribution(0.7)(random_);
        const std::string_view name =
            venue ? kVenues[random_() % kVenues.size()] : kMarketMakers[random_() % kMarketMakers.size()];
        if (!quoting(name)) return std::string(name);
    }
}

double MarketSimulator::buy_pressure() const {
    const double mid = static_cast<double>(best_bid_cents() + best_ask_cents()) / 2.0;
    return 1.0 / (1.0 + std::exp(-(fair_cents_ - mid)));
}

void MarketSimulator::add_level(Side& side, std::int64_t key, std::size_t rows, std::vector<DepthUpdate>* changes) {
    for (std::size_t i = 0; i < rows; ++i) add_row(side, key, changes);
}

void MarketSimulator::add_row(Side& side, std::int64_t key, std::vector<DepthUpdate>* changes) {
    auto& level = side.levels[key];
    const auto rank = static_cast<std::size_t>(std::distance(side.levels.begin(), side.levels.find(key)));
    Row row{take_position(side), random_lots(rank) * kLot, random_quoter(level)};
    if (changes != nullptr) {
        changes->push_back(DepthUpdate{row.position, DepthOperation::Insert, side.side, false,
                                       dollars(price_cents(side, key)), row.size, row.exchange});
    }
    level.push_back(std::move(row));
}

void MarketSimulator::pull_level(Side& side, std::map<std::int64_t, std::vector<Row>>::iterator level,
                                 std::vector<DepthUpdate>& changes) {
    const double price = dollars(price_cents(side, level->first));
    for (const Row& row : level->second) {
        changes.push_back(
            DepthUpdate{row.position, DepthOperation::Delete, side.side, false, price, row.size, row.exchange});
        side.used_positions[static_cast<std::size_t>(row.position)] = false;
    }
    side.levels.erase(level);
}

void MarketSimulator::resize_row(Side& side, std::vector<DepthUpdate>& changes) {
    auto level = std::next(side.levels.begin(), static_cast<std::ptrdiff_t>(random_rank(side)));
    Row& row = level->second[random_() % level->second.size()];
    const std::int64_t lots = std::uniform_int_distribution<std::int64_t>(1, 3)(random_);
    const std::int64_t delta = std::bernoulli_distribution(0.5)(random_) ? lots : -lots;
    std::int64_t size = std::clamp(row.size + delta * kLot, kLot, kMaxLots * kLot);
    if (size == row.size) size = row.size == kLot ? 2 * kLot : row.size - kLot;
    row.size = size;
    changes.push_back(DepthUpdate{row.position, DepthOperation::Update, side.side, false,
                                  dollars(price_cents(side, level->first)), row.size, row.exchange});
}

void MarketSimulator::add_row_somewhere(Side& side, std::vector<DepthUpdate>& changes) {
    const auto level = std::next(side.levels.begin(), static_cast<std::ptrdiff_t>(random_rank(side)));
    // Now and then a new level a cent behind an existing one, so gaps fill in.
    const std::int64_t behind = level->first + 1;
    if (std::bernoulli_distribution(0.35)(random_) && !side.levels.contains(behind) && in_band(side, behind)) {
        return add_level(side, behind, 1, &changes);
    }
    if (level->second.size() >= kMaxRowsPerLevel) return resize_row(side, changes);
    add_row(side, level->first, &changes);
}

void MarketSimulator::pull_row(Side& side, std::vector<DepthUpdate>& changes) {
    const std::size_t rank = random_rank(side);
    const auto level = std::next(side.levels.begin(), static_cast<std::ptrdiff_t>(rank));
    auto& rows = level->second;
    if (rows.size() > 1) {
        const auto victim = std::next(rows.begin(), static_cast<std::ptrdiff_t>(random_() % rows.size()));
        changes.push_back(DepthUpdate{victim->position, DepthOperation::Delete, side.side, false,
                                      dollars(price_cents(side, level->first)), victim->size, victim->exchange});
        side.used_positions[static_cast<std::size_t>(victim->position)] = false;
        rows.erase(victim);
        return;
    }
    // A level's last row goes only away from the touch, and only when depth allows.
    if (rank > 0 && side.levels.size() > kMinLevels) return pull_level(side, level, changes);
    resize_row(side, changes);
}

void MarketSimulator::improve_touch(bool upward, std::vector<DepthUpdate>& changes) {
    // A better quote one cent inside the spread: a higher bid moves the market up.
    Side& side = upward ? bids_ : asks_;
    const std::int64_t cents = upward ? best_bid_cents() + 1 : best_ask_cents() - 1;
    add_level(side, key_for(side, cents), 1 + random_() % 2, &changes);
}

void MarketSimulator::move_touch(std::vector<DepthUpdate>& changes) {
    const std::int64_t spread = best_ask_cents() - best_bid_cents();
    const bool upward = std::bernoulli_distribution(buy_pressure())(random_);
    const bool improve = spread > 1 && (spread > kWideSpreadCents || std::bernoulli_distribution(0.75)(random_));
    if (improve) return improve_touch(upward, changes);
    // The best quote pulled: the ask going moves the market up.
    Side& side = upward ? asks_ : bids_;
    if (side.levels.size() > kMinLevels) return pull_level(side, side.levels.begin(), changes);
    resize_row(side, changes);
}

void MarketSimulator::keep_depth(Side& side, std::vector<DepthUpdate>& changes) {
    // Close wide gaps near the touch, so a pulled or traded-out level never uncovers a hole.
    auto level = side.levels.begin();
    for (std::size_t rank = 1; rank < kDenseLevels && std::next(level) != side.levels.end(); ++rank, ++level) {
        if (std::next(level)->first - level->first > kLargestGapCents) add_level(side, level->first + 1, 1, &changes);
    }
    while (side.levels.size() > kMaxLevels) pull_level(side, std::prev(side.levels.end()), changes);
    // More levels behind the last, as long as they stay in the band.
    while (side.levels.size() < kMinLevels) {
        const std::int64_t gap = std::bernoulli_distribution(0.25)(random_) ? 2 : 1;
        const std::int64_t key = side.levels.rbegin()->first + gap;
        if (!in_band(side, key)) break;
        add_level(side, key, 1 + random_() % 3, &changes);
    }
}

void MarketSimulator::step_quotes(std::vector<DepthUpdate>& changes) {
    // The fair value wanders, drawn back slowly towards the opening price and
    // held within its band; the quotes lean towards it.
    fair_cents_ += std::normal_distribution<double>(0.0, fair_step_cents_)(random_) -
                   kFairReversionPerStep * (fair_cents_ - opening_cents_);
    fair_cents_ = std::clamp(fair_cents_, opening_cents_ * (1.0 - kFairBand), opening_cents_ * (1.0 + kFairBand));

    Side& side = std::bernoulli_distribution(0.5)(random_) ? bids_ : asks_;
    const double action = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    if (best_ask_cents() - best_bid_cents() > kWideSpreadCents || action >= 0.88) {
        move_touch(changes);
    } else if (action < 0.56) {
        resize_row(side, changes);
    } else if (action < 0.72) {
        add_row_somewhere(side, changes);
    } else {
        pull_row(side, changes);
    }
    keep_depth(bids_, changes);
    keep_depth(asks_, changes);
}

core::TradeUpdate MarketSimulator::step_trade(std::vector<DepthUpdate>& changes) {
    // A buyer lifts the best ask, a seller hits the best bid.
    const bool buy = std::bernoulli_distribution(buy_pressure())(random_);
    Side& side = buy ? asks_ : bids_;
    const auto level = side.levels.begin();
    const std::int64_t cents = price_cents(side, level->first);

    // Odd lots print without touching the displayed quotes; round lots take
    // the level's rows in order; the odd block takes more.
    const double kind = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    std::int64_t traded = 0;
    if (kind < 0.15) {
        traded = std::uniform_int_distribution<std::int64_t>(1, kLot - 1)(random_);
    } else {
        const std::int64_t lots = kind < 0.92 ? 1 + std::geometric_distribution<std::int64_t>(0.45)(random_)
                                              : std::uniform_int_distribution<std::int64_t>(5, 40)(random_);
        std::int64_t wanted = lots * kLot;
        auto& rows = level->second;
        while (wanted > 0 && !rows.empty()) {
            Row& row = rows.front();
            const std::int64_t fill = std::min(wanted, row.size);
            wanted -= fill;
            traded += fill;
            if (fill == row.size) {
                changes.push_back(DepthUpdate{row.position, DepthOperation::Delete, side.side, false, dollars(cents),
                                              row.size, row.exchange});
                side.used_positions[static_cast<std::size_t>(row.position)] = false;
                rows.erase(rows.begin());
            } else {
                row.size -= fill;
                changes.push_back(DepthUpdate{row.position, DepthOperation::Update, side.side, false, dollars(cents),
                                              row.size, row.exchange});
            }
        }
        if (rows.empty()) {
            side.levels.erase(level);
            // A side never stays empty: a market maker quotes again at the traded price.
            if (side.levels.empty()) add_level(side, key_for(side, cents), 1 + random_() % 2, &changes);
        }
        // A spread the trade opened up closes at once, towards the fair value,
        // however many trades come before the next quote change.
        while (best_ask_cents() - best_bid_cents() > kWideSpreadCents) {
            improve_touch(std::bernoulli_distribution(buy_pressure())(random_), changes);
        }
        keep_depth(bids_, changes);
        keep_depth(asks_, changes);
    }

    // The print and the day's figures.
    last_price_ = dollars(cents);
    total_volume_ += traded;
    notional_ += last_price_ * static_cast<double>(traded);
    const bool venue_known = !std::bernoulli_distribution(0.03)(random_);
    return core::TradeUpdate{
        {}, last_price_, traded, venue_known ? std::string(kVenues[random_() % kVenues.size()]) : std::string()};
}

void MarketSimulator::return_to(const MarketSimulator& earlier, std::vector<DepthUpdate>& changes) {
    using RowState = std::tuple<std::int64_t, std::int64_t, std::string>;  // price, size, exchange
    const auto by_position = [](const Side& side) {
        std::map<std::int32_t, RowState> rows;
        for (const auto& [key, level] : side.levels) {
            for (const Row& row : level) rows[row.position] = RowState{price_cents(side, key), row.size, row.exchange};
        }
        return rows;
    };
    const auto change = [](const Side& side, std::int32_t position, DepthOperation operation, const RowState& row) {
        return DepthUpdate{position,         operation,       side.side, false, dollars(std::get<0>(row)),
                           std::get<1>(row), std::get<2>(row)};
    };

    for (const auto& [now_side, then_side] : {std::pair{&bids_, &earlier.bids_}, std::pair{&asks_, &earlier.asks_}}) {
        const auto now = by_position(*now_side);
        const auto then = by_position(*then_side);
        // Rows that are new go, rows that changed come back, rows that went return.
        for (const auto& [position, row] : now) {
            if (!then.contains(position)) changes.push_back(change(*now_side, position, DepthOperation::Delete, row));
        }
        for (const auto& [position, row] : then) {
            const auto current = now.find(position);
            if (current == now.end()) {
                changes.push_back(change(*then_side, position, DepthOperation::Insert, row));
            } else if (current->second != row) {
                changes.push_back(change(*then_side, position, DepthOperation::Update, row));
            }
        }
    }
    *this = earlier;
}

}  // namespace tessival::relay_sim
