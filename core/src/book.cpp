#include "tessival/core/book.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tessival::core {

std::int64_t price_key(double price) noexcept {
    constexpr double kTicksPerUnit = 10'000.0;
    constexpr double kTwoTo63 = 9223372036854775808.0;
    const double scaled = std::round(price * kTicksPerUnit);  // halves away from zero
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

struct KeyedRow {
    std::int64_t key;
    const BookEntry* entry;
};

}  // namespace

std::vector<AggregatedLevel> L2Book::aggregate(const Rows& rows, std::size_t depth, SortOrder order) {
    std::vector<AggregatedLevel> levels;
    if (depth == 0 || rows.empty()) return levels;

    // Key every row, then order the rows by key: rows of one level become
    // neighbours and the levels come out best price first.
    std::vector<KeyedRow> keyed;
    keyed.reserve(rows.size());
    for (const auto& [position, entry] : rows) keyed.push_back({price_key(entry.price), &entry});
    if (order == SortOrder::Descending) {
        std::stable_sort(keyed.begin(), keyed.end(), [](const KeyedRow& a, const KeyedRow& b) { return a.key > b.key; });
    } else {
        std::stable_sort(keyed.begin(), keyed.end(), [](const KeyedRow& a, const KeyedRow& b) { return a.key < b.key; });
    }

    // Walk the groups until `depth` levels are built; later rows are never touched.
    levels.reserve(std::min(depth, keyed.size()));
    for (std::size_t first = 0; first < keyed.size() && levels.size() < depth;) {
        std::size_t last = first + 1;
        while (last < keyed.size() && keyed[last].key == keyed[first].key) ++last;

        AggregatedLevel& level = levels.emplace_back();
        level.price = keyed[first].entry->price;
        level.exchanges.reserve(last - first);
        for (std::size_t i = first; i < last; ++i) {
            const BookEntry& entry = *keyed[i].entry;
            level.total_size = wrapping_add(level.total_size, entry.size);
            level.exchanges.emplace_back(entry.exchange, entry.size);
        }
        std::stable_sort(level.exchanges.begin(), level.exchanges.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        first = last;
    }
    return levels;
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
