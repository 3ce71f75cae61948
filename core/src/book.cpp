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
    // Floor division, for negative keys too; the bottom of the key range
    // stays in the lowest zone that fits.
    std::int64_t below = key / width * width;
    if (below > key && below >= std::numeric_limits<std::int64_t>::min() + width) below -= width;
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
    std::optional<double> group(const L2Book::Rows& side, std::size_t depth) {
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
        bool found = false;
        double best = 0.0;
        side.for_each([&](std::int32_t, const BookEntry& entry, std::int64_t key) {
            const double price = entry.price;
            if (!found || (Order == SortOrder::Descending ? price > best : price < best)) best = price;
            found = true;
            const std::uint64_t rank = rank_of(key, Order);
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

// The best `depth` zones of a side, walked from its best price key down the
// ordered levels (BookRows::levels()): levels come in rank order, so a zone's
// levels come together and the walk stops at the first level past the last
// zone wanted. It touches only the rows of the zones it shows. Each zone's
// exchanges are summed into one pair each, largest first, equal sums in the
// order of their lowest positions (what visiting the zone's rows in position
// order would give). Working memory is kept per thread and only grows.
class ZoneWalk {
public:
    template <SortOrder Order>
    void fill(const BookRows& rows, std::size_t depth, std::uint32_t grouping, std::vector<AggregatedLevel>& levels) {
        const ZoneRounder zones(grouping);
        std::size_t count = 0;
        std::int64_t zone = 0;
        const auto take_level = [&](std::int64_t key, const PriceLevel& level) {
            const std::int64_t level_zone = zones.round<Order>(key);
            if (count == 0 || level_zone != zone) {
                if (count > 0) write_zone(zone, levels[count - 1]);
                if (count == depth) return false;
                if (count == levels.size()) levels.emplace_back();
                ++count;
                zone = level_zone;
                pairs_.clear();
                total_ = 0;
            }
            rows.for_each_in(level, [&](std::int32_t position, const BookEntry& entry) { add(position, entry); });
            return true;
        };
        const std::span<const std::int64_t> keys = rows.level_keys();
        const std::span<const PriceLevel> by_key = rows.levels();
        bool open = true;
        for (std::size_t i = 0; open && i < keys.size(); ++i) {
            const std::size_t at = Order == SortOrder::Descending ? keys.size() - 1 - i : i;
            open = take_level(keys[at], by_key[at]);
        }
        if (open && count > 0) write_zone(zone, levels[count - 1]);
        levels.resize(count);
    }

private:
    // One exchange's rows within the zone being walked.
    struct ExchangeSum {
        std::uint64_t name;  // name_word(), or kLongName
        const std::string* exchange;
        std::int64_t size;
        std::int32_t lowest_position;
    };

    void add(std::int32_t position, const BookEntry& entry) {
        total_ = wrapping_add(total_, entry.size);
        // Names of up to seven bytes compare as one word; longer ones as text.
        const std::optional<std::uint64_t> word = name_word(entry.exchange);
        for (ExchangeSum& sum : pairs_) {
            if (word ? sum.name == *word : sum.name == kLongName && *sum.exchange == entry.exchange) {
                sum.size = wrapping_add(sum.size, entry.size);
                sum.lowest_position = std::min(sum.lowest_position, position);
                return;
            }
        }
        pairs_.push_back({word.value_or(kLongName), &entry.exchange, entry.size, position});
    }

    void write_zone(std::int64_t zone, AggregatedLevel& level) {
        level.price = static_cast<double>(zone) / static_cast<double>(kPriceKeysPerUnit);
        level.total_size = total_;
        const auto before = [](const ExchangeSum& a, const ExchangeSum& b) {
            return a.size != b.size ? a.size > b.size : a.lowest_position < b.lowest_position;
        };
        if (pairs_.size() <= kMaxInsertionSort) {
            for (std::size_t i = 1; i < pairs_.size(); ++i) {
                const ExchangeSum moving = pairs_[i];
                std::size_t j = i;
                for (; j > 0 && before(moving, pairs_[j - 1]); --j) pairs_[j] = pairs_[j - 1];
                pairs_[j] = moving;
            }
        } else {
            std::sort(pairs_.begin(), pairs_.end(), before);
        }
        level.exchanges.resize(pairs_.size());
        auto exchange = level.exchanges.begin();
        for (const ExchangeSum& sum : pairs_) {
            exchange->first = *sum.exchange;
            exchange->second = sum.size;
            ++exchange;
        }
    }

    std::vector<ExchangeSum> pairs_;
    std::int64_t total_ = 0;
};

// The side's best price, as a visit of every row in position order finds it
// (the first of equal best prices, so -0 and 0 keep their order): the rows of
// the best price key alone, unless a NaN is held. NaN has key 0 and, once
// visited first, would stay the answer of that visit, so a book holding one
// answers from the visit itself.
template <SortOrder Order>
std::optional<double> best_price(const BookRows& rows) {
    const std::span<const std::int64_t> keys = rows.level_keys();
    const std::span<const PriceLevel> by_key = rows.levels();
    if (keys.empty()) return std::nullopt;
    bool nan_held = false;
    if (const auto zero = std::lower_bound(keys.begin(), keys.end(), 0); zero != keys.end() && *zero == 0) {
        rows.for_each_in(by_key[static_cast<std::size_t>(zero - keys.begin())],
                         [&](std::int32_t, const BookEntry& entry) { nan_held = nan_held || std::isnan(entry.price); });
    }
    const auto better = [](double a, double b) { return Order == SortOrder::Descending ? a > b : a < b; };
    double best = 0.0;
    std::int32_t best_position = 0;
    bool found = false;
    const auto consider = [&](std::int32_t position, const BookEntry& entry) {
        if (!found || better(entry.price, best) || (!better(best, entry.price) && position < best_position)) {
            best = entry.price;
            best_position = position;
        }
        found = true;
    };
    if (nan_held) {
        rows.for_each([&](std::int32_t position, const BookEntry& entry, std::int64_t) { consider(position, entry); });
    } else {
        rows.for_each_in(Order == SortOrder::Descending ? by_key.back() : by_key.front(), consider);
    }
    return best;
}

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
    thread_local ZoneWalk walk;
    if (order == SortOrder::Descending) {
        walk.fill<SortOrder::Descending>(rows, depth, grouping, levels);
        return best_price<SortOrder::Descending>(rows);
    }
    walk.fill<SortOrder::Ascending>(rows, depth, grouping, levels);
    return best_price<SortOrder::Ascending>(rows);
}

std::optional<double> L2Book::best_bid() const { return best_price<SortOrder::Descending>(bids_); }

std::optional<double> L2Book::best_ask() const { return best_price<SortOrder::Ascending>(asks_); }

}  // namespace tessival::core
