// A simulated stock: a level-2 book that moves like a busy listed name,
// its trade prints and its running volume figures.
//
// The book holds rows (one market maker's or venue's quote) grouped into
// price levels on each side; every row has a position on its side that no
// other row holds. Every depth change the simulator emits keeps the book
// exact for a reader that applies them in order: an insert takes a free
// position, an update or a delete names an occupied one, sizes are whole
// round lots (multiples of 100 shares, never 0), both sides always hold
// quotes, and the best bid stays below the best ask. Prices move by whole
// cents around a fair value that wanders slowly, drawn back towards the
// opening price and never more than 10 % from it, so the touch drifts like a
// bounded random walk with a 1-3 cent spread; no quote is ever placed more
// than 20 % from the opening price. A trade takes size at the touch; when it
// takes a level's last row the touch steps back, and quotes close the spread
// it opened (or replace a side's last level) in the same step, so the market
// keeps its shape at any mix of trades and quote changes.
//
// Costs: a step touches a handful of rows; the book never holds more than
// 16 levels of at most 4 rows per side. The simulator is a plain value: it
// can be copied to remember a state. Deterministic for a given seed.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/relay_sim/symbol_profile.hpp"

namespace tessival::relay_sim {

class MarketSimulator {
public:
    MarketSimulator(const SymbolProfile& profile, std::uint64_t seed);

    // The rows of one side as inserts, best price first.
    [[nodiscard]] std::vector<core::DepthUpdate> rows(core::DepthSide side) const;

    // One quote change: a size update, a row added or pulled, or the touch
    // moving. Appends the depth changes it makes (at least one).
    void step_quotes(std::vector<core::DepthUpdate>& changes);

    // One trade at the touch. Appends the depth changes it makes (none for an
    // odd lot) and returns the print with an empty time.
    core::TradeUpdate step_trade(std::vector<core::DepthUpdate>& changes);

    // Appends the depth changes that turn this book back into `earlier`'s,
    // then becomes `earlier` (random state included).
    void return_to(const MarketSimulator& earlier, std::vector<core::DepthUpdate>& changes);

    [[nodiscard]] core::RtVolumeUpdate volume() const noexcept;
    [[nodiscard]] std::int64_t best_bid_cents() const;
    [[nodiscard]] std::int64_t best_ask_cents() const;

private:
    struct Row {
        std::int32_t position = 0;
        std::int64_t size = 0;
        std::string exchange;
    };
    // Levels keyed by distance from the far side of the market: the best
    // level comes first on both sides (bids keyed by minus their price).
    struct Side {
        core::DepthSide side = core::DepthSide::Bid;
        std::map<std::int64_t, std::vector<Row>> levels;
        std::vector<bool> used_positions;
    };

    [[nodiscard]] static std::int64_t price_cents(const Side& side, std::int64_t key) noexcept;
    [[nodiscard]] static std::int64_t key_for(const Side& side, std::int64_t cents) noexcept;
    [[nodiscard]] bool in_band(const Side& side, std::int64_t key) const noexcept;

    void seed_side(Side& side, std::int64_t best_cents);
    void add_level(Side& side, std::int64_t key, std::size_t rows, std::vector<core::DepthUpdate>* changes);
    void add_row(Side& side, std::int64_t key, std::vector<core::DepthUpdate>* changes);
    void pull_level(Side& side, std::map<std::int64_t, std::vector<Row>>::iterator level,
                    std::vector<core::DepthUpdate>& changes);
    void resize_row(Side& side, std::vector<core::DepthUpdate>& changes);
    void add_row_somewhere(Side& side, std::vector<core::DepthUpdate>& changes);
    void pull_row(Side& side, std::vector<core::DepthUpdate>& changes);
    void improve_touch(bool upward, std::vector<core::DepthUpdate>& changes);
    void move_touch(std::vector<core::DepthUpdate>& changes);
    void keep_depth(Side& side, std::vector<core::DepthUpdate>& changes);

    std::int32_t take_position(Side& side);
    std::int64_t random_lots(std::size_t rank);
    std::size_t random_rank(const Side& side);
    std::string random_quoter(const std::vector<Row>& present);
    double buy_pressure() const;

    Side bids_;
    Side asks_;
    double opening_cents_ = 0.0;
    std::int64_t lowest_cents_ = 0;  // the band every quote stays in
    std::int64_t highest_cents_ = 0;
    double fair_cents_ = 0.0;
    double fair_step_cents_ = 0.0;
    double last_price_ = 0.0;
    std::int64_t total_volume_ = 0;
    double notional_ = 0.0;
    std::mt19937_64 random_;
};

}  // namespace tessival::relay_sim
