// The kept session: every depth, trade and volume record of the running
// stream with its arrival time, and every book view the window was shown,
// for the last 30 minutes, so that any moment of it can be rebuilt exactly.
//
// Time is nanoseconds since the session began (`SessionTime`), given by the
// caller, so the history itself never reads a clock; a time earlier than
// the latest one added counts as that latest one, so records stay in order. Records are kept in
// segments of at most kSegmentRecords depth records, kSegmentSpan of time
// and kSegmentBytes of memory besides its checkpoint. Each segment starts
// with a checkpoint: the book's rows (compactly, exchanges interned per
// segment) as they stood before its first depth record; a checkpoint counts
// in memory_bytes and toward the cap, never toward closing its segment, so
// a book of any size still takes thousands of records per segment. Rebuilding the book of a moment is one
// checkpoint plus at most one segment of records: tens of microseconds.
//
// A shown view (`ShownView`) is what one emitted depth update carried
// besides the ladders: the number of depth records applied when it was
// built and the statistics and volume figures it showed. The ladders of a
// moment are the book after that many records, cut to whatever depth is
// asked; the figures are the ones shown then, never recomputed.
//
// The relay link's state is kept beside the records: each change between
// up and down with its time (a handful per outage), so a moment can tell
// whether the feed was down then.
//
// A long excerpt can be copied a segment at a time (`copy_excerpt_piece`),
// so a caller may let go of its lock between pieces; a cursor names the
// next segment by a serial number, so segments dropped meanwhile never
// shift it, and a piece dropped before it was copied is reported as lost.
//
// Memory: a depth record costs 32 bytes, a trade about 100, a shown view
// 64, a link change 16; every vector's and text's allocation is counted
// (`memory_bytes`). Whole segments go, oldest first, once they end more
// than kKeepSpan ago or the total passes the cap given at construction.
// No locking of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/core/metrics.hpp"

namespace tessival::core {

// Nanoseconds since the session began.
using SessionTime = std::int64_t;

inline constexpr SessionTime kNanosPerMilli = 1'000'000;
inline constexpr SessionTime kKeepSpan = 30LL * 60 * 1000 * kNanosPerMilli;
inline constexpr SessionTime kSegmentSpan = 10LL * 1000 * kNanosPerMilli;
inline constexpr std::size_t kSegmentRecords = 4096;
inline constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;
// The default cap on all the history holds, whatever the feed's rate.
inline constexpr std::size_t kHistoryByteCap = std::size_t{128} << 20;

// What one emitted depth update showed besides its ladders.
struct ShownView {
    SessionTime at = 0;
    std::uint64_t update_count = 0;  // depth records applied when it was built
    MetricsSnapshot metrics;
    double total_volume = 0.0;
    double vwap = 0.0;

    friend bool operator==(const ShownView&, const ShownView&) = default;
};

// One kept record, for walking the history in arrival order.
struct KeptRecord {
    enum class Kind : std::uint8_t { Depth, Trade, Volume };
    Kind kind = Kind::Depth;
    SessionTime at = 0;
    DepthUpdate depth;
    TradeUpdate trade;
    RtVolumeUpdate volume;
};

// A stretch of the history copied out whole: the book's rows at its start
// and every record after, in arrival order (what a recording needs).
struct HistoryExcerpt {
    SessionTime from = 0;
    std::vector<DepthUpdate> book_rows;  // inserts, bids then asks, by position
    std::vector<KeptRecord> records;
    std::optional<ContractInfo> contract;
};

// Where a piecewise copy of an excerpt stands.
struct ExcerptCursor {
    SessionTime from = 0;
    SessionTime to = 0;
    std::uint64_t depth_limit = UINT64_MAX;
    bool started = false;
    std::uint64_t next_segment = 0;  // serial number of the next segment to copy
};

// What one call of copy_excerpt_piece did.
enum class ExcerptPiece : std::uint8_t {
    Copied,  // one segment's records (and, first, the opening) were copied
    Done,    // nothing is left in the excerpt's span
    Lost,    // the next segment was dropped before it could be copied
};

// The relay link, as the kept session remembers it.
enum class LinkState : std::uint8_t { Up, Down };

class SessionHistory {
public:
    explicit SessionHistory(std::size_t byte_cap = kHistoryByteCap);

    // Depth records about to be applied to `book` (as it stands before
    // them), arrived at `at`.
    void add_depth(std::span<const DepthUpdate> records, const L2Book& book, SessionTime at);
    void add_trade(const TradeUpdate& trade, SessionTime at);
    void add_volume(const RtVolumeUpdate& volume, SessionTime at);
    void set_contract(const ContractInfo& contract) { contract_ = contract; }
    // A depth update was emitted; its update count must be that of the book
    // after the depth records added so far.
    void add_view(const ShownView& view);

    // The earliest moment that can be rebuilt: the first kept view, or the
    // session's start while nothing was dropped.
    [[nodiscard]] SessionTime start() const noexcept;
    // The last view shown at or before `at`, if any is kept.
    [[nodiscard]] std::optional<ShownView> view_at(SessionTime at) const;
    // The book as it stood when `view` was built (its rows; the update count
    // is not the live book's).
    [[nodiscard]] L2Book book_for(const ShownView& view) const;
    // Up to `count` trades that arrived at or before `at`, oldest first.
    [[nodiscard]] std::vector<TradeUpdate> trades_until(SessionTime at, std::size_t count) const;
    // The book at `from` and every record from then up to `to`, leaving out
    // depth records beyond the first `depth_limit` of the session (the book
    // a view showed ends with its update count).
    [[nodiscard]] HistoryExcerpt excerpt(SessionTime from, SessionTime to,
                                         std::uint64_t depth_limit = UINT64_MAX) const;
    // The same excerpt a segment at a time: the first call sets `out`'s
    // start, book rows and contract and copies the first segment's records,
    // each later one the next segment's, replacing `out.records`.
    [[nodiscard]] ExcerptPiece copy_excerpt_piece(ExcerptCursor& cursor, HistoryExcerpt& out) const;

    // The link changed state at `at` (the same state again is ignored);
    // up until the first change.
    void add_link_state(LinkState state, SessionTime at);
    [[nodiscard]] LinkState link_state_at(SessionTime at) const;

    [[nodiscard]] std::size_t memory_bytes() const noexcept { return bytes_; }
    [[nodiscard]] std::size_t segment_count() const noexcept { return segments_.size(); }
    [[nodiscard]] std::uint64_t depth_records() const noexcept { return next_update_; }
    // Every view kept, oldest first (tests and benchmarks).
    [[nodiscard]] std::vector<ShownView> views() const;

private:
    // A depth record as kept, in 32 bytes: its exchange an index into its
    // segment's table, its time microseconds after the segment opened.
    struct PackedDepth {
        double price;
        std::int64_t size;
        std::int32_t position;
        std::uint32_t exchange;
        std::uint32_t offset_us;
        DepthOperation operation;
        DepthSide side;
    };
    static_assert(sizeof(PackedDepth) == 32);
    struct PackedRow {
        double price;
        std::int64_t size;
        std::int32_t position;
        std::uint32_t exchange;
        DepthSide side;
    };
    struct TimedTrade {
        SessionTime at;
        TradeUpdate trade;
    };
    struct TimedVolume {
        SessionTime at;
        RtVolumeUpdate volume;
    };
    struct LinkChange {
        SessionTime at;
        LinkState state;
    };
    struct Segment {
        std::uint64_t serial = 0;  // one more than its predecessor's
        SessionTime opened = 0;
        SessionTime last = 0;
        std::uint64_t first_update = 0;
        std::vector<PackedRow> checkpoint;
        std::vector<std::string> exchanges;
        std::vector<std::uint64_t> exchange_keys;  // text_key of each exchange
        std::vector<PackedDepth> depth;
        std::vector<TimedTrade> trades;
        std::vector<TimedVolume> volumes;
        std::vector<ShownView> views;
        std::size_t bytes = 0;
        std::size_t checkpoint_bytes = 0;  // the part of `bytes` the segment opened with
    };

    Segment& current(SessionTime at);
    void open_segment(const L2Book& book, SessionTime at);
    void close_last();
    void open_segment_after_last(SessionTime at);
    bool full(const Segment& segment, SessionTime at) const;
    static std::uint64_t text_key(const std::string& text) noexcept;
    std::uint32_t intern(Segment& segment, const std::string& exchange);
    SessionTime time_of(const Segment& segment, const PackedDepth& record) const;
    void grow(Segment& segment, std::size_t bytes);
    void drop_old(SessionTime now);
    L2Book rebuild(const Segment& segment, std::size_t records) const;
    DepthUpdate unpack(const Segment& segment, const PackedDepth& record) const;
    // The segment holding moment `at`: the last one opened at or before it.
    std::size_t segment_index(SessionTime at) const;

    std::size_t byte_cap_;
    std::deque<Segment> segments_;
    std::uint64_t next_serial_ = 0;
    std::deque<LinkChange> link_changes_;
    std::uint64_t next_update_ = 0;
    std::size_t bytes_ = 0;
    SessionTime latest_ = 0;
    bool dropped_ = false;
    std::optional<ContractInfo> contract_;
};

}  // namespace tessival::core
