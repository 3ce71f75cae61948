// The kept session's two tiers: a day driven by a simulated clock, most of
// it spilled to a store in memory that can refuse writes or be damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>

#include "tessival/core/segment_codec.hpp"
#include "tessival/core/session_history.hpp"

namespace tessival::core {
namespace {

constexpr SessionTime kMs = kNanosPerMilli;
constexpr SessionTime kSecond = 1000 * kMs;
constexpr SessionTime kMinute = 60 * kSecond;
constexpr SessionTime kHour = 60 * kMinute;

// A spill store in memory: appends can be made to fail, bytes damaged,
// and released frames read back as zeros, as a punched hole does.
class MemoryStore final : public SpillStore {
public:
    Expected<std::uint64_t> append(std::span<const std::byte> frame) override {
        if (refuse_writes.load()) return unexpected("No space left on device");
        std::lock_guard lock(mutex_);
        const auto offset = static_cast<std::uint64_t>(bytes_.size());
        bytes_.insert(bytes_.end(), frame.begin(), frame.end());
        frames_.push_back({offset, frame.size()});
        live_ += frame.size();
        max_live_ = std::max(max_live_, live_);
        return offset;
    }
    Status read(std::uint64_t offset, std::span<std::byte> into) const override {
        std::lock_guard lock(mutex_);
        if (offset > bytes_.size() || bytes_.size() - offset < into.size()) return unexpected("short read");
        std::memcpy(into.data(), bytes_.data() + offset, into.size());
        return ok();
    }
    void release(std::uint64_t offset, std::uint64_t size) override {
        std::lock_guard lock(mutex_);
        std::fill_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), size, std::byte{0});
        live_ -= size;
    }

    struct Frame {
        std::uint64_t offset;
        std::size_t size;
    };
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    Expected<KeptSegment> decode(const Frame& frame) const {
        std::vector<std::byte> bytes(frame.size);
        if (auto read_back = read(frame.offset, bytes); !read_back) return unexpected(read_back.error());
        return decode_segment(bytes);
    }
    void flip(std::uint64_t offset) {
        std::lock_guard lock(mutex_);
        bytes_[offset] ^= std::byte{0x01};
    }
    void truncate(std::uint64_t size) {
        std::lock_guard lock(mutex_);
        bytes_.resize(size);
    }
    std::uint64_t max_live() const {
        std::lock_guard lock(mutex_);
        return max_live_;
    }

    std::atomic<bool> refuse_writes{false};

private:
    mutable std::mutex mutex_;
    std::vector<std::byte> bytes_;
    std::vector<Frame> frames_;
    std::uint64_t live_ = 0;
    std::uint64_t max_live_ = 0;
};

bool same_rows(const L2Book& a, const L2Book& b) { return a.bids() == b.bids() && a.asks() == b.asks(); }

// A stream driven by a simulated clock, remembering everything it fed the
// history: every depth record in order (for a replay from the start),
// every print and every view.
struct Day {
    SessionHistory history;
    L2Book live{"ABAT"};
    SessionTime now = 0;
    std::vector<DepthUpdate> replay_log;
    std::vector<std::pair<SessionTime, TradeUpdate>> prints;
    std::vector<ShownView> views;
    std::mt19937_64 random{23};

    explicit Day(HistoryOptions options) : history(std::move(options)) {}

    std::vector<DepthUpdate> batch(std::size_t count) {
        std::vector<DepthUpdate> records;
        std::uniform_int_distribution<int> position(0, 30), operation(0, 2), side(0, 1), exchange(0, 5), tick(0, 40);
        std::uniform_int_distribution<std::int64_t> size(0, 900);
        for (std::size_t i = 0; i < count; ++i) {
            const auto s = static_cast<DepthSide>(side(random));
            const double price = (s == DepthSide::Bid ? 99.0 - tick(random) * 0.01 : 101.0 + tick(random) * 0.01);
            records.push_back({position(random), static_cast<DepthOperation>(operation(random)), s, false, price,
                               size(random), "EX" + std::to_string(exchange(random))});
        }
        return records;
    }

    // Batches of up to `most` records every `step` for `span`, a print and
    // a view after each.
    void run(SessionTime span, SessionTime step, std::size_t most) {
        std::uniform_int_distribution<std::size_t> count(1, most);
        for (const SessionTime end = now + span; now < end;) {
            now += step;
            const auto records = batch(count(random));
            history.add_depth(records, live, now);
            live.apply_all(records);
            replay_log.insert(replay_log.end(), records.begin(), records.end());
            const TradeUpdate print{"t" + std::to_string(prints.size()), 100.0,
                                    static_cast<std::int64_t>(prints.size()), "EX"};
            history.add_trade(print, now);
            prints.emplace_back(now, print);
            if (prints.size() % 2 == 0) history.add_volume({static_cast<double>(prints.size()), 100.0}, now);
            view();
        }
    }
    void view() {
        const ShownView shown{now,
                              live.update_count(),
                              {0.1 * static_cast<double>(views.size()), std::nullopt, 1.0, 2, 3},
                              static_cast<double>(views.size()),
                              100.0};
        history.add_view(shown);
        views.push_back(shown);
    }
    // Prints alone, a view now and then.
    void quiet(SessionTime span) {
        for (const SessionTime end = now + span; now < end;) {
            now += 500 * kMs;
            const TradeUpdate print{"q", 100.0, 1, "EX"};
            history.add_trade(print, now);
            prints.emplace_back(now, print);
            if (prints.size() % 8 == 0) view();
        }
    }

    // The last view shown at or before `at`, as the stream knew it.
    std::optional<ShownView> view_then(SessionTime at) const {
        const auto after = std::upper_bound(views.begin(), views.end(), at,
                                            [](SessionTime moment, const ShownView& v) { return moment < v.at; });
        return after == views.begin() ? std::nullopt : std::optional<ShownView>(*std::prev(after));
    }
    std::vector<TradeUpdate> prints_then(SessionTime at, std::size_t count) const {
        std::vector<TradeUpdate> out;
        for (const auto& [when, print] : prints) {
            if (when <= at) out.push_back(print);
        }
        if (out.size() > count) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(count));
        return out;
    }
    // The book after the first `count` records, replayed from the start.
    L2Book replayed(std::uint64_t count) const {
        L2Book book{"ABAT"};
        for (std::uint64_t i = 0; i < count; ++i) book.apply(replay_log[static_cast<std::size_t>(i)]);
        return book;
    }
};

HistoryOptions spilled(std::shared_ptr<MemoryStore> store, SessionTime memory = kMinute,
                       std::uint64_t cap = kSpillByteCap) {
    return HistoryOptions{
        .memory_span = memory, .byte_cap = kHistoryByteCap, .spill = std::move(store), .spill_cap = cap};
}

// How many prints before a moment the history still has: all, or only
// those after a part that was given up or cannot be read.
enum class Prints { All, SinceALoss };

// Checks that the moment shows what the stream showed then.
void expect_moment(const Day& day, SessionTime at, const std::string& what, Prints kept = Prints::All) {
    SCOPED_TRACE(what);
    const auto view = day.history.view_at(at);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(*view, day.view_then(at));
    if (*view) {
        const auto book = day.history.book_for(**view);
        ASSERT_TRUE(book) << book.error();
        EXPECT_TRUE(same_rows(*book, day.replayed((*view)->update_count)));
    }
    const auto prints = day.history.trades_until(at, 5);
    ASSERT_TRUE(prints) << prints.error();
    const auto stream_prints = day.prints_then(at, 5);
    if (kept == Prints::All) {
        EXPECT_EQ(*prints, stream_prints);
    } else {
        ASSERT_FALSE(prints->empty());
        ASSERT_LE(prints->size(), stream_prints.size());
        EXPECT_TRUE(std::equal(prints->begin(), prints->end(),
                               stream_prints.end() - static_cast<std::ptrdiff_t>(prints->size())));
    }
}

TEST(SessionSpill, ADaySpilledRebuildsEveryMomentAsAReplayFromTheStart) {
    auto store = std::make_shared<MemoryStore>();
    Day day(spilled(store));
    // 6.5 hours: a batch every 2 s, a burst that fills segments by their
    // record count in a fraction of a second each, prints alone for a
    // while, and a ten-minute outage with nothing at all.
    day.run(kHour, 2 * kSecond, 20);
    const SessionTime burst_from = day.now;
    day.run(3 * kSecond, 10 * kMs, 300);
    const SessionTime burst_to = day.now;
    day.run(kHour, 2 * kSecond, 20);
    const SessionTime quiet_from = day.now;
    day.quiet(5 * kMinute);
    day.run(kHour, 2 * kSecond, 20);
    day.history.add_link_state(LinkState::Down, day.now);
    const SessionTime outage_from = day.now;
    day.now += 10 * kMinute;
    day.history.add_link_state(LinkState::Up, day.now);
    day.run(3 * kHour + 25 * kMinute, 2 * kSecond, 20);
    day.history.settle_spill();

    const std::size_t memory_segments = day.history.resident_segments();
    EXPECT_LE(memory_segments, 10u);  // about a minute's worth
    EXPECT_GT(day.history.segment_count(), 2000u);
    EXPECT_EQ(day.history.start(), 0);
    EXPECT_TRUE(day.history.take_notices().empty());

    struct Moment {
        const char* what;
        SessionTime at;
    };
    std::vector<Moment> moments = {
        {"before the first view", day.views.front().at - 1},
        {"the first record", day.views.front().at},
        {"inside a spilled segment", 20 * kMinute + 3 * kSecond},
        {"inside the burst", burst_from + (burst_to - burst_from) / 2},
        {"the burst's end", burst_to},
        {"among prints alone", quiet_from + 2 * kMinute + 250 * kMs},
        {"inside the outage", outage_from + 5 * kMinute},
        {"the last record", day.now},
    };
    // The tier boundary, one view at a time on both sides of it.
    for (SessionTime at = day.now - kMinute - 2 * kSegmentSpan; at <= day.now - kMinute + kSegmentSpan; at += kSecond) {
        moments.push_back({"around the tier boundary", at});
    }
    for (const Moment& moment : moments) expect_moment(day, moment.at, moment.what);
    EXPECT_EQ(day.history.link_state_at(outage_from + 5 * kMinute), LinkState::Down);
    EXPECT_EQ(day.history.link_state_at(outage_from + 11 * kMinute), LinkState::Up);
    EXPECT_EQ(day.history.outages(), (std::vector<Outage>{{outage_from, outage_from + 10 * kMinute}}));

    // A whole excerpt read from both tiers replays into the live book.
    const Expected<HistoryExcerpt> excerpt = day.history.excerpt(5 * kHour, day.now);
    ASSERT_TRUE(excerpt) << excerpt.error();
    L2Book replayed("ABAT");
    for (const auto& row : excerpt->book_rows) replayed.apply(row);
    for (const auto& record : excerpt->records) {
        if (record.kind == KeptRecord::Kind::Depth) replayed.apply(record.depth);
    }
    EXPECT_TRUE(same_rows(replayed, day.live));
}

TEST(SessionSpill, MemoryStaysBoundedHoweverLongTheDay) {
    auto store = std::make_shared<MemoryStore>();
    Day day(spilled(store));
    day.run(kHour, 2 * kSecond, 20);
    day.history.settle_spill();
    const std::size_t after_an_hour = day.history.memory_bytes();
    day.run(5 * kHour + 30 * kMinute, 2 * kSecond, 20);
    day.history.settle_spill();
    // The index grows by an entry per segment spilled: a few hundred bytes
    // for every ten seconds, never the records themselves.
    const std::size_t segments_added = day.history.segment_count() - 360;
    EXPECT_LE(day.history.memory_bytes(), after_an_hour + segments_added * 256);
    EXPECT_LE(day.history.resident_segments(), 10u);
}

// What the session reaches back to after each kind of trouble with its store.
TEST(SessionSpill, AStoreThatFillsUpOrFailsGivesUpTheOldestPartWithOneNotice) {
    struct Case {
        const char* what;
        std::uint64_t cap;
        bool refuse_all;     // a store that can never be written
        bool refuse_midway;  // a disk that fills up after an hour, then frees
        SpillCause cause;
    };
    for (const Case& c : {Case{"a cap of a few segments", 24'000, false, false, SpillCause::DiskCap},
                          Case{"a store that cannot be written", kSpillByteCap, true, false, SpillCause::WriteFailed},
                          Case{"a disk that fills up", kSpillByteCap, false, true, SpillCause::WriteFailed}}) {
        SCOPED_TRACE(c.what);
        auto store = std::make_shared<MemoryStore>();
        store->refuse_writes = c.refuse_all;
        Day day(spilled(store, kMinute, c.cap));
        std::vector<SpillNotice> notices;
        const auto collect = [&] {
            day.history.settle_spill();
            for (auto& notice : day.history.take_notices()) notices.push_back(std::move(notice));
        };
        day.run(kHour, 2 * kSecond, 20);
        collect();
        if (c.refuse_midway) store->refuse_writes = true;
        day.run(20 * kMinute, 2 * kSecond, 20);
        collect();
        if (c.refuse_midway) store->refuse_writes = false;
        day.run(20 * kMinute, 2 * kSecond, 20);
        collect();

        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].cause, c.cause);
        EXPECT_GT(notices[0].reaches_back_to, 0);
        EXPECT_EQ(notices[0].error.empty(), c.cause == SpillCause::DiskCap);
        EXPECT_LE(store->max_live(), c.cap);
        // The oldest moment left and the live one rebuild exactly.
        EXPECT_GT(day.history.start(), 0);
        EXPECT_LE(day.history.start(), day.now - kMinute);
        expect_moment(day, day.history.start(), "the oldest moment left", Prints::SinceALoss);
        expect_moment(day, day.now, "the live moment");
        EXPECT_EQ(*day.history.view_at(day.history.start() - 1), std::nullopt);
        if (c.refuse_midway) {
            // Spilled again once the disk had room: the part since is kept.
            EXPECT_LT(day.history.start(), day.now - 15 * kMinute);
            expect_moment(day, day.now - 10 * kMinute, "spilled after the disk had room again");
        }
    }
}

TEST(SessionSpill, ADamagedSpillMakesItsPartUnavailableNeverAnotherBook) {
    auto store = std::make_shared<MemoryStore>();
    Day day(spilled(store));
    day.run(30 * kMinute, 2 * kSecond, 20);
    day.history.settle_spill();
    const auto frames = store->frames();
    ASSERT_GT(frames.size(), 100u);

    // A view inside the 50th segment on disk, not its last one.
    const Expected<KeptSegment> target = store->decode(frames[50]);
    ASSERT_TRUE(target) << target.error();
    ASSERT_GE(target->views.size(), 2u);
    const ShownView inside = target->views.front();
    const Expected<KeptSegment> next = store->decode(frames[51]);
    ASSERT_TRUE(next);

    store->flip(frames[50].offset + frames[50].size / 2);
    const auto view = day.history.view_at(inside.at);
    ASSERT_FALSE(view);
    EXPECT_NE(view.error().find("is unavailable: damaged segment"), std::string::npos) << view.error();
    EXPECT_FALSE(day.history.book_for(inside));
    EXPECT_FALSE(day.history.trades_until(inside.at, 3));
    EXPECT_FALSE(day.history.excerpt(inside.at, inside.at + kSecond));
    ExcerptCursor cursor{.from = 0, .to = day.now};
    HistoryExcerpt piece;
    ExcerptPiece copied = ExcerptPiece::Copied;
    while (copied == ExcerptPiece::Copied) copied = day.history.copy_excerpt_piece(cursor, piece);
    EXPECT_EQ(copied, ExcerptPiece::Unavailable);
    EXPECT_NE(cursor.error.find("unavailable"), std::string::npos);
    // Its neighbours are whole.
    expect_moment(day, next->views.front().at, "the segment after", Prints::SinceALoss);
    expect_moment(day, inside.at - 3 * kSecond, "the segment before");

    // The newest frames cut off: the last one on disk is unavailable too.
    const Expected<KeptSegment> last = store->decode(frames.back());
    ASSERT_TRUE(last);
    store->truncate(frames.back().offset + frames.back().size - 7);
    const auto cut = day.history.book_for(last->views.front());
    ASSERT_FALSE(cut);
    EXPECT_NE(cut.error().find("unavailable"), std::string::npos);
    expect_moment(day, day.now, "the live moment");
}

}  // namespace
}  // namespace tessival::core
