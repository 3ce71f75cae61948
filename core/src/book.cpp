#include "tessival/core/book.hpp"

#include <algorithm>
#include <array>
#include <cmath>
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

std::int64_t zone_width(std::int64_t key, std::uint32_t grouping) noexcept {
    constexpr std::int64_t kCentKeys = kPriceKeysPerUnit / 100;
    const std::int64_t tick = key >= kPriceKeysPerUnit ? kCentKeys : 1;
    return tick * static_cast<std::int64_t>(grouping == 0 ? 1 : grouping);
}

std::int64_t zone_key(std::int64_t key, std::uint32_t grouping, SortOrder order) noexcept {
    const std::int64_t width = zone_width(key, grouping);
    // Floor division, for negative keys too.
    std::int64_t below = key / width * width;
    if (below > key) below -= width;
    if (order == SortOrder::Descending || below == key) return below;
    // Rounded up; the top of the key range stays where it is.
    return below > std::numeric_limits<std::int64_t>::max() - width ? below : below + width;
}

L2Book::L2Book(std::string symbol) : symbol_(std::move(symbol)) {}

void L2Book::apply(const DepthUpdate& update) {
    store_or_erase(update);
    ++update_count_;
}

void L2Book::apply_all(std::span<const DepthUpdate> updates) {
    for (const DepthUpdate& update : updates) store_or_erase(update);
    update_count_ += updates.size();
}

void L2Book::store_or_erase(const DepthUpdate& update) {
    Rows& rows = update.side == DepthSide::Bid ? bids_ : asks_;
    if (update.operation != DepthOperation::Delete && update.size != 0) {
        rows.store(update.position, update.exchange, update.price, update.size);
    } else {
        rows.erase(update.position);
    }
}

namespace {

constexpr std::uint32_t kNoRow = 0xFFFF'FFFFu;

// Up to this depth the grouping pass tracks the best `depth` price keys seen
// so far in a sorted array and skips rows below them; a deeper ladder groups
// every row.
constexpr std::size_t kMaxTrackedDepth = 64;

// Exchange lists at most this long are sorted by insertion.
constexpr std::size_t kMaxInsertionSort = 32;

// The index of the first of `count` ranks, sorted best (largest) first, that
// is not above `rank`: a binary search whose steps depend only on `count`.
std::size_t first_not_above(const std::uint64_t* ranks, std::size_t count, std::uint64_t rank) noexcept {
    const std::uint64_t* base = ranks;
    std::size_t remaining = count;
    while (remaining > 1) {
        const std::size_t half = remaining / 2;
        base = base[half - 1] > rank ? base + half : base;
        remaining -= half;
    }
    const std::size_t last_step = remaining == 1 && *base > rank ? 1 : 0;
    return static_cast<std::size_t>(base - ranks) + last_step;
}

// A price key as a rank: the better level for `order` has the larger rank,
// and equal ranks mean equal keys.
std::uint64_t rank_of(std::int64_t key, SortOrder order) noexcept {
    const std::uint64_t biased = static_cast<std::uint64_t>(key) ^ (std::uint64_t{1} << 63);
    return order == SortOrder::Descending ? biased : ~biased;
}

// The best `depth` distinct ranks seen so far, best first. A rank below the
// last of them once `depth` are held can never reach the best `depth` levels:
// the last only rises as better ranks come.
class BestRanks {
public:
    explicit BestRanks(std::size_t depth)
        : depth_(depth),
          tracked_(depth > 0 && depth <= kMaxTrackedDepth),
          lowest_wanted_(depth == 0 ? std::numeric_limits<std::uint64_t>::max() : 0) {}

    // Rows whose rank is below this cannot make the ladder.
    [[nodiscard]] std::uint64_t lowest_wanted() const noexcept { return lowest_wanted_; }

    // Takes a rank not seen before at or above lowest_wanted().
    void add(std::uint64_t rank) noexcept {
        if (!tracked_) return;
        const std::size_t place = first_not_above(ranks_.data(), count_, rank);
        count_ = std::min(count_ + 1, depth_);
        std::copy_backward(ranks_.begin() + static_cast<std::ptrdiff_t>(place),
                           ranks_.begin() + static_cast<std::ptrdiff_t>(count_ - 1),
                           ranks_.begin() + static_cast<std::ptrdiff_t>(count_));
        ranks_[place] = rank;
        if (count_ == depth_) lowest_wanted_ = ranks_[depth_ - 1];
    }

private:
    std::size_t depth_;
    bool tracked_;
    std::uint64_t lowest_wanted_;
    std::size_t count_ = 0;
    std::array<std::uint64_t, kMaxTrackedDepth> ranks_{};
};

// zone_key() for one grouping, without a division for the prices of a
// ladder: the quotient by the zone's width from a multiplication by its
// inverse, off by at most one and then put right; keys beyond 2^50 (and
// negative ones) take zone_key() itself.
class ZoneRounder {
public:
    explicit ZoneRounder(std::uint32_t grouping) noexcept
        : grouping_(grouping),
          wide_(zone_width(kPriceKeysPerUnit, grouping)),
          narrow_(zone_width(0, grouping)),
          wide_inverse_(1.0 / static_cast<double>(wide_)),
          narrow_inverse_(1.0 / static_cast<double>(narrow_)) {}

    template <SortOrder Order>
    [[nodiscard]] std::int64_t round(std::int64_t key) const noexcept {
        if (key < 0 || key > kExactKeys) return zone_key(key, grouping_, Order);
        const bool wide = key >= kPriceKeysPerUnit;
        const std::int64_t width = wide ? wide_ : narrow_;
        const double inverse = wide ? wide_inverse_ : narrow_inverse_;
        std::int64_t below = static_cast<std::int64_t>(static_cast<double>(key) * inverse) * width;
        if (below > key) {
            below -= width;
        } else if (below + width <= key) {
            below += width;
        }
        if (Order == SortOrder::Descending || below == key) return below;
        return below + width;
    }

private:
    static constexpr std::int64_t kExactKeys = std::int64_t{1} << 50;
    std::uint32_t grouping_;
    std::int64_t wide_;
    std::int64_t narrow_;
    double wide_inverse_;
    double narrow_inverse_;
};

constexpr std::uint64_t kStampStep = std::uint64_t{1} << 32;
constexpr std::uint64_t kStampMask = ~(kStampStep - 1);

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

// An exchange name of at most seven bytes as one word: its bytes and its
// length, so two names are equal exactly when their words are; none for a
// longer name, whose word would be kLongName (no name of seven bytes or
// fewer gives it: their top byte is their length, at most 7).
constexpr std::uint64_t kLongName = ~std::uint64_t{0};

std::optional<std::uint64_t> name_word(const std::string& name) noexcept {
    if (name.size() > 7) return std::nullopt;
    std::uint64_t word = std::uint64_t{name.size()} << 56;
    for (std::size_t i = 0; i < name.size(); ++i) {
        word |= std::uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return word;
}

// Working memory of one aggregation, kept per thread so that a steady
// stream of snapshots allocates nothing here.
struct GroupingScratch {
    // The vectors only grow, so that a pass never has to construct or clear
    // elements; the counts say how much of them the last pass filled.
    std::vector<const BookEntry*> rows;  // the grouped rows, in visiting order
    std::vector<std::uint32_t> next_row;
    // Open addressing: a slot holds a stamp in its upper half and a group
    // index in its lower half, and is empty unless the stamp is this pass's;
    // a new pass takes a new stamp instead of clearing the slots.
    std::vector<std::uint64_t> slots;
    std::uint64_t last_stamp = 0;
    std::vector<Group> groups;
    std::uint32_t group_count = 0;
    std::vector<std::uint32_t> best_groups;  // group indexes, the best first
    std::vector<Pair> pairs;
    std::vector<std::uint64_t> pair_names;  // each pair's name_word(), kLongName for a longer name

    // A stamp no slot of the first `capacity` holds yet.
    std::uint64_t next_stamp(std::size_t capacity) {
        if (slots.size() < capacity) slots.resize(capacity, 0);
        last_stamp += kStampStep;
        if (last_stamp == 0) {  // wrapped: old stamps could come back
            std::fill(slots.begin(), slots.end(), 0);
            last_stamp = kStampStep;
        }
        return last_stamp;
    }

    // Groups the rows by price key in one pass in visiting order, leaving
    // out rows whose key can no longer be among the best `depth` (every
    // level among the best `depth` gets all its rows). Returns the best price
    // by `order` over all rows, with the same comparisons, in the same
    // visiting order, as best_bid() and best_ask().
    template <SortOrder Order>
    std::optional<double> group(const L2Book::Rows& side, std::size_t depth, std::uint32_t grouping = 1) {
        const std::size_t row_count = side.size();
        if (rows.size() < row_count) {
            rows.resize(row_count);
            next_row.resize(row_count);
            groups.resize(row_count);  // at most one group per row
        }
        std::size_t capacity = 16;
        while (capacity < row_count * 2) capacity *= 2;
        const std::uint64_t stamp = next_stamp(capacity);
        const std::size_t mask = capacity - 1;

        // Raw pointers: the vectors are sized above and do not move below.
        const BookEntry** const row_at = rows.data();
        std::uint32_t* const next_at = next_row.data();
        std::uint64_t* const slot_at = slots.data();
        Group* const group_at = groups.data();
        std::uint32_t grouped = 0;
        group_count = 0;
        BestRanks best_ranks(depth);
        const ZoneRounder zones(grouping);
        bool found = false;
        double best = 0.0;
        side.for_each([&](std::int32_t, const BookEntry& entry, std::int64_t key) {
            const double price = entry.price;
            if (!found || (Order == SortOrder::Descending ? price > best : price < best)) best = price;
            found = true;
            // A zone is never better than the prices in it: a row whose own
            // price cannot make the ladder is passed over before its zone is sought.
            const std::uint64_t own_rank = rank_of(key, Order);
            if (own_rank < best_ranks.lowest_wanted()) return;
            const std::uint64_t rank = grouping == 1 ? own_rank : rank_of(zones.round<Order>(key), Order);
            if (rank < best_ranks.lowest_wanted()) return;

            // Join the rank's group, or start one.
            const std::uint32_t row = grouped++;
            row_at[row] = &entry;
            next_at[row] = kNoRow;
            std::size_t slot = static_cast<std::size_t>((rank * 0x9E37'79B9'7F4A'7C15ull) >> 40) & mask;
            while ((slot_at[slot] & kStampMask) == stamp) {
                Group& group = group_at[static_cast<std::uint32_t>(slot_at[slot])];
                if (group.rank == rank) {
                    next_at[group.last_row] = row;
                    group.last_row = row;
                    ++group.row_count;
                    group.total_size = wrapping_add(group.total_size, entry.size);
                    return;
                }
                slot = (slot + 1) & mask;
            }
            slot_at[slot] = stamp | group_count;
            group_at[group_count++] = {rank, row, row, 1, entry.size};
            best_ranks.add(rank);
        });
        return found ? std::optional<double>(best) : std::nullopt;
    }

    // Puts the best `depth` groups, best first, at the front of `best_groups`.
    std::size_t select_best(std::size_t depth) {
        best_groups.resize(group_count);
        for (std::uint32_t i = 0; i < group_count; ++i) best_groups[i] = i;
        const auto better = [&](std::uint32_t a, std::uint32_t b) { return groups[a].rank > groups[b].rank; };
        const std::size_t count = std::min(depth, best_groups.size());
        const auto cut = best_groups.begin() + static_cast<std::ptrdiff_t>(count);
        if (count < best_groups.size()) std::nth_element(best_groups.begin(), cut, best_groups.end(), better);
        std::sort(best_groups.begin(), cut, better);
        return count;
    }

    // The level of one group: its rows' (exchange, size) pairs, largest size
    // first, equal sizes in visiting order, written over the level's earlier
    // pairs.
    // A zone's level: its price the zone's, each exchange's rows summed
    // into one pair (in the order the exchange first came), largest first.
    void fill_zone(const Group& group, SortOrder order, AggregatedLevel& level) {
        const std::uint64_t biased = order == SortOrder::Descending ? group.rank : ~group.rank;
        const auto key = static_cast<std::int64_t>(biased ^ (std::uint64_t{1} << 63));
        level.price = static_cast<double>(key) / static_cast<double>(kPriceKeysPerUnit);
        level.total_size = group.total_size;
        pairs.clear();
        pair_names.clear();
        for (std::uint32_t row = group.first_row; row != kNoRow; row = next_row[row]) {
            const std::string& exchange = rows[row]->exchange;
            // Names of up to eight bytes compare as one word; longer ones as text.
            const std::optional<std::uint64_t> word = name_word(exchange);
            std::size_t same = 0;
            for (; same < pairs.size(); ++same) {
                if (word ? pair_names[same] == *word : rows[pairs[same].row]->exchange == exchange) break;
            }
            if (same == pairs.size()) {
                pairs.push_back({rows[row]->size, row});
                pair_names.push_back(word.value_or(kLongName));
            } else {
                pairs[same].size = wrapping_add(pairs[same].size, rows[row]->size);
            }
        }
        write_pairs(level);
    }

    void fill_level(const Group& group, AggregatedLevel& level) {
        level.price = rows[group.first_row]->price;
        level.total_size = group.total_size;
        pairs.clear();
        for (std::uint32_t row = group.first_row; row != kNoRow; row = next_row[row]) {
            pairs.push_back({rows[row]->size, row});
        }
        write_pairs(level);
    }

    // Orders `pairs` largest size first, equal sizes as they came, and
    // writes them over the level's exchange list.
    void write_pairs(AggregatedLevel& level) {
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
        level.exchanges.resize(pairs.size());
        auto exchange = level.exchanges.begin();
        for (const Pair& pair : pairs) {
            exchange->first = rows[pair.row]->exchange;
            exchange->second = pair.size;
            ++exchange;
        }
    }
};

}  // namespace

std::vector<AggregatedLevel> L2Book::aggregate(const Rows& rows, std::size_t depth, SortOrder order) {
    return ladder(rows, depth, order).levels;
}

SideLadder L2Book::ladder(const Rows& rows, std::size_t depth, SortOrder order) {
    SideLadder ladder;
    ladder.best_price = fill_ladder(rows, depth, order, ladder.levels);
    return ladder;
}

std::optional<double> L2Book::fill_ladder(const Rows& rows, std::size_t depth, SortOrder order,
                                          std::vector<AggregatedLevel>& levels) {
    // Group the rows that can reach the best `depth` levels; note the best price.
    thread_local GroupingScratch scratch;
    const std::optional<double> best_price = order == SortOrder::Descending
                                                 ? scratch.group<SortOrder::Descending>(rows, depth)
                                                 : scratch.group<SortOrder::Ascending>(rows, depth);

    // Build only the best `depth` levels, over the ones already there.
    const std::size_t count = scratch.select_best(depth);
    levels.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch.fill_level(scratch.groups[scratch.best_groups[i]], levels[i]);
    return best_price;
}

std::optional<double> L2Book::fill_grouped_ladder(const Rows& rows, std::size_t depth, SortOrder order,
                                                  std::uint32_t grouping, std::vector<AggregatedLevel>& levels) {
    if (grouping <= 1) return fill_ladder(rows, depth, order, levels);
    thread_local GroupingScratch scratch;
    const std::optional<double> best_price = order == SortOrder::Descending
                                                 ? scratch.group<SortOrder::Descending>(rows, depth, grouping)
                                                 : scratch.group<SortOrder::Ascending>(rows, depth, grouping);
    const std::size_t count = scratch.select_best(depth);
    levels.resize(count);
    for (std::size_t i = 0; i < count; ++i) scratch.fill_zone(scratch.groups[scratch.best_groups[i]], order, levels[i]);
    return best_price;
}

std::optional<double> L2Book::best_bid() const {
    std::optional<double> best;
    bids_.for_each([&](std::int32_t, const BookEntry& entry, std::int64_t) {
        if (!best || entry.price > *best) best = entry.price;
    });
    return best;
}

std::optional<double> L2Book::best_ask() const {
    std::optional<double> best;
    asks_.for_each([&](std::int32_t, const BookEntry& entry, std::int64_t) {
        if (!best || entry.price < *best) best = entry.price;
    });
    return best;
}

}  // namespace tessival::core
