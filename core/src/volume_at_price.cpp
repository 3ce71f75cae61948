/*
 * Sorts prints into bought, sold or between by the best bid and ask in force when each arrived,
 * and keeps the sums per price key. Quotes and prints come in separately, so a print waits in a
 * queue until classify_through or classify_first settles it against the quotes noted so far.
 * Settled prints stay in time order beside the running totals, which lets old ones be subtracted
 * again and the totals of an earlier moment be rebuilt. fill_volumes then folds such totals into
 * the displayed levels.
 */
#include "tessival/core/volume_at_price.hpp"

#include <algorithm>
#include <limits>

namespace tessival::core {

namespace {

std::optional<std::int64_t> key_of(std::optional<double> price) {
    if (!price) return std::nullopt;
    return price_key(*price);
}

std::int64_t& share_of(PrintVolume& volume, PrintSide side) noexcept {
    switch (side) {
        case PrintSide::Bought:
            return volume.bought;
        case PrintSide::Sold:
            return volume.sold;
        case PrintSide::Between:
            break;
    }
    return volume.between;
}

void add_to(PrintVolume& to, const PrintVolume& more) noexcept {
    to.bought = wrapping_add(to.bought, more.bought);
    to.sold = wrapping_add(to.sold, more.sold);
    to.between = wrapping_add(to.between, more.between);
}

// The widest a zone of `grouping` ticks can be, in price keys (a cent's tick).
std::int64_t widest_zone(std::uint32_t grouping) noexcept { return zone_width(kPriceKeysPerUnit, grouping); }

// The limit is tested before the addition because signed overflow is undefined; a level near
// either end of the key range gets a clipped search range instead.
std::int64_t saturating_add(std::int64_t key, std::int64_t by) noexcept {
    constexpr auto kMost = std::numeric_limits<std::int64_t>::max();
    constexpr auto kLeast = std::numeric_limits<std::int64_t>::min();
    if (by > 0 && key > kMost - by) return kMost;
    if (by < 0 && key < kLeast - by) return kLeast;
    return key + by;
}

}  // namespace

void PrintVolume::add(PrintSide side, std::int64_t size) noexcept {
    std::int64_t& share = share_of(*this, side);
    share = wrapping_add(share, size);
}

void PrintVolume::remove(PrintSide side, std::int64_t size) noexcept {
    std::int64_t& share = share_of(*this, side);
    // The size is negated as an unsigned number, since the lowest int64 has no positive
    // counterpart. A removal thus undoes the matching add exactly, even where the sum had wrapped.
    share = wrapping_add(share, static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(size)));
}

void VolumeAtPrice::note_quote(SessionTime at, std::optional<double> best_bid, std::optional<double> best_ask) {
    Quote quote{at, key_of(best_bid), key_of(best_ask)};
    // An unchanged top is no news: the last change still holds from its own time.
    if (!quotes_.empty() && quotes_.back().bid == quote.bid && quotes_.back().ask == quote.ask) return;
    quotes_.push_back(quote);
    forget_unwanted_quotes();
}

void VolumeAtPrice::add_print(SessionTime at, double price, std::int64_t size) {
    // Prints come in arrival order; an earlier time counts as the latest.
    if (latest_print_ && at < *latest_print_) at = *latest_print_;
    latest_print_ = at;
    waiting_.push_back(Waiting{at, price_key(price), size});
}

void VolumeAtPrice::classify_through(SessionTime noted) {
    // Strictly earlier: a print stamped exactly `noted` keeps waiting, because another quote with
    // that same stamp may still come and would count for it.
    while (!waiting_.empty() && waiting_.front().at < noted) {
        classify(waiting_.front());
        waiting_.pop_front();
    }
    forget_unwanted_quotes();
}

void VolumeAtPrice::classify_first(std::size_t count) {
    for (; count > 0 && !waiting_.empty(); --count) {
        classify(waiting_.front());
        waiting_.pop_front();
    }
    forget_unwanted_quotes();
}

void VolumeAtPrice::forget_before(SessionTime start) {
    // add_print lets no time run backwards, so the oldest prints are at the front and the loop can
    // stop at the first one to keep.
    while (!classified_.empty() && classified_.front().at < start) {
        const ClassifiedPrint& print = classified_.front();
        const auto found = totals_.find(print.key);
        if (found != totals_.end()) {
            found->second.remove(print.side, print.size);
            if (found->second == PrintVolume{}) totals_.erase(found);
        }
        classified_.pop_front();
    }
}

VolumeTotals VolumeAtPrice::totals_at(SessionTime at) const {
    VolumeTotals totals;
    for (const ClassifiedPrint& print : classified_) {
        if (print.at > at) break;
        totals[print.key].add(print.side, print.size);
    }
    return totals;
}

// With bid 10.00 and ask 10.02, a print at 10.02 or higher is bought, at 10.00 or lower sold, and
// at 10.01 between. The ask is tested first, so when both are equal a print at that price counts
// as bought.
PrintSide VolumeAtPrice::side_of(const Waiting& print) const {
    // The last top noted at or before the print's arrival.
    const auto after = std::partition_point(quotes_.begin(), quotes_.end(),
                                            [&print](const Quote& quote) { return quote.at <= print.at; });
    if (after == quotes_.begin()) {
        // None: no book to stand against, unless older changes were let go.
        if (!quotes_capped_ || quotes_.empty()) return PrintSide::Between;
    }
    const Quote& quote = after == quotes_.begin() ? quotes_.front() : *(after - 1);
    if (quote.ask && print.key >= *quote.ask) return PrintSide::Bought;
    if (quote.bid && print.key <= *quote.bid) return PrintSide::Sold;
    return PrintSide::Between;
}

void VolumeAtPrice::classify(const Waiting& print) {
    const PrintSide side = side_of(print);
    totals_[print.key].add(side, print.size);
    classified_.push_back(ClassifiedPrint{print.at, print.key, print.size, side});
    ++classified_count_;
}

// Keeps the last change at or before the oldest print that may still come
// (the first waiting, else the latest print: later ones arrive no earlier)
// and every change after it, at most kQuoteHistory.
void VolumeAtPrice::forget_unwanted_quotes() {
    std::optional<SessionTime> oldest_wanted;
    if (!waiting_.empty()) {
        oldest_wanted = waiting_.front().at;
    } else {
        oldest_wanted = latest_print_;
    }
    // Once the second quote is old enough for the oldest wanted print, the first can no longer be
    // the last one before it. Before the first print nothing is wanted yet, and only the cap below
    // trims.
    if (oldest_wanted) {
        while (quotes_.size() > 1 && quotes_[1].at <= *oldest_wanted) quotes_.pop_front();
    }
    while (quotes_.size() > kQuoteHistory) {
        quotes_.pop_front();
        quotes_capped_ = true;
    }
}

void fill_volumes(const VolumeTotals& totals, std::span<const AggregatedLevel> levels, std::uint32_t grouping,
                  SortOrder order, std::vector<PriceVolume>& out) {
    if (totals.empty()) return;
    const std::int64_t reach = widest_zone(grouping);
    for (const AggregatedLevel& level : levels) {
        const std::int64_t zone = price_key(level.price);
        PrintVolume volume;
        if (grouping <= 1) {
            const auto found = totals.find(zone);
            if (found != totals.end()) volume = found->second;
        } else {
            // Every key whose zone on this side is the level's.
            const auto first = totals.lower_bound(saturating_add(zone, -reach));
            // The range reaches a full zone to both sides, since the rounding direction depends on
            // `order`; zone_key then picks the keys that belong.
            const std::int64_t last = saturating_add(zone, reach);
            for (auto at = first; at != totals.end() && at->first <= last; ++at) {
                if (zone_key(at->first, grouping, order) == zone) add_to(volume, at->second);
            }
        }
        // Levels without volume are left out and `out` is appended to, so its entries do not line
        // up with `levels` by index.
        if (volume != PrintVolume{}) out.push_back(PriceVolume{level.price, volume});
    }
}

}  // namespace tessival::core
