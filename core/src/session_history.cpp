/*
 * Keeps a session's depth records, trades, volume figures, shown views and link changes within a
 * byte cap and a time span, and rebuilds past books from them. Data sits in a queue of segments,
 * each opening with a checkpoint of the book; the add methods append to the last segment, open
 * another when it is full, then drop old ones from the front. latest_ keeps stored times from
 * going backwards, which the binary searches rely on, and next_update_ numbers the depth records.
 * Readers find a segment by time, record number or serial and replay from its checkpoint.
 */
#include "tessival/core/session_history.hpp"

#include <algorithm>
#include <iterator>

namespace tessival::core {

namespace {

// Records a segment may take beyond kSegmentRecords in its last batch
// without its vector growing.
constexpr std::size_t kBatchSlack = 512;

// Heap bytes behind a text: none while it fits the string's own buffer.
std::size_t text_heap(const std::string& text) {
    constexpr std::size_t kInlineCapacity = 15;
    // The extra byte is the terminator, so a capacity of 30 counts as 31. The inline size depends
    // on the standard library, which makes this an estimate for the byte cap.
    return text.capacity() > kInlineCapacity ? text.capacity() + 1 : 0;
}

std::size_t trade_heap(const TradeUpdate& trade) { return text_heap(trade.time) + text_heap(trade.exchange); }

template <class T>
std::size_t vector_bytes(const std::vector<T>& values) {
    // Counts capacity, not size, because spare room takes memory too.
    return values.capacity() * sizeof(T);
}

}  // namespace

SessionHistory::SessionHistory(std::size_t byte_cap) : byte_cap_(byte_cap) {}

// Any one limit closes a segment. Bytes are measured beyond the checkpoint; otherwise a large book
// could fill a new segment before it took a record. The test runs before a batch is added, so a
// batch may carry a segment past the record limit.
bool SessionHistory::full(const Segment& segment, SessionTime at) const {
    return segment.depth.size() >= kSegmentRecords || segment.bytes - segment.checkpoint_bytes >= kSegmentBytes ||
           at - segment.opened >= kSegmentSpan;
}

// A text's length and first seven bytes in one word: equal words mean equal
// texts for texts of up to seven bytes, and a likely match for longer ones.
std::uint64_t SessionHistory::text_key(const std::string& text) noexcept {
    // The length sits in the top byte and the first character in the lowest: "ARCA" gives
    // 0x0400000041435241. Lengths above 255 all count as 255.
    std::uint64_t key = std::min<std::uint64_t>(text.size(), 0xff) << 56;
    const std::size_t prefix = std::min<std::size_t>(text.size(), 7);
    for (std::size_t i = 0; i < prefix; ++i) key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return key;
}

// Returns the index of the exchange's name in this segment, adding it when new. Names are never
// removed from a segment, so indexes stay valid, but they mean nothing in another segment.
std::uint32_t SessionHistory::intern(Segment& segment, const std::string& exchange) {
    // A segment sees a handful of exchanges: a scan of their keys finds one.
    const std::uint64_t key = text_key(exchange);
    for (std::size_t i = 0; i < segment.exchange_keys.size(); ++i) {
        // Up to seven bytes the key settles it. "VENUE-01" and "VENUE-02" share a length and their
        // first seven bytes, so only the full comparison tells them apart.
        if (segment.exchange_keys[i] == key && (exchange.size() <= 7 || segment.exchanges[i] == exchange)) {
            return static_cast<std::uint32_t>(i);
        }
    }
    segment.exchanges.push_back(exchange);
    segment.exchange_keys.push_back(key);
    grow(segment, sizeof(std::string) + sizeof(key) + text_heap(exchange));
    return static_cast<std::uint32_t>(segment.exchanges.size() - 1);
}

// Both counters must move together: bytes_ is the sum of all segments' bytes plus the stored link
// changes, and drop_old() subtracts a whole segment's figure when it goes.
void SessionHistory::grow(Segment& segment, std::size_t bytes) {
    segment.bytes += bytes;
    bytes_ += bytes;
}

// A closed segment gives back its vectors' spare room (up to half of each).
void SessionHistory::close_last() {
    if (segments_.empty()) return;
    Segment& last = segments_.back();
    const std::size_t before = vector_bytes(last.depth) + vector_bytes(last.trades) + vector_bytes(last.volumes) +
                               vector_bytes(last.views);
    last.depth.shrink_to_fit();
    last.trades.shrink_to_fit();
    last.volumes.shrink_to_fit();
    last.views.shrink_to_fit();
    const std::size_t after = vector_bytes(last.depth) + vector_bytes(last.trades) + vector_bytes(last.volumes) +
                              vector_bytes(last.views);
    // shrink_to_fit() is only a request, so the saving is measured from the real capacities, not
    // assumed.
    last.bytes -= before - after;
    bytes_ -= before - after;
}

// The previous segment is closed first, while it is still the last one. The new segment's
// checkpoint is a copy of `book`, so `book` must be the state before the first record that will be
// added to it.
void SessionHistory::open_segment(const L2Book& book, SessionTime at) {
    close_last();
    Segment segment;
    // Serials rise by one per segment and are never reused, so the distance from the front
    // segment's serial is an index into segments_.
    segment.serial = next_serial_++;
    segment.opened = at;
    segment.last = at;
    // The number of depth records added before this segment; its record i therefore has the
    // session-wide number first_update + i.
    segment.first_update = next_update_;
    segments_.push_back(std::move(segment));
    Segment& opened = segments_.back();
    opened.checkpoint.reserve(book.bids().size() + book.asks().size());
    for (const DepthSide side : {DepthSide::Bid, DepthSide::Ask}) {
        const BookRows& rows = side == DepthSide::Bid ? book.bids() : book.asks();
        rows.for_each([&](std::int32_t position, const BookEntry& entry, std::int64_t) {
            opened.checkpoint.push_back({entry.price, entry.size, position, intern(opened, entry.exchange), side});
        });
    }
    grow(opened, sizeof(Segment) + vector_bytes(opened.checkpoint));
    // Taken after the exchange names and rows are charged, as the baseline full() subtracts.
    opened.checkpoint_bytes = opened.bytes;
}

// A segment that is full of prints or volume figures while no depth record
// came: its checkpoint is the book its predecessor ends with.
void SessionHistory::open_segment_after_last(SessionTime at) {
    if (segments_.empty()) {
        open_segment(L2Book(std::string{}), at);
        return;
    }
    const Segment& last = segments_.back();
    // The argument is evaluated before the call, so `last` has been read to its end before
    // open_segment() shrinks it and appends another.
    open_segment(rebuild(last, last.depth.size()), at);
}

// Gives the segment to append to, opening one when needed, and moves its last time forward;
// drop_old() judges a segment's age by that time.
SessionHistory::Segment& SessionHistory::current(SessionTime at) {
    if (segments_.empty() || full(segments_.back(), at)) open_segment_after_last(at);
    Segment& segment = segments_.back();
    segment.last = std::max(segment.last, at);
    return segment;
}

// `book` must be the state before `records` are applied: it may become the checkpoint on which
// these same records are replayed, and they would otherwise count twice.
void SessionHistory::add_depth(std::span<const DepthUpdate> records, const L2Book& book, SessionTime at) {
    if (records.empty()) return;
    // A time earlier than one already stored is raised to it: 100 after 120 is kept as 120.
    at = latest_ = std::max(at, latest_);
    // The live book is the checkpoint for free: no records to replay.
    if (segments_.empty() || full(segments_.back(), at)) open_segment(book, at);
    // A segment opened just above has no records and no age, so current() does not open a second
    // one.
    Segment& segment = current(at);
    // A segment spans at most kSegmentSpan, far below 2^32 microseconds.
    const auto offset_us = static_cast<std::uint32_t>((at - segment.opened) / 1000);
    const std::size_t capacity = segment.depth.capacity();
    // Room for a full segment and its last batch at once: no copying as it fills.
    if (capacity == 0) segment.depth.reserve(kSegmentRecords + std::max<std::size_t>(records.size(), kBatchSlack));
    for (const DepthUpdate& record : records) {
        segment.depth.push_back({record.price, record.size, record.position, intern(segment, record.exchange),
                                 offset_us, record.operation, record.side});
    }
    next_update_ += records.size();
    // Only growth in capacity is charged, so records that fit the reserved room add nothing here.
    // New exchange names were charged by intern().
    grow(segment, (segment.depth.capacity() - capacity) * sizeof(PackedDepth));
    drop_old(at);
}

void SessionHistory::add_trade(const TradeUpdate& trade, SessionTime at) {
    at = latest_ = std::max(at, latest_);
    Segment& segment = current(at);
    const std::size_t capacity = segment.trades.capacity();
    segment.trades.push_back({at, trade});
    // Measures the stored copy's strings, whose heap blocks come on top of the vector's own
    // storage.
    grow(segment, (segment.trades.capacity() - capacity) * sizeof(TimedTrade) + trade_heap(segment.trades.back().trade));
    drop_old(at);
}

void SessionHistory::add_volume(const RtVolumeUpdate& volume, SessionTime at) {
    at = latest_ = std::max(at, latest_);
    Segment& segment = current(at);
    const std::size_t capacity = segment.volumes.capacity();
    segment.volumes.push_back({at, volume});
    grow(segment, (segment.volumes.capacity() - capacity) * sizeof(TimedVolume));
    drop_old(at);
}

void SessionHistory::add_view(const ShownView& view) {
    const SessionTime at = latest_ = std::max(view.at, latest_);
    // A view belongs with the records it shows: never opens a segment.
    if (segments_.empty()) open_segment(L2Book(std::string{}), at);
    Segment& segment = segments_.back();
    segment.last = std::max(segment.last, at);
    const std::size_t capacity = segment.views.capacity();
    segment.views.push_back(view);
    // The raised time replaces the view's own, so the segment's views stay sorted for view_at().
    segment.views.back().at = at;
    grow(segment, (segment.views.capacity() - capacity) * sizeof(ShownView));
    drop_old(at);
}

void SessionHistory::add_link_state(LinkState state, SessionTime at) {
    // The link counts as Up before any change is stored, so a first Up says nothing new. Repeats
    // of the current state are skipped too, which leaves only real transitions.
    if (link_changes_.empty() ? state == LinkState::Up : link_changes_.back().state == state) return;
    at = latest_ = std::max(at, latest_);
    link_changes_.push_back({at, state});
    bytes_ += sizeof(LinkChange);
    drop_old(at);
}

// A change holds from its own moment on. With Down at 100 and Up at 200, time 50 gives Up, 100 and
// 150 give Down, and 200 gives Up.
LinkState SessionHistory::link_state_at(SessionTime at) const {
    const auto after = std::upper_bound(link_changes_.begin(), link_changes_.end(), at,
                                        [](SessionTime moment, const LinkChange& c) { return moment < c.at; });
    return after == link_changes_.begin() ? LinkState::Up : std::prev(after)->state;
}

// Drops segments from the front while the total is over the cap or the oldest one ended before the
// kept span. The last segment is always kept, even when it alone exceeds the cap, because the add
// methods are still filling it.
void SessionHistory::drop_old(SessionTime now) {
    while (segments_.size() > 1 &&
           (bytes_ > byte_cap_ || segments_.front().last < now - kKeepSpan)) {
        bytes_ -= segments_.front().bytes;
        segments_.pop_front();
        dropped_ = true;
    }
    // Link changes before the oldest segment: only the last of them still tells.
    while (!segments_.empty() && link_changes_.size() > 1 && link_changes_[1].at <= segments_.front().opened) {
        link_changes_.pop_front();
        bytes_ -= sizeof(LinkChange);
    }
}

// Stays 0 until a segment has been dropped. After that it is the time of the oldest view still
// held, or the last segment's latest time when no view is left.
SessionTime SessionHistory::start() const noexcept {
    if (!dropped_) return 0;
    for (const Segment& segment : segments_) {
        if (!segment.views.empty()) return segment.views.front().at;
    }
    return segments_.empty() ? 0 : segments_.back().last;
}

// Picks the last segment opened at or before `at`: with openings at 100, 200 and 300, time 250
// gives index 1. Times before the first opening also give 0, and so does an empty history, so
// callers check for that first.
std::size_t SessionHistory::segment_index(SessionTime at) const {
    const auto after = std::upper_bound(segments_.begin(), segments_.end(), at,
                                        [](SessionTime moment, const Segment& s) { return moment < s.opened; });
    return after == segments_.begin() ? 0 : static_cast<std::size_t>(std::distance(segments_.begin(), after) - 1);
}

std::optional<ShownView> SessionHistory::view_at(SessionTime at) const {
    if (segments_.empty()) return std::nullopt;
    // Starts at the segment for `at` and walks back, because that segment may hold no view that
    // early. The index is unsigned, so it is tested before it is decremented.
    for (std::size_t index = segment_index(at) + 1; index-- > 0;) {
        const auto& views = segments_[index].views;
        const auto after = std::upper_bound(views.begin(), views.end(), at,
                                            [](SessionTime moment, const ShownView& v) { return moment < v.at; });
        if (after != views.begin()) return *std::prev(after);
    }
    return std::nullopt;
}

SessionTime SessionHistory::time_of(const Segment& segment, const PackedDepth& record) const {
    return segment.opened + SessionTime{record.offset_us} * 1000;
}

// The record must come from this same segment, since its exchange is an index into that segment's
// names.
DepthUpdate SessionHistory::unpack(const Segment& segment, const PackedDepth& record) const {
    return {record.position, record.operation, record.side, false, record.price, record.size,
            segment.exchanges[record.exchange]};
}

// Inserts the checkpoint rows into an empty book, then applies the first `records` depth records.
// A count beyond the segment's size simply replays them all.
L2Book SessionHistory::rebuild(const Segment& segment, std::size_t records) const {
    L2Book book{std::string{}};
    for (const PackedRow& row : segment.checkpoint) {
        book.apply({row.position, DepthOperation::Insert, row.side, false, row.price, row.size, segment.exchanges[row.exchange]});
    }
    for (std::size_t i = 0; i < records && i < segment.depth.size(); ++i) book.apply(unpack(segment, segment.depth[i]));
    return book;
}

// Goes by record count, not time, because records of several batches can share a moment. With
// segments starting at records 0, 200 and 400, a view at count 250 replays 50 records of the
// second. A view older than the oldest kept segment gives an empty book.
L2Book SessionHistory::book_for(const ShownView& view) const {
    // The segment whose records the view's count falls within.
    const auto holding = std::upper_bound(segments_.begin(), segments_.end(), view.update_count,
                                          [](std::uint64_t count, const Segment& s) { return count < s.first_update; });
    if (holding == segments_.begin()) return L2Book(std::string{});
    const Segment& segment = *std::prev(holding);
    return rebuild(segment, static_cast<std::size_t>(view.update_count - segment.first_update));
}

// Collects up to `count` trades backwards from `at`, crossing into older segments as needed, then
// returns them oldest first.
std::vector<TradeUpdate> SessionHistory::trades_until(SessionTime at, std::size_t count) const {
    std::vector<TradeUpdate> newest_first;
    if (segments_.empty()) return newest_first;
    for (std::size_t index = segment_index(at) + 1; index-- > 0 && newest_first.size() < count;) {
        const auto& trades = segments_[index].trades;
        for (auto it = trades.rbegin(); it != trades.rend() && newest_first.size() < count; ++it) {
            if (it->at <= at) newest_first.push_back(it->trade);
        }
    }
    return {std::make_move_iterator(newest_first.rbegin()), std::make_move_iterator(newest_first.rend())};
}

HistoryExcerpt SessionHistory::excerpt(SessionTime from, SessionTime to, std::uint64_t depth_limit) const {
    HistoryExcerpt out;
    ExcerptCursor cursor{.from = from, .to = to, .depth_limit = depth_limit};
    std::vector<KeptRecord> records;
    while (copy_excerpt_piece(cursor, out) == ExcerptPiece::Copied) {
        // Each piece clears out.records, so the records are gathered in a separate vector and put
        // back at the end.
        records.insert(records.end(), std::make_move_iterator(out.records.begin()),
                       std::make_move_iterator(out.records.end()));
    }
    out.records = std::move(records);
    return out;
}

// Copies one segment per call, so a long excerpt can be taken in steps. The first call also fills
// the contract, the real start time and the opening book. The cursor remembers a serial, not an
// index, so it stays right when segments are dropped between calls; if the next one is already
// gone, the result is Lost.
ExcerptPiece SessionHistory::copy_excerpt_piece(ExcerptCursor& cursor, HistoryExcerpt& out) const {
    out.records.clear();
    if (!cursor.started) {
        cursor.started = true;
        out.contract = contract_;
        if (segments_.empty()) return ExcerptPiece::Done;
        // Nothing is known before the oldest segment, so the start moves up to its opening, and
        // out.from tells the caller the start actually used.
        cursor.from = std::max(cursor.from, segments_.front().opened);
        out.from = cursor.from;
        const std::size_t first = segment_index(cursor.from);
        cursor.next_segment = segments_[first].serial;

        // The book at `from`: the first segment's checkpoint and its records before then.
        const Segment& opening = segments_[first];
        // Finds the first record not earlier than `from`. Those before it go into the opening
        // book, and one exactly at `from` is copied as a record, so none counts twice.
        const auto before = std::lower_bound(
            opening.depth.begin(), opening.depth.end(), cursor.from,
            [&](const PackedDepth& r, SessionTime moment) { return time_of(opening, r) < moment; });
        // Keeps the opening book within the depth limit too. With first_update 200, a limit of 230
        // and 50 earlier records, 30 are replayed. The inner min stops the unsigned subtraction
        // from wrapping: a limit of 150 gives 0.
        const std::uint64_t opening_records =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(before - opening.depth.begin()),
                                    cursor.depth_limit - std::min(cursor.depth_limit, opening.first_update));
        const L2Book book = rebuild(opening, static_cast<std::size_t>(opening_records));
        out.book_rows.clear();
        for (const DepthSide side : {DepthSide::Bid, DepthSide::Ask}) {
            const BookRows& rows = side == DepthSide::Bid ? book.bids() : book.asks();
            rows.for_each([&](std::int32_t position, const BookEntry& entry, std::int64_t) {
                out.book_rows.push_back({position, DepthOperation::Insert, side, false, entry.price, entry.size, entry.exchange});
            });
        }
    }
    if (segments_.empty() || cursor.next_segment > segments_.back().serial) return ExcerptPiece::Done;
    if (cursor.next_segment < segments_.front().serial) return ExcerptPiece::Lost;
    // With a front serial of 7 and a next serial of 9, this is index 2.
    const Segment& segment = segments_[static_cast<std::size_t>(cursor.next_segment - segments_.front().serial)];
    if (segment.opened > cursor.to) return ExcerptPiece::Done;
    ++cursor.next_segment;

    // Every record of the segment in [from, to], its three kinds merged by
    // time (a depth record before a print of the same moment).
    const SessionTime from = cursor.from, to = cursor.to;
    std::size_t d = 0, t = 0, v = 0;
    const auto in_range = [&](SessionTime at) { return at >= from && at <= to; };
    while (d < segment.depth.size() || t < segment.trades.size() || v < segment.volumes.size()) {
        // A list that has run out reports the largest time, so the remaining lists win the
        // comparisons. On equal times the order is depth, trade, volume.
        const SessionTime depth_at = d < segment.depth.size() ? time_of(segment, segment.depth[d]) : INT64_MAX;
        const SessionTime trade_at = t < segment.trades.size() ? segment.trades[t].at : INT64_MAX;
        const SessionTime volume_at = v < segment.volumes.size() ? segment.volumes[v].at : INT64_MAX;
        KeptRecord record;
        if (depth_at <= trade_at && depth_at <= volume_at) {
            record.kind = KeptRecord::Kind::Depth;
            record.at = depth_at;
            // Past the limit: left out, as if it came after `to`.
            if (segment.first_update + d >= cursor.depth_limit || !in_range(depth_at)) {
                ++d;
                continue;
            }
            record.depth = unpack(segment, segment.depth[d++]);
        } else if (trade_at <= volume_at) {
            record.kind = KeptRecord::Kind::Trade;
            record.at = trade_at;
            if (!in_range(trade_at)) {
                ++t;
                continue;
            }
            record.trade = segment.trades[t++].trade;
        } else {
            record.kind = KeptRecord::Kind::Volume;
            record.at = volume_at;
            record.volume = segment.volumes[v++].volume;
        }
        // Depth records and trades were tested above; this check is what filters the volume
        // figures.
        if (in_range(record.at)) out.records.push_back(std::move(record));
    }
    return ExcerptPiece::Copied;
}

// Segments and the views within them are in time order, so the joined list is as well.
std::vector<ShownView> SessionHistory::views() const {
    std::vector<ShownView> all;
    for (const Segment& segment : segments_) all.insert(all.end(), segment.views.begin(), segment.views.end());
    return all;
}

}  // namespace tessival::core
