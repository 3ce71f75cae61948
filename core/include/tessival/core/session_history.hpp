// The kept session: every depth, trade and volume record of the running
// stream with its arrival time, and every book view the window was shown,
// so that any moment of it can be rebuilt exactly.
//
// Time is nanoseconds since the session began (`SessionTime`), given by the
// caller, so the history itself never reads a clock; a time earlier than
// the latest one added counts as that latest one, so records stay in order.
// Records are kept in segments of at most kSegmentRecords depth records,
// kSegmentSpan of time and kSegmentBytes of memory besides its checkpoint.
// Each segment starts with a checkpoint: the book's rows (compactly,
// exchanges interned per segment) as they stood before its first depth
// record; a checkpoint counts in memory_bytes and toward the cap, never
// toward closing its segment, so a book of any size still takes thousands
// of records per segment. Rebuilding the book of a moment is one checkpoint
// plus at most one segment of records: tens of microseconds.
//
// Two tiers. The newest segments stay in memory: those that ended within
// the memory span (`HistoryOptions::memory_span`, 30 minutes unless told)
// while their bytes stay under the cap. Older ones, given a spill store, go
// to the spill thread (segment_spiller.hpp), which compresses each and
// appends it to the store; once written, a segment leaves memory and only
// its entry in the index stays (its times, counts, place in the store, its
// last view: about 200 bytes). Without a store they are dropped. A moment
// on disk is rebuilt the same way, from its segment read back and decoded
// (a millisecond; the last two decoded are kept for stepping). A segment
// that cannot be read back or fails its checksum makes that part
// unavailable, reported as an error; never another book. When the store
// gives up its oldest part (its cap, a failed write), the session reaches
// back only to what remains; a notice says so once per cause.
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
// 64, a link change 16, an index entry about 200; every vector's and text's
// allocation is counted (`memory_bytes`), a segment until its spill is
// written. No locking of its own: one thread at a time uses it (reads from
// the store happen on that thread, a frame of some tens of KiB each); only
// the hand-over to the spill thread is locked inside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/expected.hpp"
#include "tessival/core/kept_segment.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/core/metrics.hpp"
#include "tessival/core/spill_store.hpp"

namespace tessival::core {

class SegmentSpiller;

inline constexpr SessionTime kNanosPerMilli = 1'000'000;
inline constexpr SessionTime kKeepSpan = 30LL * 60 * 1000 * kNanosPerMilli;
inline constexpr SessionTime kSegmentSpan = 10LL * 1000 * kNanosPerMilli;
inline constexpr std::size_t kSegmentRecords = 4096;
inline constexpr std::size_t kSegmentBytes = std::size_t{1} << 20;
// The default cap on all the history holds in memory, whatever the feed's rate.
inline constexpr std::size_t kHistoryByteCap = std::size_t{128} << 20;
// The default cap on the bytes of one session's spill.
inline constexpr std::uint64_t kSpillByteCap = std::uint64_t{2} << 30;

struct HistoryOptions {
    SessionTime memory_span = kKeepSpan;
    std::size_t byte_cap = kHistoryByteCap;
    std::shared_ptr<SpillStore> spill{};  // none: what leaves memory is dropped
    std::uint64_t spill_cap = kSpillByteCap;
};

// The spill gave up the oldest part of the session.
struct SpillNotice {
    SpillCause cause = SpillCause::DiskCap;
    std::string error;                // what the store said, for a failed write
    SessionTime reaches_back_to = 0;  // the earliest moment that can still be rebuilt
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
    std::string error{};             // why the last piece was unavailable
};

// What one call of copy_excerpt_piece did.
enum class ExcerptPiece : std::uint8_t {
    Copied,       // one segment's records (and, first, the opening) were copied
    Done,         // nothing is left in the excerpt's span
    Lost,         // the next segment was dropped before it could be copied
    Unavailable,  // the next segment could not be read back (`error` says why)
};

// The relay link, as the kept session remembers it.
enum class LinkState : std::uint8_t { Up, Down };

// A stretch of the session while the relay link was down; `to` is absent
// while it still is.
struct Outage {
    SessionTime from = 0;
    std::optional<SessionTime> to;

    friend bool operator==(const Outage&, const Outage&) = default;
};

class SessionHistory {
public:
    explicit SessionHistory(std::size_t byte_cap = kHistoryByteCap);
    explicit SessionHistory(HistoryOptions options);
    SessionHistory(SessionHistory&&) noexcept;
    SessionHistory& operator=(SessionHistory&&) noexcept;
    ~SessionHistory();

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
    // The last view shown at or before `at`, if any is kept; an error when
    // the part holding it cannot be read back.
    [[nodiscard]] Expected<std::optional<ShownView>> view_at(SessionTime at) const;
    // The book as it stood when `view` was built (its rows; the update count
    // is not the live book's).
    [[nodiscard]] Expected<L2Book> book_for(const ShownView& view) const;
    // Up to `count` trades that arrived at or before `at`, oldest first.
    [[nodiscard]] Expected<std::vector<TradeUpdate>> trades_until(SessionTime at, std::size_t count) const;
    // The book at `from` and every record from then up to `to`, leaving out
    // depth records beyond the first `depth_limit` of the session (the book
    // a view showed ends with its update count).
    [[nodiscard]] Expected<HistoryExcerpt> excerpt(SessionTime from, SessionTime to,
                                                   std::uint64_t depth_limit = UINT64_MAX) const;
    // The same excerpt a segment at a time: the first call sets `out`'s
    // start, book rows and contract and copies the first segment's records,
    // each later one the next segment's, replacing `out.records`.
    [[nodiscard]] ExcerptPiece copy_excerpt_piece(ExcerptCursor& cursor, HistoryExcerpt& out) const;

    // The link changed state at `at` (the same state again is ignored);
    // up until the first change.
    void add_link_state(LinkState state, SessionTime at);
    [[nodiscard]] LinkState link_state_at(SessionTime at) const;
    // The outages the kept session remembers, oldest first (one that began
    // before start() begins at start()).
    [[nodiscard]] std::vector<Outage> outages() const;

    // What the spill gave up since the last call (one notice per cause for
    // the whole session).
    std::vector<SpillNotice> take_notices();
    // Waits until the spill thread has written what was handed to it, and
    // takes in what it did (tests and benchmarks).
    void settle_spill();

    [[nodiscard]] std::size_t memory_bytes() const noexcept { return bytes_; }
    // The most memory_bytes() may reach before the oldest part leaves memory.
    [[nodiscard]] std::size_t byte_cap() const noexcept { return options_.byte_cap; }
    [[nodiscard]] std::size_t segment_count() const noexcept { return slots_.size(); }
    // Segments whose records are in memory (the rest are in the spill).
    [[nodiscard]] std::size_t resident_segments() const noexcept;
    [[nodiscard]] std::uint64_t depth_records() const noexcept { return next_update_; }
    // Every view kept, oldest first (tests and benchmarks).
    [[nodiscard]] Expected<std::vector<ShownView>> views() const;

private:
    enum class Tier : std::uint8_t { Memory, Spilling, Disk };
    // A segment as the index knows it, whatever its tier.
    struct Slot {
        std::uint64_t serial = 0;
        SessionTime opened = 0;
        SessionTime last = 0;
        std::uint64_t first_update = 0;
        std::size_t depth_count = 0;
        std::size_t trade_count = 0;
        std::optional<SessionTime> first_view_at;
        std::optional<ShownView> last_view;
        Tier tier = Tier::Memory;
        std::shared_ptr<KeptSegment> resident;  // null once on disk
        std::uint64_t offset = 0;               // in the spill, once on disk
        std::uint64_t size = 0;
    };
    using SegmentRef = std::shared_ptr<const KeptSegment>;
    struct LinkChange {
        SessionTime at;
        LinkState state;
    };

    KeptSegment& current(SessionTime at);
    void open_segment(const L2Book& book, SessionTime at);
    void close_last();
    void open_segment_after_last(SessionTime at);
    bool full(const KeptSegment& segment, SessionTime at) const;
    static std::uint64_t text_key(const std::string& text) noexcept;
    std::uint32_t intern(KeptSegment& segment, const std::string& exchange);
    static SessionTime time_of(const KeptSegment& segment, const PackedDepth& record);
    void grow(KeptSegment& segment, std::size_t bytes);
    void drop_old(SessionTime now);
    void take_spill_outcomes();
    void drop_front_through(std::uint64_t serial);
    static L2Book rebuild(const KeptSegment& segment, std::size_t records);
    static DepthUpdate unpack(const KeptSegment& segment, const PackedDepth& record);
    // The segment holding moment `at`: the last one opened at or before it.
    std::size_t segment_index(SessionTime at) const;
    // A segment's records, from memory or read back from the spill.
    Expected<SegmentRef> load(const Slot& slot) const;

    HistoryOptions options_;
    std::unique_ptr<SegmentSpiller> spiller_;
    std::deque<Slot> slots_;
    std::uint64_t next_serial_ = 0;
    std::deque<LinkChange> link_changes_;
    std::uint64_t next_update_ = 0;
    std::size_t bytes_ = 0;
    std::size_t spilling_bytes_ = 0;  // the part of bytes_ handed to the spill thread
    std::size_t handed_ = 0;          // slots at the front handed over (spilling or on disk)
    SessionTime latest_ = 0;
    bool dropped_ = false;
    std::optional<ContractInfo> contract_;
    std::vector<SpillNotice> notices_;
    std::vector<SpillCause> causes_told_;
    // The segments read back last, newest first.
    mutable std::deque<SegmentRef> decoded_;
};

}  // namespace tessival::core
