/*
 * Keeps a session's depth records, trades, volume figures and shown views in a run of segments,
 * and rebuilds the book or a stretch of records for a past moment. The add methods raise their
 * time to at least latest_, write to the last segment, charge its bytes and end in drop_old(),
 * which hands older segments to the spill thread or, without a store, drops them. Readers pick a
 * slot by time or by update count, and load() fetches its segment from memory or the store. Slots
 * leave only at the front, so their serials stay consecutive and a serial gives an index by
 * subtraction.
 */
#include "tessival/core/session_history.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "segment_spiller.hpp"
#include "tessival/core/segment_codec.hpp"

namespace tessival::core {

namespace {

// Records a segment may take beyond kSegmentRecords in its last batch
// without its vector growing.
constexpr std::size_t kBatchSlack = 512;

// Segments read back from the spill and kept decoded: the one shown and
// the one before it, so that stepping across a boundary reads nothing.
constexpr std::size_t kDecodedKept = 2;

// Heap bytes behind a text: none while it fits the string's own buffer.
std::size_t text_heap(const std::string& text) {
    constexpr std::size_t kInlineCapacity = 15;
    // The extra byte is the terminating null, which capacity() leaves out.
    return text.capacity() > kInlineCapacity ? text.capacity() + 1 : 0;
}

std::size_t trade_heap(const TradeUpdate& trade) { return text_heap(trade.time) + text_heap(trade.exchange); }

template <class T>
std::size_t vector_bytes(const std::vector<T>& values) {
    return values.capacity() * sizeof(T);
}

// A session time as hours, minutes and seconds since the session began.
std::string session_clock(SessionTime at) {
    // Negative times count as zero. 3725 seconds print as 1:02:05; the hours are not padded and do
    // not wrap at a day.
    const std::int64_t seconds = std::max<SessionTime>(at, 0) / (1000 * kNanosPerMilli);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

}  // namespace

SessionHistory::SessionHistory(std::size_t byte_cap) : SessionHistory(HistoryOptions{.byte_cap = byte_cap}) {}

SessionHistory::SessionHistory(HistoryOptions options) : options_(std::move(options)) {
    // Without a store there is no spill thread, and drop_old() frees old segments instead of
    // handing them over.
    if (options_.spill) spiller_ = std::make_unique<SegmentSpiller>(options_.spill, options_.spill_cap);
}

// Defined here, where SegmentSpiller is a complete type, as destroying the owned spiller requires.
// A move passes on the pointer, so the running thread and its mutex stay where they are.
SessionHistory::SessionHistory(SessionHistory&&) noexcept = default;
SessionHistory& SessionHistory::operator=(SessionHistory&&) noexcept = default;
SessionHistory::~SessionHistory() = default;

bool SessionHistory::full(const KeptSegment& segment, SessionTime at) const {
    // The checkpoint's bytes do not count: a deep book could otherwise fill a segment at its
    // opening, and then each new record would open another one.
    return segment.depth.size() >= kSegmentRecords || segment.bytes - segment.checkpoint_bytes >= kSegmentBytes ||
           at - segment.opened >= kSegmentSpan;
}

// A text's length and first seven bytes in one word: equal words mean equal
// texts for texts of up to seven bytes, and a likely match for longer ones.
std::uint64_t SessionHistory::text_key(const std::string& text) noexcept {
    // The length, capped at 255, takes the top byte and the text the seven below it, first
    // character lowest: "ABC" gives 0x0300000000434241. With the length in the key, a short text
    // cannot match a longer one that begins with it.
    std::uint64_t key = std::min<std::uint64_t>(text.size(), 0xff) << 56;
    const std::size_t prefix = std::min<std::size_t>(text.size(), 7);
    for (std::size_t i = 0; i < prefix; ++i) key |= std::uint64_t{static_cast<unsigned char>(text[i])} << (8 * i);
    return key;
}

std::uint32_t SessionHistory::intern(KeptSegment& segment, const std::string& exchange) {
    // A segment sees a handful of exchanges: a scan of their keys finds one.
    const std::uint64_t key = text_key(exchange);
    for (std::size_t i = 0; i < segment.exchange_keys.size(); ++i) {
        // Up to seven bytes the key settles it; beyond that the texts themselves are compared,
        // since two long names may share a length and a beginning.
        if (segment.exchange_keys[i] == key && (exchange.size() <= 7 || segment.exchanges[i] == exchange)) {
            return static_cast<std::uint32_t>(i);
        }
    }
    // Both vectors grow together, as an index found in exchange_keys is used in exchanges. The
    // index also goes into packed rows and records, so entries are not moved or removed.
    segment.exchanges.push_back(exchange);
    segment.exchange_keys.push_back(key);
    grow(segment, sizeof(std::string) + sizeof(key) + text_heap(exchange));
    return static_cast<std::uint32_t>(segment.exchanges.size() - 1);
}

void SessionHistory::grow(KeptSegment& segment, std::size_t bytes) {
    // Both counts rise by the same amount, so that taking a segment's bytes off the total when it
    // leaves memory removes exactly what it added.
    segment.bytes += bytes;
    bytes_ += bytes;
}

// A closed segment gives back its vectors' spare room (up to half of each).
void SessionHistory::close_last() {
    if (slots_.empty()) return;
    // The last slot still has its segment in memory: drop_old() hands over only slots before it.
    // The trimming must come before a next slot exists, because from then on the segment may be
    // shared with the spill thread.
    KeptSegment& last = *slots_.back().resident;
    const std::size_t before =
        vector_bytes(last.depth) + vector_bytes(last.trades) + vector_bytes(last.volumes) + vector_bytes(last.views);
    last.depth.shrink_to_fit();
    last.trades.shrink_to_fit();
    last.volumes.shrink_to_fit();
    last.views.shrink_to_fit();
    const std::size_t after =
        vector_bytes(last.depth) + vector_bytes(last.trades) + vector_bytes(last.volumes) + vector_bytes(last.views);
    // Shrinking does not raise a capacity, so this unsigned difference cannot wrap. The checkpoint
    // and the texts are left alone and need no correction.
    last.bytes -= before - after;
    bytes_ -= before - after;
}

// The book must stand as it did before any record that will go into the new segment. rebuild()
// replays those records on top of the checkpoint, so one already in the book would be applied
// twice.
void SessionHistory::open_segment(const L2Book& book, SessionTime at) {
    close_last();
    auto opened = std::make_shared<KeptSegment>();
    opened->serial = next_serial_++;
    opened->opened = at;
    opened->last = at;
    // The number of depth records kept before this segment, which is also the session-wide number
    // of its first one. book_for() and the excerpt's depth limit count from it.
    opened->first_update = next_update_;
    opened->checkpoint.reserve(book.bids().size() + book.asks().size());
    for (const DepthSide side : {DepthSide::Bid, DepthSide::Ask}) {
        const BookRows& rows = side == DepthSide::Bid ? book.bids() : book.asks();
        rows.for_each([&](std::int32_t position, const BookEntry& entry, std::int64_t) {
            opened->checkpoint.push_back({entry.price, entry.size, position, intern(*opened, entry.exchange), side});
        });
    }
    grow(*opened, sizeof(KeptSegment) + vector_bytes(opened->checkpoint));
    // Taken after the rows and their exchange names are charged, so that full() measures only what
    // is added later.
    opened->checkpoint_bytes = opened->bytes;
    Slot slot;
    slot.serial = opened->serial;
    slot.opened = slot.last = at;
    slot.first_update = next_update_;
    slot.resident = std::move(opened);
    slots_.push_back(std::move(slot));
    bytes_ += sizeof(Slot);
}

// A segment that is full of prints or volume figures while no depth record
// came: its checkpoint is the book its predecessor ends with.
void SessionHistory::open_segment_after_last(SessionTime at) {
    if (slots_.empty()) {
        // Nothing came before, so the session starts from an empty book.
        open_segment(L2Book(std::string{}), at);
        return;
    }
    const KeptSegment& last = *slots_.back().resident;
    // The rebuilt book is a copy, finished before open_segment() trims the old segment and adds
    // the new slot.
    open_segment(rebuild(last, last.depth.size()), at);
}

KeptSegment& SessionHistory::current(SessionTime at) {
    if (slots_.empty() || full(*slots_.back().resident, at)) open_segment_after_last(at);
    Slot& slot = slots_.back();
    // The times are kept in both the slot and the segment, because the slot must still answer once
    // its segment has left memory.
    slot.last = std::max(slot.last, at);
    slot.resident->last = slot.last;
    return *slot.resident;
}

void SessionHistory::add_depth(std::span<const DepthUpdate> records, const L2Book& book, SessionTime at) {
    if (records.empty()) return;
    // Times never run backwards across the add methods: a late record takes the latest time seen.
    // The binary searches over slots, records and views rely on this order.
    at = latest_ = std::max(at, latest_);
    // The live book is the checkpoint for free: no records to replay.
    if (slots_.empty() || full(*slots_.back().resident, at)) open_segment(book, at);
    // A new segment was opened just above if one was due, so this call finds room and does not
    // rebuild a book.
    KeptSegment& segment = current(at);
    // A segment spans at most kSegmentSpan, far below 2^32 microseconds.
    const auto offset_us = static_cast<std::uint32_t>((at - segment.opened) / 1000);
    // Read before the reserve below, so that the whole reservation is charged to the segment in
    // this call.
    const std::size_t capacity = segment.depth.capacity();
    // Room for a full segment and its last batch at once: no copying as it fills.
    if (capacity == 0) segment.depth.reserve(kSegmentRecords + std::max<std::size_t>(records.size(), kBatchSlack));
    // The batch is not split: it stays in one segment even if that runs past kSegmentRecords, and
    // its records share one time offset.
    for (const DepthUpdate& record : records) {
        segment.depth.push_back({record.price, record.size, record.position, intern(segment, record.exchange),
                                 offset_us, record.operation, record.side});
    }
    // load() checks a segment read back from the store against this count.
    slots_.back().depth_count = segment.depth.size();
    next_update_ += records.size();
    grow(segment, (segment.depth.capacity() - capacity) * sizeof(PackedDepth));
    // Comes last, since it may drop or hand over slots. The segment just written to is the last
    // one and stays.
    drop_old(at);
}

void SessionHistory::add_trade(const TradeUpdate& trade, SessionTime at) {
    at = latest_ = std::max(at, latest_);
    KeptSegment& segment = current(at);
    const std::size_t capacity = segment.trades.capacity();
    segment.trades.push_back({at, trade});
    // Lets trades_until() pass over a segment without prints and not read it from disk.
    slots_.back().trade_count = segment.trades.size();
    grow(segment,
         (segment.trades.capacity() - capacity) * sizeof(TimedTrade) + trade_heap(segment.trades.back().trade));
    drop_old(at);
}

void SessionHistory::add_volume(const RtVolumeUpdate& volume, SessionTime at) {
    at = latest_ = std::max(at, latest_);
    KeptSegment& segment = current(at);
    const std::size_t capacity = segment.volumes.capacity();
    segment.volumes.push_back({at, volume});
    grow(segment, (segment.volumes.capacity() - capacity) * sizeof(TimedVolume));
    drop_old(at);
}

void SessionHistory::add_view(const ShownView& view) {
    const SessionTime at = latest_ = std::max(view.at, latest_);
    // A view belongs with the records it shows: never opens a segment.
    if (slots_.empty()) open_segment(L2Book(std::string{}), at);
    Slot& slot = slots_.back();
    KeptSegment& segment = *slot.resident;
    slot.last = segment.last = std::max(segment.last, at);
    const std::size_t capacity = segment.views.capacity();
    segment.views.push_back(view);
    segment.views.back().at = at;
    // The first and last view times bracket the segment's views, so view_at() can often answer
    // from the slot alone.
    if (!slot.first_view_at) slot.first_view_at = at;
    slot.last_view = segment.views.back();
    grow(segment, (segment.views.capacity() - capacity) * sizeof(ShownView));
    drop_old(at);
}

void SessionHistory::add_link_state(LinkState state, SessionTime at) {
    // Only changes are stored. The link counts as up before the first entry, so a first Up adds
    // nothing.
    if (link_changes_.empty() ? state == LinkState::Up : link_changes_.back().state == state) return;
    at = latest_ = std::max(at, latest_);
    link_changes_.push_back({at, state});
    bytes_ += sizeof(LinkChange);
    drop_old(at);
}

LinkState SessionHistory::link_state_at(SessionTime at) const {
    // Finds the last change at or before the moment; a change at exactly that moment already
    // counts.
    const auto after = std::upper_bound(link_changes_.begin(), link_changes_.end(), at,
                                        [](SessionTime moment, const LinkChange& c) { return moment < c.at; });
    return after == link_changes_.begin() ? LinkState::Up : std::prev(after)->state;
}

std::vector<Outage> SessionHistory::outages() const {
    std::vector<Outage> out;
    const SessionTime earliest = start();
    for (const LinkChange& change : link_changes_) {
        if (change.state == LinkState::Down) {
            // An outage still running keeps an empty end. One that began before the kept history
            // is cut to its start: with history from 15, down at 10 and up at 20 becomes 15 to 20.
            out.push_back({std::max(change.at, earliest), std::nullopt});
        } else if (!out.empty() && !out.back().to) {
            out.back().to = change.at;
        }
    }
    // Removes outages that were over before the kept history began. With history from 15, down at
    // 10 and up at 12 was cut to 15 to 12 above and goes here.
    std::erase_if(out, [&](const Outage& outage) { return outage.to && *outage.to < earliest; });
    return out;
}

void SessionHistory::drop_front_through(std::uint64_t serial) {
    // The filling segment always stays.
    while (slots_.size() > 1 && slots_.front().serial <= serial) {
        const Slot& front = slots_.front();
        // A slot already on disk has no segment in memory and gives back only its own size.
        const std::size_t resident = front.resident ? front.resident->bytes : 0;
        if (front.tier == Tier::Spilling) spilling_bytes_ -= resident;
        bytes_ -= resident + sizeof(Slot);
        // handed_ is the index of the first slot not yet handed over, so it moves down with each
        // slot taken off the front.
        if (handed_ > 0) --handed_;
        slots_.pop_front();
        dropped_ = true;
    }
    // Decoded copies go too, so that load() does not keep dropped parts in memory.
    std::erase_if(decoded_, [&](const SegmentRef& segment) { return segment->serial <= serial; });
}

void SessionHistory::take_spill_outcomes() {
    for (SpillOutcome& outcome : spiller_->take_outcomes()) {
        if (slots_.empty() || outcome.serial < slots_.front().serial) continue;  // given up meanwhile
        if (!outcome.written) {
            // Everything up to the lost segment goes, including older ones still readable, so the
            // kept history has no hole in it.
            drop_front_through(outcome.serial);
            // Each cause is told once per history. The notice carries start() as it is after the
            // drop, which is where the session now begins.
            if (std::find(causes_told_.begin(), causes_told_.end(), outcome.cause) == causes_told_.end()) {
                causes_told_.push_back(outcome.cause);
                notices_.push_back({outcome.cause, std::move(outcome.error), start()});
            }
            continue;
        }
        // Serials are consecutive: with the front slot at serial 40, the outcome for 43 belongs to
        // index 3.
        Slot& slot = slots_[static_cast<std::size_t>(outcome.serial - slots_.front().serial)];
        if (slot.tier != Tier::Spilling) continue;
        slot.tier = Tier::Disk;
        slot.offset = outcome.offset;
        slot.size = outcome.size;
        // Both counts are lowered while the segment can still be asked for its size. From here on,
        // load() reads this slot from the store.
        spilling_bytes_ -= slot.resident->bytes;
        bytes_ -= slot.resident->bytes;
        slot.resident.reset();
    }
}

void SessionHistory::drop_old(SessionTime now) {
    // Segments whose last record is older than this leave memory even when the byte cap has room.
    const SessionTime memory_from = now - options_.memory_span;
    if (spiller_) {
        // An atomic read spares the lock on the many calls where the spill thread has finished
        // nothing.
        if (spiller_->has_outcomes()) take_spill_outcomes();
        // Hand over, oldest first, what left the memory span or stands past
        // the cap; the last segment is still filling.
        while (handed_ + 1 < slots_.size()) {
            Slot& slot = slots_[handed_];
            // Bytes already on their way out count as gone, or one overrun would send every
            // segment to disk. With a cap of 100, 130 held and 20 spilling, 110 is too much;
            // handing over a segment of 15 leaves 95 and stops.
            if (slot.last >= memory_from && bytes_ - spilling_bytes_ <= options_.byte_cap) break;
            slot.tier = Tier::Spilling;
            spilling_bytes_ += slot.resident->bytes;
            // The segment is shared, not moved: readers still find it in the slot until its
            // outcome is taken.
            spiller_->push(slot.resident);
            ++handed_;
        }
        // The spill thread far behind (a stuck disk): what waits for it past
        // half the cap is given up, oldest first, so memory stays bounded.
        while (spilling_bytes_ > options_.byte_cap / 2) {
            const auto waiting =
                std::find_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.tier == Tier::Spilling; });
            if (waiting == slots_.end()) break;
            const std::uint64_t serial = waiting->serial;
            // Takes the segment out of the queue before its slot goes. If the thread is already
            // writing it, the outcome comes later and take_spill_outcomes() skips it by its
            // serial.
            spiller_->abandon_through(serial);
            drop_front_through(serial);
            if (std::find(causes_told_.begin(), causes_told_.end(), SpillCause::Backlog) == causes_told_.end()) {
                causes_told_.push_back(SpillCause::Backlog);
                notices_.push_back({SpillCause::Backlog, {}, start()});
            }
        }
    } else {
        // The filling segment is kept even when it alone exceeds the cap.
        while (slots_.size() > 1 && (bytes_ > options_.byte_cap || slots_.front().last < memory_from)) {
            drop_front_through(slots_.front().serial);
        }
    }
    // Link changes before the oldest segment: only the last of them still tells.
    while (!slots_.empty() && link_changes_.size() > 1 && link_changes_[1].at <= slots_.front().opened) {
        // The second change already held when the oldest segment opened, so the first no longer
        // matters. With changes at 5, 9 and 20 and a segment opened at 10, the 5 goes and the 9
        // stays.
        link_changes_.pop_front();
        bytes_ -= sizeof(LinkChange);
    }
}

std::vector<SpillNotice> SessionHistory::take_notices() { return std::exchange(notices_, {}); }

void SessionHistory::settle_spill() {
    if (!spiller_) return;
    // Waiting first means that every segment handed over has its outcome ready to be taken below.
    spiller_->wait_idle();
    take_spill_outcomes();
}

std::size_t SessionHistory::resident_segments() const noexcept {
    return static_cast<std::size_t>(
        std::count_if(slots_.begin(), slots_.end(), [](const Slot& slot) { return slot.resident != nullptr; }));
}

SessionTime SessionHistory::start() const noexcept {
    // Until something is dropped, the history reaches back to the session's beginning at zero.
    // After that it starts at the oldest view still kept, or at the last recorded time if there is
    // none.
    if (!dropped_) return 0;
    for (const Slot& slot : slots_) {
        if (slot.first_view_at) return *slot.first_view_at;
    }
    return slots_.empty() ? 0 : slots_.back().last;
}

std::size_t SessionHistory::segment_index(SessionTime at) const {
    const auto after = std::upper_bound(slots_.begin(), slots_.end(), at,
                                        [](SessionTime moment, const Slot& s) { return moment < s.opened; });
    // The last slot opened at or before the moment, or the first slot for earlier moments. With
    // slots opened at 0, 60 and 120, moment 75 gives index 1. An empty history also gives 0, so
    // callers check for that first.
    return after == slots_.begin() ? 0 : static_cast<std::size_t>(std::distance(slots_.begin(), after) - 1);
}

Expected<SessionHistory::SegmentRef> SessionHistory::load(const Slot& slot) const {
    if (slot.resident) return SegmentRef(slot.resident);
    // A slot whose segment has left memory may still have a decoded copy here; a hit saves both
    // the read and the decoding.
    for (const SegmentRef& segment : decoded_) {
        if (segment->serial == slot.serial) return segment;
    }
    const std::string part = "The part of the session from " + session_clock(slot.opened) + " to " +
                             session_clock(slot.last) + " is unavailable: ";
    if (!options_.spill) return unexpected(part + "it was not kept");
    std::vector<std::byte> frame(static_cast<std::size_t>(slot.size));
    if (auto read = options_.spill->read(slot.offset, frame); !read) return unexpected(part + read.error());
    Expected<KeptSegment> decoded = decode_segment(frame);
    if (!decoded) return unexpected(part + decoded.error());
    // A frame can decode without error and still be the wrong one. The serial, first update and
    // record count must agree with the slot, or the caller would see another stretch of the
    // session.
    if (decoded->serial != slot.serial || decoded->first_update != slot.first_update ||
        decoded->depth.size() != slot.depth_count) {
        return unexpected(part + "damaged segment: it holds another part of the session");
    }
    auto segment = std::make_shared<const KeptSegment>(std::move(decoded.value()));
    // The newest copy goes in front and the oldest falls out; a hit does not change the order.
    // Callers hold a shared pointer, so a copy pushed out here lives on while they use it.
    decoded_.push_front(segment);
    if (decoded_.size() > kDecodedKept) decoded_.pop_back();
    return segment;
}

Expected<std::optional<ShownView>> SessionHistory::view_at(SessionTime at) const {
    if (slots_.empty()) return std::optional<ShownView>();
    // Counts down from the slot holding the moment. The test comes before the decrement, so the
    // unsigned index stops after 0.
    for (std::size_t index = segment_index(at) + 1; index-- > 0;) {
        const Slot& slot = slots_[index];
        if (!slot.first_view_at || *slot.first_view_at > at) continue;
        // The index knows each segment's last view: most moments read nothing.
        if (slot.last_view->at <= at) return slot.last_view;
        const Expected<SegmentRef> segment = load(slot);
        if (!segment) return unexpected(segment.error());
        const auto& views = (*segment)->views;
        const auto after = std::upper_bound(views.begin(), views.end(), at,
                                            [](SessionTime moment, const ShownView& v) { return moment < v.at; });
        // The slot's first view is at or before the moment, so there is a view before `after` to
        // return.
        return std::optional<ShownView>(*std::prev(after));
    }
    return std::optional<ShownView>();
}

SessionTime SessionHistory::time_of(const KeptSegment& segment, const PackedDepth& record) {
    // The offset was cut to whole microseconds when stored, so this can be up to 999 nanoseconds
    // earlier than the time the record was added with.
    return segment.opened + SessionTime{record.offset_us} * 1000;
}

DepthUpdate SessionHistory::unpack(const KeptSegment& segment, const PackedDepth& record) {
    return {record.position,
            record.operation,
            record.side,
            false,
            record.price,
            record.size,
            segment.exchanges[record.exchange]};
}

L2Book SessionHistory::rebuild(const KeptSegment& segment, std::size_t records) {
    L2Book book{std::string{}};
    for (const PackedRow& row : segment.checkpoint) {
        // The checkpoint rows go in as inserts in the order they were stored, bids before asks,
        // which gives the book as the segment opened.
        book.apply({row.position, DepthOperation::Insert, row.side, false, row.price, row.size,
                    segment.exchanges[row.exchange]});
    }
    // Zero records gives the opening book and the full count the closing one; a larger count stops
    // at the last record.
    for (std::size_t i = 0; i < records && i < segment.depth.size(); ++i) book.apply(unpack(segment, segment.depth[i]));
    return book;
}

Expected<L2Book> SessionHistory::book_for(const ShownView& view) const {
    // The segment whose records the view's count falls within.
    const auto holding = std::upper_bound(slots_.begin(), slots_.end(), view.update_count,
                                          [](std::uint64_t count, const Slot& s) { return count < s.first_update; });
    // The count lies before the oldest kept segment, or nothing is kept.
    if (holding == slots_.begin()) return L2Book(std::string{});
    const Slot& slot = *std::prev(holding);
    const Expected<SegmentRef> segment = load(slot);
    if (!segment) return unexpected(segment.error());
    // With first updates 0, 1000, 1000 and 1800, a count of 1200 picks the third slot and replays
    // 200 records. Slots without depth records share a number with the next one, and the search
    // takes the last of them.
    return rebuild(**segment, static_cast<std::size_t>(view.update_count - slot.first_update));
}

Expected<std::vector<TradeUpdate>> SessionHistory::trades_until(SessionTime at, std::size_t count) const {
    std::vector<TradeUpdate> newest_first;
    if (slots_.empty()) return newest_first;
    const std::size_t holding = segment_index(at);
    // Walks back through older segments until enough prints are found.
    for (std::size_t index = holding + 1; index-- > 0 && newest_first.size() < count;) {
        if (slots_[index].trade_count == 0) continue;
        const Expected<SegmentRef> segment = load(slots_[index]);
        // Past an unreadable older part, the prints after it are all there are.
        if (!segment && index < holding) break;
        if (!segment) return unexpected(segment.error());
        const auto& trades = (*segment)->trades;
        for (auto it = trades.rbegin(); it != trades.rend() && newest_first.size() < count; ++it) {
            // Prints later than the moment can sit in the holding segment and do not use up the
            // count.
            if (it->at <= at) newest_first.push_back(it->trade);
        }
    }
    // Collected newest first, returned oldest first.
    return std::vector<TradeUpdate>(std::make_move_iterator(newest_first.rbegin()),
                                    std::make_move_iterator(newest_first.rend()));
}

Expected<HistoryExcerpt> SessionHistory::excerpt(SessionTime from, SessionTime to, std::uint64_t depth_limit) const {
    HistoryExcerpt out;
    ExcerptCursor cursor{.from = from, .to = to, .depth_limit = depth_limit};
    std::vector<KeptRecord> records;
    for (;;) {
        // Each call clears and refills out.records, so the pieces are moved aside here. The book
        // rows, contract and start time are set by the first call and stay.
        const ExcerptPiece piece = copy_excerpt_piece(cursor, out);
        if (piece == ExcerptPiece::Unavailable) return unexpected(cursor.error);
        if (piece != ExcerptPiece::Copied) break;
        records.insert(records.end(), std::make_move_iterator(out.records.begin()),
                       std::make_move_iterator(out.records.end()));
    }
    out.records = std::move(records);
    return out;
}

ExcerptPiece SessionHistory::copy_excerpt_piece(ExcerptCursor& cursor, HistoryExcerpt& out) const {
    out.records.clear();
    if (!cursor.started) {
        cursor.started = true;
        out.contract = contract_;
        if (slots_.empty()) return ExcerptPiece::Done;
        // The excerpt cannot begin before the oldest kept segment; out.from tells the caller where
        // it really begins.
        cursor.from = std::max(cursor.from, slots_.front().opened);
        out.from = cursor.from;
        const std::size_t first = segment_index(cursor.from);
        // Kept as a serial, not an index: slots may be dropped between two calls, which shifts the
        // indexes.
        cursor.next_segment = slots_[first].serial;

        // The book at `from`: the first segment's checkpoint and its records before then.
        const Expected<SegmentRef> loaded = load(slots_[first]);
        if (!loaded) {
            cursor.error = loaded.error();
            return ExcerptPiece::Unavailable;
        }
        const KeptSegment& opening = **loaded;
        // Finds the first record at or after `from`. The merge below uses the same time_of(), so a
        // record is either in the opening book or in the excerpt, not in both.
        const auto before =
            std::lower_bound(opening.depth.begin(), opening.depth.end(), cursor.from,
                             [&](const PackedDepth& r, SessionTime moment) { return time_of(opening, r) < moment; });
        // The opening book respects the limit too. With 80 records before `from`, a first update
        // of 1000 and a limit of 1050, only 50 are replayed. The inner min keeps the subtraction
        // at zero when the limit lies before the segment.
        const std::uint64_t opening_records =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(before - opening.depth.begin()),
                                    cursor.depth_limit - std::min(cursor.depth_limit, opening.first_update));
        const L2Book book = rebuild(opening, static_cast<std::size_t>(opening_records));
        out.book_rows.clear();
        for (const DepthSide side : {DepthSide::Bid, DepthSide::Ask}) {
            const BookRows& rows = side == DepthSide::Bid ? book.bids() : book.asks();
            rows.for_each([&](std::int32_t position, const BookEntry& entry, std::int64_t) {
                out.book_rows.push_back(
                    {position, DepthOperation::Insert, side, false, entry.price, entry.size, entry.exchange});
            });
        }
    }
    if (slots_.empty() || cursor.next_segment > slots_.back().serial) return ExcerptPiece::Done;
    // The segment due next was dropped since the last call, so the excerpt cannot go on without a
    // gap.
    if (cursor.next_segment < slots_.front().serial) return ExcerptPiece::Lost;
    const Slot& slot = slots_[static_cast<std::size_t>(cursor.next_segment - slots_.front().serial)];
    if (slot.opened > cursor.to) return ExcerptPiece::Done;
    const Expected<SegmentRef> loaded = load(slot);
    if (!loaded) {
        cursor.error = loaded.error();
        return ExcerptPiece::Unavailable;
    }
    const KeptSegment& segment = **loaded;
    // Moves on only after a successful load; an unreadable segment leaves the cursor on it.
    ++cursor.next_segment;

    // Every record of the segment in [from, to], its three kinds merged by
    // time (a depth record before a print of the same moment).
    const SessionTime from = cursor.from, to = cursor.to;
    std::size_t d = 0, t = 0, v = 0;
    const auto in_range = [&](SessionTime at) { return at >= from && at <= to; };
    while (d < segment.depth.size() || t < segment.trades.size() || v < segment.volumes.size()) {
        // A kind that has run out gets the largest time, so it loses to those with records left.
        const SessionTime depth_at = d < segment.depth.size() ? time_of(segment, segment.depth[d]) : INT64_MAX;
        const SessionTime trade_at = t < segment.trades.size() ? segment.trades[t].at : INT64_MAX;
        const SessionTime volume_at = v < segment.volumes.size() ? segment.volumes[v].at : INT64_MAX;
        KeptRecord record;
        // Ties go to depth, then trades, then volume. With depth at 5, a trade at 5 and a volume
        // at 4, the order is volume, depth, trade.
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
        // Depth and trade records were checked above; this test is the one that leaves out volume
        // figures outside the range.
        if (in_range(record.at)) out.records.push_back(std::move(record));
    }
    return ExcerptPiece::Copied;
}

Expected<std::vector<ShownView>> SessionHistory::views() const {
    std::vector<ShownView> all;
    for (const Slot& slot : slots_) {
        // Segments without views are passed over unread. For the rest, one that cannot be loaded
        // fails the whole call.
        if (!slot.first_view_at) continue;
        const Expected<SegmentRef> segment = load(slot);
        if (!segment) return unexpected(segment.error());
        all.insert(all.end(), (*segment)->views.begin(), (*segment)->views.end());
    }
    return all;
}

}  // namespace tessival::core
