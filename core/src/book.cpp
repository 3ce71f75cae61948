#include "tessival/core/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessival::core {

std::int64_t price_key(double price) noexcept {
    constexpr double kTicksPerUnit = 10'000.0;
    constexpr double kTwoTo52 = 4503599627370496.0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double product = price * kTicksPerUnit;
    // Below 2^52 the truncation and the fraction are exact, so this is
    // std::round without the library call; NaN and larger values go on.
    if (std::abs(product) < kTwoTo52) {
        const auto truncated = static_cast<std::int64_t>(product);
        const double fraction = product - static_cast<double>(truncated);
        return truncated + static_cast<std::int64_t>(fraction >= 0.5) - static_cast<std::int64_t>(fraction <= -0.5);
    }
    const double scaled = std::round(product);  // halves away from zero
    if (std::isnan(scaled)) return 0;
    if (scaled >= kTwoTo63) return std::numeric_limits<std::int64_t>::max();
    if (scaled < -kTwoTo63) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(scaled);
}

L2Book::L2Book(std::string symbol) : symbol_(std::move(symbol)), last_change_(Clock::now()) {}

void L2Book::apply(const DepthUpdate& update) {
    Rows& rows = update.side == DepthSide::Bid ? bids_ : asks_;
    if (update.operation != DepthOperation::Delete && update.size != 0) {
        BookEntry& row = rows[update.position];
        row.exchange = update.exchange;
        row.price = update.price;
        row.size = update.size;
    } else {
        rows.erase(update.position);
    }
    last_change_ = Clock::now();
    ++update_count_;
}

namespace {

constexpr std::uint32_t kNoRow = 0xFFFF'FFFFu;

// One price level while grouping: its key, its rows as a chain through
// `next_row` in visiting order, and its summed size.
struct Group {
    std::int64_t key;
    std::uint32_t first_row;
    std::uint32_t last_row;
    std::uint32_t row_count;
    std::int64_t total_size;
};

// Working memory of one aggregation, kept per thread so that a steady
// stream of snapshots allocates only the levels it returns.
struct GroupingScratch {
    std::vector<const BookEntry*> rows;
    std::vector<std::uint32_t> next_row;
    std::vector<std::uint32_t> slots;  // open addressing: group index + 1, 0 = empty
    std::vector<Group> groups;
    std::vector<std::uint32_t> order;

    // Groups the rows; returns the best price over them by `best_order`, with
    // the same comparisons, in the same visiting order, as best_bid() and
    // best_ask().
    std::optional<double> group(const L2Book::Rows& side, SortOrder best_order) {
        const std::size_t row_count = side.size();
        rows.resize(row_count);
        next_row.assign(row_count, kNoRow);
        groups.resize(row_count);  // at most one group per row; cut to size below
        std::size_t capacity = 16;
        while (capacity < row_count * 2) capacity *= 2;
        slots.assign(capacity, 0);
        const std::size_t mask = capacity - 1;

        // Raw pointers: the vectors are sized above and do not move below.
        const BookEntry** const row_at = rows.data();
        std::uint32_t* const next_at = next_row.data();
        std::uint32_t* const slot_at = slots.data();
        Group* const group_at = groups.data();
        std::uint32_t group_count = 0;
        std::uint32_t row = 0;
        const bool highest = best_order == SortOrder::Descending;
        std::optional<double> best;
        for (const auto& [position, entry] : side) {
            const double price = entry.price;
            if (!best || (highest ? price > *best : price < *best)) best = price;
            row_at[row] = &entry;
            const std::int64_t key = price_key(price);
            std::size_t slot = static_cast<std::size_t>((static_cast<std::uint64_t>(key) * 0x9E37'79B9'7F4A'7C15ull) >> 40) & mask;
            while (true) {
                if (slot_at[slot] == 0) {
                    group_at[group_count++] = {key, row, row, 1, entry.size};
                    slot_at[slot] = group_count;
                    break;
                }
                Group& group = group_at[slot_at[slot] - 1];
                if (group.key == key) {
                    next_at[group.last_row] = row;
                    group.last_row = row;
                    ++group.row_count;
                    group.total_size = wrapping_add(group.total_size, entry.size);
                    break;
                }
                slot = (slot + 1) & mask;
            }
            ++row;
        }
        groups.resize(group_count);
        return best;
    }

    // Puts the best `depth` groups, best first, at the front of `order`.
    std::size_t select_best(std::size_t depth, SortOrder sort_order) {
        order.resize(groups.size());
        for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
        const auto better = [&](std::uint32_t a, std::uint32_t b) {
            return sort_order == SortOrder::Descending ? groups[a].key > groups[b].key : groups[a].key < groups[b].key;
        };
        const std::size_t count = std::min(depth, order.size());
        const auto cut = order.begin() + static_cast<std::ptrdiff_t>(count);
        if (count < order.size()) std::nth_element(order.begin(), cut, order.end(), better);
        std::sort(order.begin(), cut, better);
        return count;
    }
};

// Largest size first; equal sizes keep their visiting order.
void sort_by_size(std::vector<std::pair<std::string, std::int64_t>>& exchanges) {
    for (std::size_t i = 1; i < exchanges.size(); ++i) {
        for (std::size_t j = i; j > 0 && exchanges[j - 1].second < exchanges[j].second; --j) {
            std::swap(exchanges[j - 1], exchanges[j]);
        }
    }
}

}  // namespace

std::vector<AggregatedLevel> L2Book::aggregate(const Rows& rows, std::size_t depth, SortOrder order) {
    return ladder(rows, depth, order).levels;
}

SideLadder L2Book::ladder(const Rows& rows, std::size_t depth, SortOrder order) {
    SideLadder ladder;
    if (rows.empty()) return ladder;

    // Group the rows by price key, then pick the best `depth` levels.
    thread_local GroupingScratch scratch;
    ladder.best_price = scratch.group(rows, order);
    const std::size_t count = scratch.select_best(depth, order);

    // Build only the levels that are returned.
    std::vector<AggregatedLevel>& levels = ladder.levels;
    levels.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Group& group = scratch.groups[scratch.order[i]];
        AggregatedLevel& level = levels[i];
        level.price = scratch.rows[group.first_row]->price;
        level.total_size = group.total_size;
        level.exchanges.reserve(group.row_count);
        for (std::uint32_t row = group.first_row; row != kNoRow; row = scratch.next_row[row]) {
            level.exchanges.emplace_back(scratch.rows[row]->exchange, scratch.rows[row]->size);
        }
        sort_by_size(level.exchanges);
    }
    return ladder;
}

std::optional<double> L2Book::best_bid() const {
    std::optional<double> best;
    for (const auto& [position, entry] : bids_) {
        if (!best || entry.price > *best) best = entry.price;
    }
    return best;
}

std::optional<double> L2Book::best_ask() const {
    std::optional<double> best;
    for (const auto& [position, entry] : asks_) {
        if (!best || entry.price < *best) best = entry.price;
    }
    return best;
}

}  // namespace tessival::core
