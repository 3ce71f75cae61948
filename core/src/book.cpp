#include "tessival/core/book.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>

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
        rows.store(update.position, update.exchange, update.price, update.size);
    } else {
        rows.erase(update.position);
    }
    last_change_ = Clock::now();
    ++update_count_;
}

namespace {

constexpr std::uint32_t kNoRow = 0xFFFF'FFFFu;

// Levels are picked by a first pass that keeps the best `depth` distinct
// price keys in a sorted array; beyond this depth the array's insertions
// would cost more than grouping every row.
constexpr std::size_t kMaxPrefilterDepth = 64;

// Exchange lists at most this long are sorted by insertion.
constexpr std::size_t kMaxInsertionSort = 32;

// A price key as a rank: the better level for `order` has the larger rank,
// and equal ranks mean equal keys.
std::uint64_t rank_of(std::int64_t key, SortOrder order) noexcept {
    const std::uint64_t biased = static_cast<std::uint64_t>(key) ^ (std::uint64_t{1} << 63);
    return order == SortOrder::Descending ? biased : ~biased;
}

// One price level while grouping: its rank, its rows as a chain through
// `next_row` in visiting order, and its summed size.
struct Group {
    std::uint64_t rank;
    std::uint32_t first_row;
    std::uint32_t last_row;
    std::uint32_t row_count;
    std::int64_t total_size;
};

// One row of a level while its exchange list is ordered.
struct Pair {
    std::int64_t size;
    std::uint32_t row;
};

// Working memory of one aggregation, kept per thread so that a steady
// stream of snapshots allocates only the levels it returns.
struct GroupingScratch {
    std::vector<const BookEntry*> rows;
    std::vector<std::uint64_t> ranks;
    std::vector<std::uint64_t> best_ranks;  // distinct, best first, at most `depth`
    std::vector<std::uint32_t> next_row;
    std::vector<std::uint32_t> slots;  // open addressing: group index + 1, 0 = empty
    std::vector<Group> groups;
    std::vector<std::uint32_t> best_groups;  // group indexes, the best first
    std::vector<Pair> pairs;

    // Takes every row's entry and rank in visiting order; returns the best
    // price by `order`, with the same comparisons, in the same visiting
    // order, as best_bid() and best_ask().
    std::optional<double> collect(const L2Book::Rows& side, SortOrder order) {
        rows.resize(side.size());
        ranks.resize(side.size());
        const BookEntry** const row_at = rows.data();
        std::uint64_t* const rank_at = ranks.data();
        std::size_t row = 0;
        const bool highest = order == SortOrder::Descending;
        bool found = false;
        double best = 0.0;
        side.for_each([&](std::int32_t, const BookEntry& entry) {
            const double price = entry.price;
            if (!found || (highest ? price > best : price < best)) best = price;
            found = true;
            row_at[row] = &entry;
            rank_at[row] = rank_of(price_key(price), order);
            ++row;
        });
        return found ? std::optional<double>(best) : std::nullopt;
    }

    // The lowest rank a level among the best `depth` can have: the rank of
    // the depth-th best distinct key, or 0 (every rank) when there are
    // fewer distinct keys or `depth` is too large to track.
    std::uint64_t lowest_wanted_rank(std::size_t depth) {
        if (depth > kMaxPrefilterDepth) return 0;
        best_ranks.clear();
        for (const std::uint64_t rank : ranks) {
            if (best_ranks.size() == depth && rank <= best_ranks.back()) continue;
            const auto place = std::lower_bound(best_ranks.begin(), best_ranks.end(), rank, std::greater<>());
            if (place != best_ranks.end() && *place == rank) continue;
            const auto index = place - best_ranks.begin();
            if (best_ranks.size() == depth) best_ranks.pop_back();
            best_ranks.insert(best_ranks.begin() + index, rank);
        }
        return best_ranks.size() == depth ? best_ranks.back() : 0;
    }

    // Groups the rows whose rank is at least `lowest_rank` by rank; at most
    // `max_groups` groups form.
    void group(std::uint64_t lowest_rank, std::size_t max_groups) {
        const std::size_t row_count = rows.size();
        next_row.resize(row_count);
        groups.resize(std::min(row_count, max_groups));
        std::size_t capacity = 16;
        while (capacity < groups.size() * 2) capacity *= 2;
        slots.assign(capacity, 0);
        const std::size_t mask = capacity - 1;

        // Raw pointers: the vectors are sized above and do not move below.
        const BookEntry* const* const row_at = rows.data();
        const std::uint64_t* const rank_at = ranks.data();
        std::uint32_t* const next_at = next_row.data();
        std::uint32_t* const slot_at = slots.data();
        Group* const group_at = groups.data();
        std::uint32_t group_count = 0;
        for (std::uint32_t row = 0; row < row_count; ++row) {
            const std::uint64_t rank = rank_at[row];
            if (rank < lowest_rank) continue;
            const std::int64_t size = row_at[row]->size;
            next_at[row] = kNoRow;
            std::size_t slot = static_cast<std::size_t>((rank * 0x9E37'79B9'7F4A'7C15ull) >> 40) & mask;
            while (true) {
                if (slot_at[slot] == 0) {
                    group_at[group_count++] = {rank, row, row, 1, size};
                    slot_at[slot] = group_count;
                    break;
                }
                Group& group = group_at[slot_at[slot] - 1];
                if (group.rank == rank) {
                    next_at[group.last_row] = row;
                    group.last_row = row;
                    ++group.row_count;
                    group.total_size = wrapping_add(group.total_size, size);
                    break;
                }
                slot = (slot + 1) & mask;
            }
        }
        groups.resize(group_count);
    }

    // Puts the best `depth` groups, best first, at the front of `best_groups`.
    std::size_t select_best(std::size_t depth) {
        best_groups.resize(groups.size());
        for (std::uint32_t i = 0; i < best_groups.size(); ++i) best_groups[i] = i;
        const auto better = [&](std::uint32_t a, std::uint32_t b) { return groups[a].rank > groups[b].rank; };
        const std::size_t count = std::min(depth, best_groups.size());
        const auto cut = best_groups.begin() + static_cast<std::ptrdiff_t>(count);
        if (count < best_groups.size()) std::nth_element(best_groups.begin(), cut, best_groups.end(), better);
        std::sort(best_groups.begin(), cut, better);
        return count;
    }

    // The level of one group: its rows' (exchange, size) pairs, largest size
    // first, equal sizes in visiting order; each exchange is copied once.
    void fill_level(const Group& group, AggregatedLevel& level) {
        level.price = rows[group.first_row]->price;
        level.total_size = group.total_size;
        pairs.clear();
        for (std::uint32_t row = group.first_row; row != kNoRow; row = next_row[row]) {
            pairs.push_back({rows[row]->size, row});
        }
        const auto larger = [](const Pair& a, const Pair& b) { return a.size > b.size; };
        if (pairs.size() <= kMaxInsertionSort) {
            for (std::size_t i = 1; i < pairs.size(); ++i) {
                const Pair moving = pairs[i];
                std::size_t j = i;
                for (; j > 0 && larger(moving, pairs[j - 1]); --j) pairs[j] = pairs[j - 1];
                pairs[j] = moving;
            }
        } else {
            std::stable_sort(pairs.begin(), pairs.end(), larger);
        }
        level.exchanges.reserve(pairs.size());
        for (const Pair& pair : pairs) level.exchanges.emplace_back(rows[pair.row]->exchange, pair.size);
    }
};

}  // namespace

std::vector<AggregatedLevel> L2Book::aggregate(const Rows& rows, std::size_t depth, SortOrder order) {
    return ladder(rows, depth, order).levels;
}

SideLadder L2Book::ladder(const Rows& rows, std::size_t depth, SortOrder order) {
    SideLadder ladder;
    if (rows.empty()) return ladder;

    // Every row's rank and the side's best price, in one pass.
    thread_local GroupingScratch scratch;
    ladder.best_price = scratch.collect(rows, order);
    if (depth == 0) return ladder;

    // Only rows that can reach the best `depth` levels are grouped.
    const std::uint64_t lowest_rank = scratch.lowest_wanted_rank(depth);
    scratch.group(lowest_rank, lowest_rank > 0 ? depth : rows.size());
    const std::size_t count = scratch.select_best(depth);

    // Build only the levels that are returned.
    ladder.levels.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch.fill_level(scratch.groups[scratch.best_groups[i]], ladder.levels[i]);
    return ladder;
}

std::optional<double> L2Book::best_bid() const {
    std::optional<double> best;
    bids_.for_each([&](std::int32_t, const BookEntry& entry) {
        if (!best || entry.price > *best) best = entry.price;
    });
    return best;
}

std::optional<double> L2Book::best_ask() const {
    std::optional<double> best;
    asks_.for_each([&](std::int32_t, const BookEntry& entry) {
        if (!best || entry.price < *best) best = entry.price;
    });
    return best;
}

}  // namespace tessival::core
