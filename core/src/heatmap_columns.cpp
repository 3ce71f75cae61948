/*
 * Turns a stream of depth updates into heatmap columns, one per time bucket, each holding the
 * largest total size seen at each price row. A run of records goes through begin_run, before_apply
 * for each record and end_run. Running totals change with each record, but the open bucket sees
 * them only at the end of the run. A closed bucket is packed into 16-bit codes, kept in the finest
 * tier and folded upwards into wider tiers, whose lengths are bounded. Reading starts at a coarse
 * tier and lets finer ones supply what came later.
 */
#include "tessival/core/heatmap_columns.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

namespace tessival::core {

namespace {

// Codes per unit of log1p(size): the largest size a book can hold still fits 16 bits.
constexpr double kCodesPerLog = 1500.0;

// The row of a price key: rounded down to its tick (a cent from 1.00 up),
// by constant divisors on the hot path.
std::int64_t row_of(std::int64_t key) noexcept {
    // At or above one unit a row is a hundredth of a unit, so the remainder is simply cut off.
    // Below that the tick comes from zone_key.
    constexpr std::int64_t kCent = kPriceKeysPerUnit / 100;
    if (key >= kPriceKeysPerUnit) return key - key % kCent;
    return zone_key(key, 1, SortOrder::Descending);
}

// Floor division, for negative numerators too.
std::int64_t floor_div(std::int64_t a, std::int64_t b) noexcept {
    // C++ division rounds towards zero, so an inexact quotient of operands with unlike signs is
    // one too high. For -15 and 10, q is -1 and becomes -2.
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Floors negative times too: with a width of 100, the time -1 belongs to the bucket at -100, not
// to the one at 0.
SessionTime bucket_of(SessionTime at, SessionTime width) noexcept { return floor_div(at, width) * width; }

std::int64_t key_or_none(std::optional<double> price) noexcept { return price ? price_key(*price) : kNoQuote; }

// The middle of the spread, or the one side there is.
std::optional<std::int64_t> middle_of(std::int64_t bid, std::int64_t ask) noexcept {
    // Half the difference is added to the bid rather than halving a sum, which could overflow for
    // large keys. The result may lie between two rows.
    if (bid != kNoQuote && ask != kNoQuote) return bid + (ask - bid) / 2;
    if (bid != kNoQuote) return bid;
    if (ask != kNoQuote) return ask;
    return std::nullopt;
}

// Drops the empty rows at both ends.
void trim(HeatmapColumn& column) {
    auto& codes = column.codes;
    const auto first = std::find_if(codes.begin(), codes.end(), [](std::uint16_t c) { return c != 0; });
    // A column with no sizes keeps its low and step but has no codes, which merge takes as having
    // no grid of its own.
    if (first == codes.end()) {
        codes.clear();
        return;
    }
    // The reverse search's base() is one past the last filled row. Codes 0, 0, 5, 0, 7, 0 with low
    // 100 and step 10 become 5, 0, 7 with low 120.
    const auto last = std::find_if(codes.rbegin(), codes.rend(), [](std::uint16_t c) { return c != 0; }).base();
    column.low += static_cast<std::int64_t>(first - codes.begin()) * column.step;
    codes = std::vector<std::uint16_t>(first, last);
}

// Keeps at most kHeatmapWindowRows rows, those around the column's middle.
void cut_to_window(HeatmapColumn& column) {
    auto& codes = column.codes;
    if (codes.size() <= kHeatmapWindowRows) return;
    const auto middle = middle_of(column.bid, column.ask);
    // The middle may lie outside the stored rows, so centre can be negative or past the end; the
    // clamp below brings the window back inside.
    const std::int64_t centre =
        middle ? floor_div(*middle - column.low, column.step) : static_cast<std::int64_t>(codes.size() / 2);
    const auto half = static_cast<std::int64_t>(kHeatmapWindowRows / 2);
    const std::int64_t most = static_cast<std::int64_t>(codes.size() - kHeatmapWindowRows);
    const std::int64_t first = std::clamp<std::int64_t>(centre - half, 0, most);
    codes = std::vector<std::uint16_t>(codes.begin() + first,
                                       codes.begin() + first + static_cast<std::int64_t>(kHeatmapWindowRows));
    // low must move with the cut, or each remaining code would stand for a lower price. The cut
    // can leave empty rows at its ends, hence another trim.
    column.low += first * column.step;
    trim(column);
}

// `from`'s rows into `into` (each row its largest), the top `from`'s.
void merge(HeatmapColumn& into, const HeatmapColumn& from) {
    into.bid = from.bid;
    into.ask = from.ask;
    if (from.codes.empty()) return;
    // With nothing stored yet, the target takes over the source's grid. Otherwise its own step
    // stays and source rows are mapped onto it.
    if (into.codes.empty()) {
        into.low = from.low;
        into.step = from.step;
        into.codes = from.codes;
        return;
    }
    for (std::size_t i = 0; i < from.codes.size(); ++i) {
        if (from.codes[i] == 0) continue;
        const std::int64_t key = from.low + static_cast<std::int64_t>(i) * from.step;
        std::int64_t index = floor_div(key - into.low, into.step);
        // Rows below the grid are added at the front. With low 100 and step 10, key 85 gives index
        // -2: two rows go in, low becomes 80 and the key lands in row 0.
        if (index < 0) {
            into.codes.insert(into.codes.begin(), static_cast<std::size_t>(-index), 0);
            into.low += index * into.step;
            index = 0;
        }
        if (static_cast<std::size_t>(index) >= into.codes.size())
            into.codes.resize(static_cast<std::size_t>(index) + 1);
        std::uint16_t& cell = into.codes[static_cast<std::size_t>(index)];
        cell = std::max(cell, from.codes[i]);
    }
}

}  // namespace

std::uint16_t heatmap_size_code(std::int64_t size) noexcept {
    if (size < 1) return 0;
    // Code 0 is kept for an empty row, hence the added 1. Size 1 gives log1p 0.6931, times 1500 is
    // 1040 rounded, so its code is 1041. The logarithm keeps the relative error about even for
    // large sizes.
    const double code = 1.0 + std::round(std::log1p(static_cast<double>(size)) * kCodesPerLog);
    return static_cast<std::uint16_t>(std::min(code, 65535.0));
}

std::int64_t heatmap_code_size(std::uint16_t code) noexcept {
    if (code == 0) return 0;
    // Undoes the code up to rounding: 1041 gives expm1(1040 / 1500), about 1.0004, so size 1 comes
    // back exactly. Large sizes come back only approximately.
    const double size = std::round(std::expm1(static_cast<double>(code - 1) / kCodesPerLog));
    // The highest codes decode to more than a 64-bit integer holds, and casting such a double is
    // undefined, so the value is capped first.
    constexpr double kMost = 9.2e18;
    return static_cast<std::int64_t>(std::min(size, kMost));
}

namespace {

std::uint8_t byte_of(std::int64_t size, double log_scale) noexcept {
    if (size < 1) return 0;
    // Sizes at or above the scale reach 255, and a positive size never falls to 0, which means
    // empty. With a scale of 1000, size 1 gives 0.6931 / 6.9088 * 255, so 26.
    const double byte = std::round(std::log1p(static_cast<double>(size)) / log_scale * 255.0);
    return static_cast<std::uint8_t>(std::clamp(byte, 1.0, 255.0));
}

}  // namespace

std::uint8_t heatmap_byte(std::int64_t size, std::int64_t scale) noexcept {
    // A scale below 1 has no positive logarithm to divide by.
    if (scale < 1) return 0;
    return byte_of(size, std::log1p(static_cast<double>(scale)));
}

void append_heatmap_bytes(std::span<const std::int64_t> sizes, std::int64_t scale, std::vector<std::uint8_t>& out) {
    // Still appends one byte per size, so the output keeps its row layout when there is no scale.
    if (scale < 1) {
        out.insert(out.end(), sizes.size(), 0);
        return;
    }
    // Taken once for the whole span; the bytes equal those of heatmap_byte called for each size.
    const double log_scale = std::log1p(static_cast<double>(scale));
    for (const std::int64_t size : sizes) out.push_back(byte_of(size, log_scale));
}

std::size_t HeatmapColumn::memory_bytes() const noexcept {
    // Counts capacity, not size, so a column should be shrunk before it is kept. keep adds this
    // figure and later subtracts it, so a kept column's codes must not be reallocated in between.
    return sizeof(HeatmapColumn) + codes.capacity() * sizeof(std::uint16_t);
}

void HeatmapColumns::begin_run(SessionTime at) {
    // Closes the buckets that have run out while totals and top are still those from before this
    // run.
    advance(at);
    touched_.clear();
}

// Must run before the book applies the record, since the size being replaced is read from the
// book's present entry at that position. The old size leaves its row and the new one joins its
// own, which may be a different row.
void HeatmapColumns::before_apply(const DepthUpdate& record, const L2Book& book) {
    const BookRows& side = record.side == DepthSide::Bid ? book.bids() : book.asks();
    if (const BookEntry* old = side.find(record.position); old != nullptr) {
        const std::int64_t row = row_of(price_key(old->price));
        // Negated as unsigned, because negating the smallest 64-bit value as signed would
        // overflow.
        add_total(row, static_cast<std::int64_t>(0 - static_cast<std::uint64_t>(old->size)));
        touched_.push_back(row);
    }
    if (record.operation != DepthOperation::Delete && record.size != 0) {
        const std::int64_t row = row_of(price_key(record.price));
        add_total(row, record.size);
        touched_.push_back(row);
    }
}

void HeatmapColumns::end_run(std::optional<double> best_bid, std::optional<double> best_ask) {
    bid_ = key_or_none(best_bid);
    ask_ = key_or_none(best_ask);
    // A bucket that opened on an empty book takes its window from the first top it sees.
    if (!window_centred_ && middle_of(bid_, ask_)) {
        // centre_window fills the cells from all totals, this run's included, so the touched rows
        // need no pass of their own. begin_run clears the list later.
        centre_window();
        return;
    }
    // Only the state after the whole run counts, so a size that was removed and put back within it
    // leaves no false peak. A row listed twice does no harm, as taking the maximum again changes
    // nothing.
    for (const std::int64_t row : touched_) {
        const std::int64_t index = floor_div(row - window_low_, window_step_);
        if (index < 0 || index >= static_cast<std::int64_t>(largest_.size())) continue;
        const auto found = totals_.find(row);
        if (found == totals_.end()) continue;
        std::int64_t& cell = largest_[static_cast<std::size_t>(index)];
        cell = std::max(cell, found->second);
    }
    touched_.clear();
}

void HeatmapColumns::advance(SessionTime now) {
    // Time never runs backwards here: a late timestamp counts as the latest one seen.
    now = std::max(now, latest_);
    latest_ = now;
    if (!bucket_open_) {
        open_bucket(bucket_of(now, kHeatmapFinest));
        return;
    }
    // Every elapsed bucket is closed in turn, so quiet ones get a column from the standing totals.
    // With a width of 100 and a bucket open at 0, time 350 closes 0, 100 and 200 and leaves 300
    // open.
    while (now >= bucket_start_ + kHeatmapFinest) {
        close_bucket();
        SessionTime next = bucket_start_ + kHeatmapFinest;
        // Buckets the link is down for all through would be left out: skipped at once.
        if (link_down_) next = std::max(next, bucket_of(now, kHeatmapFinest));
        open_bucket(next);
    }
}

void HeatmapColumns::set_link_down(bool down, SessionTime at) {
    // Earlier buckets must close under the old link state, so time moves on before the flag
    // changes.
    advance(at);
    // The bucket it changes in had the link down for part of it.
    if (down != link_down_) spoiled_ = true;
    link_down_ = down;
}

void HeatmapColumns::open_bucket(SessionTime start) {
    bucket_open_ = true;
    bucket_start_ = start;
    // A bucket that starts with the link down stays spoiled to its end, even if the link returns.
    spoiled_ = link_down_;
    centre_window();
}

void HeatmapColumns::centre_window() {
    const auto middle = middle_of(bid_, ask_);
    // Without a top, the previous window position stays and the flag lets end_run centre it later.
    window_centred_ = middle.has_value();
    if (middle) {
        window_step_ = zone_width(*middle, 1);
        // Half of the window's rows lie below the row of the middle price. Position and step then
        // stay fixed for the bucket unless it began without a top.
        window_low_ = row_of(*middle) - static_cast<std::int64_t>(kHeatmapWindowRows / 2) * window_step_;
    }
    largest_.assign(kHeatmapWindowRows, 0);
    // Rows that emptied are let go here, once a bucket, not as each record empties them.
    std::erase_if(totals_, [](const auto& entry) { return entry.second == 0; });
    // Sizes standing since earlier buckets count from the start, even if no record touches them.
    // Totals that share a cell give their largest, not their sum.
    for (const auto& [row, size] : totals_) {
        const std::int64_t index = floor_div(row - window_low_, window_step_);
        if (index < 0 || index >= static_cast<std::int64_t>(kHeatmapWindowRows)) continue;
        std::int64_t& cell = largest_[static_cast<std::size_t>(index)];
        cell = std::max(cell, size);
    }
}

void HeatmapColumns::close_bucket() {
    // Counts spoiled buckets too, so the serials of kept columns can have gaps.
    ++finest_closed_;
    if (spoiled_) return;
    HeatmapColumn column;
    column.start = bucket_start_;
    column.bid = bid_;
    column.ask = ask_;
    column.low = window_low_;
    column.step = window_step_;
    column.codes.resize(largest_.size());
    std::transform(largest_.begin(), largest_.end(), column.codes.begin(), heatmap_size_code);
    trim(column);
    column.codes.shrink_to_fit();
    // Serials run parallel to the finest tier's columns. This one goes in before keep, which may
    // drop the oldest of both together.
    finest_serials_.push_back(finest_closed_);
    keep(0, std::move(column));
}

void HeatmapColumns::keep(std::size_t index, HeatmapColumn column) {
    // The column is folded into the next tier before it is moved away below. fold_into may call
    // keep for that tier, so one finest column can ripple up until the last tier ends it.
    if (index + 1 < tiers_.size()) fold_into(index + 1, column);
    Tier& tier = tiers_[index];
    bytes_ += column.memory_bytes();
    tier.columns.push_back(std::move(column));
    while (tier.columns.size() > kHeatmapTiers[index].kept) {
        bytes_ -= tier.columns.front().memory_bytes();
        tier.columns.pop_front();
        ++tier.dropped;
        if (index == 0) finest_serials_.pop_front();
    }
}

void HeatmapColumns::fold_into(std::size_t index, const HeatmapColumn& column) {
    Tier& tier = tiers_[index];
    const SessionTime start = bucket_of(column.start, kHeatmapTiers[index].width);
    // A wider column closes only when a column from another bucket arrives, so this tier lags
    // behind the finer one. Until then it is not among the tier's columns and not counted in
    // bytes_.
    if (tier.open && tier.open->start != start) {
        HeatmapColumn done = std::move(*tier.open);
        tier.open.reset();
        // Merging can stretch a column far beyond the window as prices drift. It is cut once here,
        // around the last top.
        cut_to_window(done);
        done.codes.shrink_to_fit();
        keep(index, std::move(done));
    }
    if (!tier.open) {
        tier.open = HeatmapColumn{start, column.bid, column.ask, column.low, column.step, column.codes};
        return;
    }
    merge(*tier.open, column);
}

void HeatmapColumns::add_total(std::int64_t row, std::int64_t size) {
    // A missing row starts at zero. A row that returns to zero stays in the map until
    // centre_window erases it.
    std::int64_t& total = totals_[row];
    total = wrapping_add(total, size);
}

std::vector<const HeatmapColumn*> HeatmapColumns::finest_since(std::uint64_t seen) const {
    std::vector<const HeatmapColumn*> out;
    const auto& columns = tiers_[0].columns;
    // Serials rise, so a binary search finds the first one after seen. With serials 4, 5, 7 and
    // seen 5, only the column at index 2 is returned. The pointers lead into the tier's own
    // storage and must not outlive their columns there.
    const auto first = std::upper_bound(finest_serials_.begin(), finest_serials_.end(), seen);
    for (auto at = first; at != finest_serials_.end(); ++at) {
        out.push_back(&columns[static_cast<std::size_t>(at - finest_serials_.begin())]);
    }
    return out;
}

std::size_t HeatmapColumns::tier_for(const HeatmapQuery& query) const {
    std::optional<std::size_t> coarsest;
    for (std::size_t index = tiers_.size(); index-- > 0;) {
        // Only a tier whose width divides the asked width fits evenly: for width 60, tier width 20
        // fits and 25 does not.
        if (query.width % kHeatmapTiers[index].width != 0) continue;
        if (!coarsest) coarsest = index;
        const Tier& tier = tiers_[index];
        // A tier that has dropped nothing holds all it was ever given; otherwise its oldest column
        // must start no later than the query. If no tier reaches back, the coarsest fitting one is
        // used.
        const bool reaches = tier.dropped == 0 || (!tier.columns.empty() && tier.columns.front().start <= query.from);
        if (reaches) return index;
    }
    return coarsest.value_or(0);
}

std::vector<HeatmapCells> HeatmapColumns::read(const HeatmapQuery& query) const {
    std::vector<HeatmapCells> out;
    // The visitor's cells are reused for the next column, so each is copied here.
    read(query, [&](const HeatmapCells& cells) { out.push_back(cells); });
    return out;
}

void HeatmapColumns::read(const HeatmapQuery& query, const std::function<void(const HeatmapCells&)>& visit) const {
    if (query.rows == 0 || query.width <= 0 || query.from >= query.to) return;
    const std::uint32_t grouping = std::max<std::uint32_t>(query.grouping, 1);
    // One step, taken at the query's low price, is used for all rows.
    const std::int64_t step = zone_width(query.low, grouping);
    const auto rows = static_cast<std::int64_t>(query.rows);
    std::vector<std::int64_t> zones(grouping > 1 ? query.rows : 0, 0);
    std::vector<std::int64_t> zones_touched;
    // The column being filled, handed on when the next one begins.
    HeatmapCells cells{0, kNoQuote, kNoQuote, std::vector<std::int64_t>(query.rows, 0)};
    bool filling = false;
    // The coarsest tier first, then each finer one for what came after it.
    SessionTime covered = query.from;
    // Columns not yet closed in a coarse tier are picked up from finer ones. The column being
    // filled carries over between tiers, so one output column may draw on several.
    for (std::size_t index = tier_for(query) + 1; index-- > 0;) {
        const auto& columns = tiers_[index].columns;
        const auto first = std::lower_bound(columns.begin(), columns.end(), covered,
                                            [](const HeatmapColumn& c, SessionTime at) { return c.start < at; });
        for (auto at = first; at != columns.end() && at->start < query.to; ++at) {
            const HeatmapColumn& stored = *at;
            const SessionTime start = bucket_of(stored.start, query.width);
            if (!filling || cells.start != start) {
                if (filling) visit(cells);
                filling = true;
                cells.start = start;
                std::fill(cells.sizes.begin(), cells.sizes.end(), 0);
            }
            // The last stored column to fall into the output column decides its top.
            cells.bid = stored.bid;
            cells.ask = stored.ask;
            for (std::size_t i = 0; i < stored.codes.size(); ++i) {
                if (stored.codes[i] == 0) continue;
                const std::int64_t key = stored.low + static_cast<std::int64_t>(i) * stored.step;
                if (grouping == 1) {
                    const std::int64_t row = floor_div(key - query.low, step);
                    if (row < 0 || row >= rows) continue;
                    std::int64_t& cell = cells.sizes[static_cast<std::size_t>(row)];
                    cell = std::max(cell, heatmap_code_size(stored.codes[i]));
                    continue;
                }
                const std::int64_t size = heatmap_code_size(stored.codes[i]);
                // A bid's price goes to its zone rounded down, an ask's rounded up.
                const bool ask_side =
                    stored.ask != kNoQuote && key >= stored.ask && (stored.bid == kNoQuote || key > stored.bid);
                const std::int64_t zone =
                    zone_key(key, grouping, ask_side ? SortOrder::Ascending : SortOrder::Descending);
                const std::int64_t row = floor_div(zone - query.low, step);
                if (row < 0 || row >= rows) continue;
                // Zero marks a zone this stored column has not reached yet, so only the zones used
                // are listed and reset.
                if (zones[static_cast<std::size_t>(row)] == 0) zones_touched.push_back(row);
                zones[static_cast<std::size_t>(row)] = wrapping_add(zones[static_cast<std::size_t>(row)], size);
            }
            for (const std::int64_t row : zones_touched) {
                std::int64_t& cell = cells.sizes[static_cast<std::size_t>(row)];
                // Sizes in a zone add up within one stored column, while the largest sum wins
                // across columns. Rows of 30 and 20 give 50; a later column with 40 leaves 50.
                cell = std::max(cell, zones[static_cast<std::size_t>(row)]);
                zones[static_cast<std::size_t>(row)] = 0;
            }
            zones_touched.clear();
            // Finer tiers start where this column ends, so no span is read twice.
            covered = stored.start + kHeatmapTiers[index].width;
        }
    }
    if (filling) visit(cells);
}

}  // namespace tessival::core
