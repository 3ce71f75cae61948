// The heatmap's columns: the kept session's book folded into time buckets as
// its depth records are kept, so that any stretch of the session can be
// drawn by reading columns, never by replaying records.
//
// A column is one bucket of time (100 ms at the finest): for each price row
// (one tick; the row of a price is its price rounded down to the tick), the
// largest size resting there at any moment within the bucket, bids and asks
// together, and the best bid and ask at the bucket's end. A moment is the
// book after a whole run of records that arrived together, so a row that
// changes twice inside one run (a delete and an insert) never shows the two
// sizes added. The owner calls begin_run() with the run's arrival, then
// before_apply() for each record against the book it is about to change,
// then end_run() with the top the run left; advance() closes the buckets
// that time has passed when no record comes.
//
// The rows kept are a window of kHeatmapWindowRows ticks around the middle
// of the spread as it stood when the bucket opened (the middle rounded down
// to a tick, half the rows below it, half above); a size outside it is not
// kept for that bucket. The sizes behind the rows are kept for the whole
// book (one total per tick row holding anything, both sides), updated by
// each record, so a bucket opens with every size already resting.
//
// Coarser columns are built from finer ones (the largest of each row, the
// last top of book): kHeatmapTiers lists their widths and how many of each
// are kept, the oldest let go first. A bucket in which the relay link was
// down at any moment is left out: a gap. A range is read from the coarsest
// tier whose width divides the width asked for and which reaches back to its
// start (else the coarsest that divides it), each stored column falling in
// the asked column whose span holds its start.
//
// Zones are made when a range is read: a zone's cell is the sum of its
// prices' cells, a price at or below the column's best bid going to its zone
// rounded down, one above to its zone rounded up, as the ladder groups the
// two sides. Each price's largest size within the bucket is added, so a
// zone's cell is at least its largest total and equals it when its prices
// peak together (one order resting, or sizes that do not change).
//
// Costs and bounds: a record is one hash update or two (a row that empties
// keeps its entry until the next bucket opens, so a size coming and going
// allocates nothing); a run end one array update per row it touched; a
// bucket's opening one pass over the tick rows held. A stored size is a 16-bit code (heatmap_size_code: a log
// scale, 1/1500 relative), so a column takes 56 bytes and 2 per row between
// its lowest and highest non-empty row: at most 1,080 bytes for its 512 rows
// (a coarser column keeps the 512 around its last middle when the price
// moved further across its buckets). The tiers keep at most 9,000 + 28,800 +
// 8,640 + 1,440 columns: about 52 MB if every row of every column held a
// size, a few MB for a whole trading day of an ordinary book (a few dozen
// rows a side: 150 to 250 bytes a column). No locking of its own:
// the owner serialises access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/kept_segment.hpp"

namespace tessival::core {

inline constexpr SessionTime kHeatmapFinest = 100LL * 1'000'000;  // 100 ms
// Rows of a bucket's window around the middle of the spread.
inline constexpr std::size_t kHeatmapWindowRows = 512;

struct HeatmapTier {
    SessionTime width = 0;
    std::size_t kept = 0;  // columns kept, the oldest let go first
};
inline constexpr std::array<HeatmapTier, 4> kHeatmapTiers{{
    {kHeatmapFinest, 9'000},        // 15 minutes
    {10 * kHeatmapFinest, 28'800},  // 8 hours
    {100 * kHeatmapFinest, 8'640},  // 24 hours
    {600 * kHeatmapFinest, 1'440},  // 24 hours
}};

// No best bid or ask.
inline constexpr std::int64_t kNoQuote = std::numeric_limits<std::int64_t>::min();

// A size as 16 bits: 0 for nothing (or a size below 1), else a log code; the
// order of sizes is kept, so the largest of two codes is the code of the
// largest size. heatmap_code_size() gives the size a code stands for.
[[nodiscard]] std::uint16_t heatmap_size_code(std::int64_t size) noexcept;
[[nodiscard]] std::int64_t heatmap_code_size(std::uint16_t code) noexcept;

// A size as one byte against `scale` (the size 255 stands for): 0 for
// nothing, else 1..255 on a log scale, b standing for
// expm1(b / 255 * log1p(scale)).
[[nodiscard]] std::uint8_t heatmap_byte(std::int64_t size, std::int64_t scale) noexcept;
// heatmap_byte() of each of `sizes`, onto the end of `out` (the scale's log taken once).
void append_heatmap_bytes(std::span<const std::int64_t> sizes, std::int64_t scale, std::vector<std::uint8_t>& out);

struct HeatmapColumn {
    SessionTime start = 0;        // the bucket's start, a multiple of its width
    std::int64_t bid = kNoQuote;  // price keys of the top at the bucket's end
    std::int64_t ask = kNoQuote;
    std::int64_t low = 0;   // the price key of codes[0]'s row
    std::int64_t step = 0;  // price keys from one row to the next (the tick)
    std::vector<std::uint16_t> codes;

    [[nodiscard]] std::size_t memory_bytes() const noexcept;
    friend bool operator==(const HeatmapColumn&, const HeatmapColumn&) = default;
};

// A column as read for a range: one size per row of the range, upwards.
struct HeatmapCells {
    SessionTime start = 0;
    std::int64_t bid = kNoQuote;
    std::int64_t ask = kNoQuote;
    std::vector<std::int64_t> sizes;
};

// What a range asks for: the columns of [from, to) `width` wide (a multiple
// of kHeatmapFinest), `rows` rows from the price key `low`, in zones of
// `grouping` ticks (the rows then step by the zone's width).
struct HeatmapQuery {
    SessionTime from = 0;
    SessionTime to = 0;
    SessionTime width = kHeatmapFinest;
    std::int64_t low = 0;
    std::size_t rows = 0;
    std::uint32_t grouping = 1;
};

class HeatmapColumns {
public:
    // A run of depth records arrived at `at` (an earlier time counts as the latest).
    void begin_run(SessionTime at);
    // A record of the run, about to be applied to `book`.
    void before_apply(const DepthUpdate& record, const L2Book& book);
    // The run is applied; the top of book it left.
    void end_run(std::optional<double> best_bid, std::optional<double> best_ask);
    // Time reached `now`: the buckets ending at or before it close.
    void advance(SessionTime now);
    // The relay link changed state at `at`: the buckets it is down in are left out.
    void set_link_down(bool down, SessionTime at);

    // Finest columns closed since the session began (kept or left out).
    [[nodiscard]] std::uint64_t finest_closed() const noexcept { return finest_closed_; }
    // The kept finest columns closed after the first `seen`, oldest first.
    [[nodiscard]] std::vector<const HeatmapColumn*> finest_since(std::uint64_t seen) const;
    [[nodiscard]] const std::deque<HeatmapColumn>& tier(std::size_t index) const { return tiers_.at(index).columns; }

    // The columns of the range that are kept, oldest first.
    [[nodiscard]] std::vector<HeatmapCells> read(const HeatmapQuery& query) const;
    // The same, each column handed to `visit` once complete, in one buffer
    // reused from column to column (valid only during the call): no
    // allocation per column.
    void read(const HeatmapQuery& query, const std::function<void(const HeatmapCells&)>& visit) const;

    [[nodiscard]] std::size_t memory_bytes() const noexcept { return bytes_; }

private:
    struct Tier {
        std::deque<HeatmapColumn> columns;
        std::optional<HeatmapColumn> open;  // the coarser bucket being built from finer ones
        std::uint64_t dropped = 0;          // columns let go for the cap
    };

    void open_bucket(SessionTime start);
    // The window around the middle of the top, its cells from the book as it stands.
    void centre_window();
    void close_bucket();
    void keep(std::size_t tier, HeatmapColumn column);
    void fold_into(std::size_t tier, const HeatmapColumn& column);
    [[nodiscard]] std::size_t tier_for(const HeatmapQuery& query) const;
    void add_total(std::int64_t row, std::int64_t size);

    // The whole book's size at each tick row, both sides together.
    std::unordered_map<std::int64_t, std::int64_t> totals_;
    std::vector<std::int64_t> touched_;  // rows the running run changed
    // The bucket being built.
    bool bucket_open_ = false;
    SessionTime bucket_start_ = 0;
    std::int64_t window_low_ = 0;
    std::int64_t window_step_ = 1;
    std::vector<std::int64_t> largest_;  // kHeatmapWindowRows
    bool window_centred_ = false;        // the window is around a top of book
    bool spoiled_ = false;               // the link was down in it
    bool link_down_ = false;
    std::int64_t bid_ = kNoQuote;
    std::int64_t ask_ = kNoQuote;
    SessionTime latest_ = 0;
    std::uint64_t finest_closed_ = 0;
    // The serial (finest_closed_ at its close) of each kept finest column.
    std::deque<std::uint64_t> finest_serials_;
    std::array<Tier, kHeatmapTiers.size()> tiers_{};
    std::size_t bytes_ = 0;
};

}  // namespace tessival::core
