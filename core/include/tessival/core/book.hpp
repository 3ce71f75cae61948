// The level-2 order book of one symbol.
//
// Owns the raw rows of both sides, keyed by the relay's row position (see
// BookRows, which also keeps each row's price key). Rows are independent: a
// position says nothing about a price, and several rows may share a price.
// Applying a record is one vector index (one map lookup for a position
// outside the rows' vector) and one price key.
//
// Aggregating a side into a price ladder is one pass over its rows in
// ascending position. The pass keeps the best `depth` distinct keys seen so
// far in a sorted array (up to depth 64; a deeper ladder groups every row)
// and hashes only the rows at or above the last of them into levels: a row
// costs a comparison, a hash probe when it can still make the ladder, and a
// binary search and an insertion when it brings a new key among the best.
// Then the best `depth` levels and each one's exchange list are sorted.
// The visiting order is the position order, so a level's price is that of
// its lowest-position row and equal sizes within a level keep position
// order. Nothing aggregated is kept between calls. No locking of its own:
// the owner serialises access.
//
// A grouped ladder and the best bid and ask read the rows' price index
// instead (BookRows::levels()): the grouped ladder walks the levels from the
// best key and stops after `depth` zones, touching only the rows it shows;
// the best price reads the rows of the best key alone.
#pragma once

#include <chrono>
#include <cstddef>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tessival/core/book_rows.hpp"

namespace tessival::core {

enum class DepthSide : std::uint8_t { Bid = 0, Ask = 1 };

enum class DepthOperation : std::uint8_t { Insert = 0, Update = 1, Delete = 2 };

// One change of one book row, as the relay reports it.
struct DepthUpdate {
    std::int32_t position = 0;
    DepthOperation operation = DepthOperation::Insert;
    DepthSide side = DepthSide::Bid;
    // One of the inserts a "snapshot" message expands to: the book as it
    // stands, not an order that just arrived. (Fits the padding after `side`.)
    bool from_snapshot = false;
    double price = 0.0;
    std::int64_t size = 0;
    std::string exchange;
    // When the relay client read it off the link, the one stamp every
    // consumer and the kept session use; unset for a record not read off a link.
    std::chrono::steady_clock::time_point arrived{};

    friend bool operator==(const DepthUpdate&, const DepthUpdate&) = default;
};

// One price level of the ladder: its rows' sizes summed, one (exchange, size)
// pair per row, largest size first.
struct AggregatedLevel {
    double price = 0.0;
    std::int64_t total_size = 0;
    std::vector<std::pair<std::string, std::int64_t>> exchanges;

    friend bool operator==(const AggregatedLevel&, const AggregatedLevel&) = default;
};

enum class SortOrder : bool { Ascending = false, Descending = true };

// One side's ladder and that side's best price over all its rows (the
// highest for Descending, the lowest for Ascending), as aggregate() and
// best_bid() / best_ask() give them, found in one pass over the rows.
struct SideLadder {
    std::vector<AggregatedLevel> levels;
    std::optional<double> best_price;
};

class L2Book {
public:
    using Rows = BookRows;

    explicit L2Book(std::string symbol);

    // Applies one record: insert/update with a non-zero size stores the row
    // at its position, anything else removes it. Always counts the record.
    void apply(const DepthUpdate& update);

    // Applies the records in order, as apply() would one by one.
    void apply_all(std::span<const DepthUpdate> updates);

    // Groups the rows by price (ten-thousandths, halves away from zero),
    // sorts the levels by price and cuts them to `depth`.
    [[nodiscard]] static std::vector<AggregatedLevel> aggregate(const Rows& rows, std::size_t depth, SortOrder order);

    // aggregate() and the side's best price together: what a snapshot needs,
    // for the cost of one of them.
    [[nodiscard]] static SideLadder ladder(const Rows& rows, std::size_t depth, SortOrder order);

    // ladder() written into `levels`, whose earlier levels, exchange lists
    // and exchange texts are reused: a caller that keeps `levels` from one
    // snapshot to the next allocates only when the ladder outgrows them.
    // Returns the side's best price.
    static std::optional<double> fill_ladder(const Rows& rows, std::size_t depth, SortOrder order,
                                             std::vector<AggregatedLevel>& levels);

    // The ladder with its prices grouped into zones of `grouping` ticks
    // (zone_key()): a level is a zone, its price the zone's, one
    // (exchange, size) pair per exchange quoting inside it (the exchange's
    // rows summed), largest first; `depth` counts zones. A grouping of 1 is
    // fill_ladder() above. The side's best price is the ungrouped one.
    static std::optional<double> fill_grouped_ladder(const Rows& rows, std::size_t depth, SortOrder order,
                                                     std::uint32_t grouping, std::vector<AggregatedLevel>& levels);

    [[nodiscard]] std::optional<double> best_bid() const;
    [[nodiscard]] std::optional<double> best_ask() const;

    [[nodiscard]] const std::string& symbol() const noexcept { return symbol_; }
    [[nodiscard]] const Rows& bids() const noexcept { return bids_; }
    [[nodiscard]] const Rows& asks() const noexcept { return asks_; }
    [[nodiscard]] std::uint64_t update_count() const noexcept { return update_count_; }

private:
    void store_or_erase(const DepthUpdate& update);

    std::string symbol_;
    Rows bids_;
    Rows asks_;
    std::uint64_t update_count_ = 0;
};

// Two's-complement addition: sizes come from the network, so sums of them
// wrap instead of overflowing.
[[nodiscard]] constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

// The grouping key of a price: round(price * 10000), halves away from zero,
// saturating at the ends of the signed 64-bit range (NaN gives 0).
[[nodiscard]] std::int64_t price_key(double price) noexcept;

// Price keys per unit of price.
inline constexpr std::int64_t kPriceKeysPerUnit = 10'000;

// The groupings a ladder may be shown in, in ticks.
inline constexpr std::array<std::uint32_t, 7> kGroupings{1, 2, 5, 10, 25, 50, 100};

// The key of the zone of `grouping` ticks a price key falls in. A tick is
// 0.01 for prices of 1.00 and up and 0.0001 below; a bid's zone is its
// price rounded down to a multiple of the zone, an ask's rounded up, so no
// zone of one side crosses the spread.
[[nodiscard]] std::int64_t zone_key(std::int64_t key, std::uint32_t grouping, SortOrder order) noexcept;

// The width of a zone of `grouping` ticks at a price key, in price keys.
[[nodiscard]] std::int64_t zone_width(std::int64_t key, std::uint32_t grouping) noexcept;

}  // namespace tessival::core
