/*
 * Drives a SessionHistory next to a live L2Book with seeded random depth records, prints and
 * views, then checks that the history can rebuild what the live book showed. The history cuts the
 * stream into segments, each with a checkpoint of the book, so the cases aim at what closes a
 * segment, what drops old ones, and whether books, trades, excerpts and link states stay right
 * across those edges. Throughout, a batch goes to the history first and to the live book second,
 * and a view is added after both.
 */
#include <gtest/gtest.h>

#include <random>

#include "tessival/core/session_history.hpp"

namespace tessival::core {
namespace {

constexpr SessionTime kMs = kNanosPerMilli;

// A seeded stream of depth records over a few dozen positions and
// exchanges, with deletes and zero sizes among them.
class RecordSource {
public:
    // A fixed seed gives the same stream on each run with the same standard library, so a failing
    // view number can be looked at again.
    explicit RecordSource(std::uint64_t seed) : random_(seed) {}

    // Records are drawn without looking at a book, so a position may lie past its rows and a
    // delete may find nothing there. The live and the rebuilt book only have to treat such records
    // alike.
    std::vector<DepthUpdate> batch(std::size_t count) {
        std::vector<DepthUpdate> records;
        std::uniform_int_distribution<int> position(0, 30), operation(0, 2), side(0, 1), exchange(0, 5), tick(0, 40);
        std::uniform_int_distribution<std::int64_t> size(0, 900);
        for (std::size_t i = 0; i < count; ++i) {
            const auto s = static_cast<DepthSide>(side(random_));
            // Bids run from 99.00 down to 98.60 and asks from 101.00 up to 101.40, so the two
            // sides never cross.
            const double price =
                (s == DepthSide::Bid ? 99.0 : 101.0) + (s == DepthSide::Bid ? -1 : 1) * tick(random_) * 0.01;
            // The draws sit in a braced list, which C++ evaluates from left to right; as plain
            // function arguments their order, and so the stream, could differ between compilers.
            records.push_back({position(random_), static_cast<DepthOperation>(operation(random_)), s, false, price,
                               size(random_), "EX" + std::to_string(exchange(random_))});
        }
        return records;
    }

    // Session::run draws its batch sizes from this same engine, so one seed fixes both the sizes
    // and the contents.
    std::mt19937_64& random() { return random_; }

private:
    std::mt19937_64 random_;
};

// Compares the rows on both sides and leaves update_count out.
bool same_rows(const L2Book& a, const L2Book& b) { return a.bids() == b.bids() && a.asks() == b.asks(); }

// Feeds `batches` batches to a live book and the history, a view after
// each, and returns the live book as each view saw it.
struct Session {
    SessionHistory history;
    L2Book live{"ABAT"};
    // Holds a full copy of the book per view, in the order of the views: while nothing has been
    // dropped, shown[i] belongs to views()[i].
    std::vector<L2Book> shown;
    SessionTime now = 0;

    explicit Session(std::size_t cap = kHistoryByteCap) : history(cap) {}

    void run(RecordSource& source, int batches, SessionTime step, bool with_trades) {
        std::uniform_int_distribution<std::size_t> batch_size(1, 300);
        for (int i = 0; i < batches; ++i) {
            now += step;
            const auto records = source.batch(batch_size(source.random()));
            // The history is handed the book as it stood before the batch. With the two calls
            // swapped, it would get a book that already holds these records and then the records
            // again.
            history.add_depth(records, live, now);
            live.apply_all(records);
            if (with_trades) history.add_trade({"t" + std::to_string(i), 100.0, i + 1, "EX"}, now);
            // Added after apply_all so that update_count takes in this batch; the count ties the
            // view to a point in the stream of depth records.
            history.add_view({now, live.update_count(), {}, static_cast<double>(i), 0.0});
            shown.push_back(live);
        }
    }
};

TEST(SessionHistory, EveryViewRebuildsTheBookItShowedAcrossSegments) {
    RecordSource source(7);
    Session session;
    // Batches 3 ms apart: segments close on their record count; then 900 ms
    // apart with prints between: on their time span.
    session.run(source, 400, 3 * kMs, false);
    session.run(source, 100, 900 * kMs, true);
    // The first run alone brings about 400 * 150 = 60,000 records in 1.2 seconds, or some 14
    // segments of 4,096. Without this check, the rebuilds below could pass inside a single
    // segment.
    ASSERT_GT(session.history.segment_count(), 10u);

    const std::vector<ShownView> views = session.history.views().value();
    ASSERT_EQ(views.size(), session.shown.size());
    for (std::size_t i = 0; i < views.size(); ++i) {
        // ASSERT stops at the first view that differs, as one wrong checkpoint would spoil many
        // views after it.
        ASSERT_TRUE(same_rows(session.history.book_for(views[i]).value(), session.shown[i])) << "view " << i;
        ASSERT_EQ(session.history.view_at(views[i].at).value(), views[i]);
    }
    // Between two views, the earlier one is what was shown.
    EXPECT_EQ(session.history.view_at(views[10].at + 1).value(), views[10]);
    // Before the first view the call still succeeds, with an empty optional: nothing shown yet is
    // not an error.
    EXPECT_EQ(session.history.view_at(views[0].at - 1).value(), std::nullopt);
}

TEST(SessionHistory, PrintsAloneOpenSegmentsWhoseCheckpointIsTheBookSoFar) {
    RecordSource source(11);
    Session session;
    session.run(source, 5, kMs, false);
    // Two minutes of prints and volume figures, no depth record.
    for (int i = 0; i < 1200; ++i) {
        session.now += 100 * kMs;
        session.history.add_trade({"p", 100.0, 1, "EX"}, session.now);
        session.history.add_volume({1000.0 + i, 100.0}, session.now);
    }
    session.run(source, 5, kMs, false);
    // The five batches on each side span a few milliseconds, so nearly all of these segments come
    // from the prints and volume figures. The later views rebuild only if the book is carried
    // through segments that hold no depth record.
    ASSERT_GT(session.history.segment_count(), 10u);
    const auto views = session.history.views().value();
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_TRUE(same_rows(session.history.book_for(views[i]).value(), session.shown[i])) << "view " << i;
    }
}

TEST(SessionHistory, TradesUntilAMomentAreTheNewestOnesUpToItOldestFirst) {
    SessionHistory history;
    // Print i has size i and comes at i * 10 ms, so a size tells which print came back.
    for (int i = 0; i < 5000; ++i) history.add_trade({std::to_string(i), 1.0, i, "X"}, i * 10 * kMs);

    struct Case {
        SessionTime at;
        std::size_t count;
        std::vector<std::int64_t> sizes;
    };
    // The moment itself counts: at 0 ms, print 0 is included. A limit cuts from the old end: up to
    // 30 ms there are prints 0 to 3, and a count of 2 leaves {2, 3}. A moment before the first
    // print gives an empty list.
    for (const Case& c : {Case{0, 3, {0}}, Case{25 * kMs, 200, {0, 1, 2}}, Case{30 * kMs, 2, {2, 3}}, Case{-1, 5, {}},
                          Case{49'990 * kMs, 2, {4998, 4999}}}) {
        const auto trades = history.trades_until(c.at, c.count).value();
        std::vector<std::int64_t> sizes;
        sizes.reserve(trades.size());
        for (const auto& trade : trades) sizes.push_back(trade.size);
        EXPECT_EQ(sizes, c.sizes) << "at " << c.at;
    }
    const auto last200 = history.trades_until(49'990 * kMs, 200).value();
    ASSERT_EQ(last200.size(), 200u);
    // Prints 4800 to 4999 are the newest 200, so the front must be the oldest of them.
    EXPECT_EQ(last200.front().size, 4800);
}

TEST(SessionHistory, MinutesOlderThanTheKeptSpanGoOldestFirst) {
    RecordSource source(3);
    Session session;
    // Forty minutes, a batch and a view every 200 ms.
    session.run(source, 12'000, 200 * kMs, true);
    const auto views = session.history.views().value();
    // Whole segments are dropped, so the oldest view may lie up to one segment span on either side
    // of the exact limit.
    const SessionTime oldest_kept = session.now - kKeepSpan - kSegmentSpan;
    EXPECT_GE(views.front().at, oldest_kept);
    EXPECT_LE(views.front().at, session.now - kKeepSpan + kSegmentSpan);
    // Batch, print and view share one timestamp in run, which lets the start of what is kept be
    // compared with the first view's time.
    EXPECT_EQ(session.history.start(), views.front().at);
    EXPECT_EQ(session.history.view_at(kMs).value(), std::nullopt);
    // What is kept still rebuilds exactly.
    const std::size_t first_kept = session.shown.size() - views.size();
    for (std::size_t i = 0; i < views.size(); i += 97) {
        EXPECT_TRUE(same_rows(session.history.book_for(views[i]).value(), session.shown[first_kept + i]));
    }
}

TEST(SessionHistory, MemoryStaysUnderItsCapWhateverTheRateAndTheNewestStay) {
    constexpr std::size_t kCap = 8u << 20;
    RecordSource source(5);
    // The 40 rounds cover just 8 simulated seconds, far less than the first case keeps whole, so
    // it is the byte cap and not age that drops segments here.
    Session session(kCap);
    SessionTime previous_start = 0;
    for (int round = 0; round < 40; ++round) {
        // A flood: 300-record batches every millisecond, prints with long texts.
        for (int i = 0; i < 200; ++i) {
            session.now += kMs;
            const auto records = source.batch(300);
            session.history.add_depth(records, session.live, session.now);
            session.live.apply_all(records);
            session.history.add_trade({std::string(40, 't'), 1.0, 1, std::string(30, 'x')}, session.now);
            session.history.add_view({session.now, session.live.update_count(), {}, 0.0, 0.0});
        }
        EXPECT_LE(session.history.memory_bytes(), kCap);
        // The start may stand still or move forward, but what has been dropped never comes back.
        EXPECT_GE(session.history.start(), previous_start);
        previous_start = session.history.start();
    }
    // A start of 0 means that nothing has been given up, so this shows that the cap was really
    // reached.
    EXPECT_GT(session.history.start(), 0);
    // The newest view is kept and rebuilds.
    const auto last = session.history.view_at(session.now).value();
    ASSERT_TRUE(last);
    EXPECT_TRUE(same_rows(session.history.book_for(*last).value(), session.live));
}

TEST(SessionHistory, AHugeBooksCheckpointDoesNotCloseItsSegment) {
    // 50,000 rows: the checkpoint alone is past a segment's byte limit.
    constexpr int kRowsPerSide = 25'000;
    Session session;
    for (int i = 0; i < kRowsPerSide; ++i) {
        // These rows go straight into the live book and not through the history, which can learn
        // of them only from the book that add_depth is handed.
        session.live.apply(
            {i, DepthOperation::Insert, DepthSide::Bid, false, 99.0 - i * 0.01, 100, "EX" + std::to_string(i % 6)});
        session.live.apply(
            {i, DepthOperation::Insert, DepthSide::Ask, false, 101.0 + i * 0.01, 100, "EX" + std::to_string(i % 6)});
    }
    // 1,000 updates a second for ten seconds, in batches every 100 ms.
    std::mt19937_64 random(13);
    std::uniform_int_distribution<int> position(0, kRowsPerSide - 1);
    for (int batch = 0; batch < 100; ++batch) {
        session.now += 100 * kMs;
        std::vector<DepthUpdate> records;
        for (int i = 0; i < 100; ++i) {
            const int at = position(random);
            // The price is worked out from the row as in the inserts above, so an update changes
            // size and exchange but keeps the side in price order.
            records.push_back({at, DepthOperation::Update, DepthSide::Bid, false, 99.0 - at * 0.01, 100 + i, "EX0"});
        }
        session.history.add_depth(records, session.live, session.now);
        session.live.apply_all(records);
        session.history.add_view({session.now, session.live.update_count(), {}, 0.0, 0.0});
    }
    // 10,000 records: one segment per 4,096 of them, not one per batch.
    EXPECT_LE(session.history.segment_count(), 4u);
    // The checkpoint still counts in the memory kept.
    EXPECT_GE(session.history.memory_bytes(), 2u * kRowsPerSide * 24);
    const auto last = session.history.view_at(session.now).value();
    ASSERT_TRUE(last);
    EXPECT_TRUE(same_rows(session.history.book_for(*last).value(), session.live));
}

TEST(SessionHistory, AnExcerptReplayedIntoAnEmptyBookEndsWithTheLiveBook) {
    RecordSource source(9);
    Session session;
    session.run(source, 300, 40 * kMs, true);
    session.history.set_contract({"Name", "Industry", "Category"});
    for (const SessionTime from : {SessionTime{0}, 5'000 * kMs, 11'500 * kMs}) {
        const HistoryExcerpt excerpt = session.history.excerpt(from, session.now).value();
        L2Book replayed("ABAT");
        // The rows give the book as it stood where the excerpt begins and must go in before the
        // records, whose positions refer to that book.
        for (const auto& row : excerpt.book_rows) replayed.apply(row);
        std::size_t trades = 0;
        // Starting from the requested moment makes the first comparison also check that no record
        // is older than it.
        SessionTime previous = from;
        for (const auto& record : excerpt.records) {
            EXPECT_GE(record.at, previous);
            previous = record.at;
            if (record.kind == KeptRecord::Kind::Depth) replayed.apply(record.depth);
            if (record.kind == KeptRecord::Kind::Trade) ++trades;
        }
        EXPECT_TRUE(same_rows(replayed, session.live)) << "from " << from;
        // Prints come every 40 ms from 40 ms to 12,000 ms, both ends included. From 5,000 ms that
        // is 7,000 / 40 + 1 = 176; from 11,500 ms the division rounds 12.5 down to 12, and the
        // prints from 11,520 ms on make 13.
        EXPECT_EQ(trades, static_cast<std::size_t>((session.now - std::max(from, 40 * kMs)) / (40 * kMs) + 1));
        ASSERT_TRUE(excerpt.contract);
        EXPECT_EQ(excerpt.contract->long_name, "Name");
    }
    // Up to a moment: the book then.
    const auto views = session.history.views().value();
    const HistoryExcerpt upto = session.history.excerpt(0, views[150].at).value();
    L2Book replayed("ABAT");
    // An excerpt from 0 begins with an empty book, so the records alone are enough to rebuild it.
    for (const auto& record : upto.records) {
        if (record.kind == KeptRecord::Kind::Depth) replayed.apply(record.depth);
    }
    EXPECT_TRUE(same_rows(replayed, session.shown[150]));
}

TEST(SessionHistory, AnExcerptCopiedASegmentAtATimeIsTheWholeExcerptAndNoticesADroppedSegment) {
    RecordSource source(17);
    Session session;
    session.run(source, 300, 40 * kMs, true);
    session.history.set_contract({"Name", "Industry", "Category"});
    const SessionTime from = 3'000 * kMs, to = 9'000 * kMs;
    // The whole excerpt and the cursor get the same range and depth limit; otherwise their
    // starting moments and book rows could not be compared.
    const HistoryExcerpt whole = session.history.excerpt(from, to, 20'000).value();

    ExcerptCursor cursor{.from = from, .to = to, .depth_limit = 20'000};
    HistoryExcerpt piece;
    std::vector<KeptRecord> records;
    int pieces = 0;
    // The cursor carries the position from call to call, and piece is refilled each time, so its
    // records have to be saved before the next call. The loop ends on any result but Copied; a
    // stop that came too early shows up in the size check below.
    while (session.history.copy_excerpt_piece(cursor, piece) == ExcerptPiece::Copied) {
        if (pieces++ == 0) {
            EXPECT_EQ(piece.from, whole.from);
            EXPECT_EQ(piece.book_rows, whole.book_rows);
            ASSERT_TRUE(piece.contract);
        }
        records.insert(records.end(), piece.records.begin(), piece.records.end());
    }
    // Proves that the excerpt was really split; a single piece would match the whole without
    // testing the joins.
    EXPECT_GT(pieces, 2);
    ASSERT_EQ(records.size(), whole.records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].at, whole.records[i].at) << i;
        EXPECT_EQ(records[i].kind, whole.records[i].kind) << i;
        EXPECT_EQ(records[i].depth, whole.records[i].depth) << i;
    }

    // The first piece copied, then forty minutes more: the next one is gone.
    ExcerptCursor stale{.from = 0, .to = session.now};
    ASSERT_EQ(session.history.copy_excerpt_piece(stale, piece), ExcerptPiece::Copied);
    session.run(source, 12'000, 200 * kMs, false);
    // Lost is reported instead of carrying on with the next segment still kept: records replayed
    // across such a gap would end in a wrong book.
    EXPECT_EQ(session.history.copy_excerpt_piece(stale, piece), ExcerptPiece::Lost);
}

TEST(SessionHistory, TheLinksStateIsKeptAsItsChangesAndOutlivesTheSegmentsBeforeIt) {
    RecordSource source(19);
    Session session;
    session.run(source, 10, 100 * kMs, false);
    session.history.add_link_state(LinkState::Down, 2'000 * kMs);
    session.history.add_link_state(LinkState::Down, 2'500 * kMs);  // no change
    session.history.add_link_state(LinkState::Up, 3'000 * kMs);
    struct Case {
        SessionTime at;
        LinkState state;
    };
    // With no change recorded yet the link counts as up, and a change holds from its own moment
    // on: up at 1,999 ms, down at 2,000 ms.
    for (const Case& c : {Case{0, LinkState::Up}, Case{1'999 * kMs, LinkState::Up}, Case{2'000 * kMs, LinkState::Down},
                          Case{2'600 * kMs, LinkState::Down}, Case{3'000 * kMs, LinkState::Up}}) {
        EXPECT_EQ(session.history.link_state_at(c.at), c.state) << c.at;
    }
    // The repeated Down at 2,500 ms neither starts a second outage nor moves the beginning of the
    // first.
    EXPECT_EQ(session.history.outages(), (std::vector<Outage>{{2'000 * kMs, 3'000 * kMs}}));
    // Down for good, then forty minutes on: the old changes go, the state
    // stays, and the outage still under way begins where the session does.
    session.history.add_link_state(LinkState::Down, 3'100 * kMs);
    // An outage without an end is one still under way.
    EXPECT_EQ(session.history.outages(),
              (std::vector<Outage>{{2'000 * kMs, 3'000 * kMs}, {3'100 * kMs, std::nullopt}}));
    session.run(source, 12'000, 200 * kMs, false);
    // The change to Down at 3,100 ms is far older than the kept span by now, so the state has to
    // be carried forward to the new start; falling back to the initial Up would be wrong.
    EXPECT_EQ(session.history.link_state_at(session.history.start()), LinkState::Down);
    EXPECT_EQ(session.history.link_state_at(session.now), LinkState::Down);
    EXPECT_EQ(session.history.outages(), (std::vector<Outage>{{session.history.start(), std::nullopt}}));
}

}  // namespace
}  // namespace tessival::core
