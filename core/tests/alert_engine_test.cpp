/*
 * Checks the alert engine from outside: events go in with made-up times, and the texts and counts
 * of the firings that come back are compared as one list, so a missing, extra or misplaced firing
 * fails. Price, print, limit band and feed rules are driven by streams of steps, book rules by
 * depth records against a small starting book. The traded-or-pulled cases replay the same stamped
 * events in every order two independent streams could deliver them. Checks of rule validation and
 * of the number formats close the set. No test sleeps, because the clock is an argument.
 */
#include "tessival/core/alert_engine.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <variant>

namespace tessival::core {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// An hour past the clock's epoch, which leaves room for the stamps before the start that some
// cases use, such as -1,200 ms, and for the clock in hand_over that begins an hour earlier.
const Clock::time_point kStart = Clock::time_point{} + std::chrono::hours(1);

// Each rule made here has the id "r1". Tests that carry state from one engine to another overwrite
// the id, so that their two rules can be told apart.
AlertRule rule(AlertCondition condition, bool one_shot = false) {
    return AlertRule{"r1", "ABAT", condition, true, one_shot};
}

// What the engine told, as (text, count) pairs.
using Told = std::vector<std::pair<std::string, std::uint32_t>>;

// Appends without clearing, so one list gathers the firings of many calls in the order they were
// told, and a test can compare the whole story at its end.
void collect(Told& told, const std::vector<AlertFiring>& firings) {
    for (const auto& firing : firings) told.emplace_back(firing.text, firing.count);
}

// One step of a stream: a print, a feed signal, or only the clock moving.
struct Print {
    double price;
    std::int64_t size = 100;
    std::string exchange = "ARCA";
};
struct Feed {
    bool reconnecting;
    int silent_s;
};
// Carries no data: firings held back by a rule's interval come out when the clock moves, and this
// step moves it without a print that could itself change the rule's state.
struct Tick {};
struct Step {
    int at_ms;
    std::variant<Print, Feed, Tick> what;
};

// One named stream for one rule. An empty `expected` is a claim too: the steps must tell nothing
// at all.
struct StreamCase {
    const char* name;
    AlertRule rule;
    std::vector<Step> steps;
    Told expected;
};

// Each `at_ms` counts from kStart, not from the step before, so {1, …} followed by {10'001, …}
// lies ten seconds apart. Every step makes one engine call, and what it returns is added before
// the next.
Told run(AlertEngine& engine, const std::vector<Step>& steps) {
    Told told;
    for (const auto& step : steps) {
        const auto now = kStart + milliseconds(step.at_ms);
        if (const auto* print = std::get_if<Print>(&step.what)) {
            collect(told,
                    engine.on_print(TradeUpdate{"09:41:07.000", print->price, print->size, print->exchange}, now));
        } else if (const auto* feed = std::get_if<Feed>(&step.what)) {
            collect(told, engine.on_feed(FeedSignal{feed->reconnecting, std::chrono::seconds(feed->silent_s)}, now));
        } else {
            collect(told, engine.tick(now));
        }
    }
    return told;
}

class AlertStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(AlertStream, TellsWhatItShould) {
    AlertEngine engine("ABAT", {GetParam().rule});
    // Set for each stream, though only the Luld cases have a rule that looks at it. It must come
    // before the steps, as the first print of a case may already be near a limit.
    engine.set_luld_band(4.62, 3.78);
    EXPECT_EQ(run(engine, GetParam().steps), GetParam().expected);
}

using Dir = PriceCondition::Direction;
// Both directions share the level 4.20, and a print at exactly 4.20 satisfies either one. Cases
// can therefore differ in direction alone.
const PriceCondition kAbove{4.20, Dir::AtOrAbove};
const PriceCondition kBelow{4.20, Dir::AtOrBelow};

// A crossing needs an earlier print on the other side, so most cases open with one: 4.19 arms the
// upward rule and 4.21 fires it, while a first print of 4.25 does not arm it. After a firing at 1
// ms the rule's interval runs to 10,001 ms. Crossings at 2,001 and 3,001 ms are held until then
// and come out as one firing with the newest text, 4.24, and the count 2; the tick at 9,999 ms is
// still too early.
INSTANTIATE_TEST_SUITE_P(
    Price, AlertStream,
    ::testing::Values(
        StreamCase{"CrossingUp", rule(kAbove), {{0, Print{4.18}}, {1, Print{4.21}}}, {{"ABAT 4.21 ≥ 4.20", 1}}},
        StreamCase{
            "ReachingTheLevelExactly", rule(kAbove), {{0, Print{4.19}}, {1, Print{4.2}}}, {{"ABAT 4.20 ≥ 4.20", 1}}},
        StreamCase{"CrossingDown", rule(kBelow), {{0, Print{4.25}}, {1, Print{4.20}}}, {{"ABAT 4.20 ≤ 4.20", 1}}},
        StreamCase{"AlreadyPastTheLevelIsNoCrossing", rule(kAbove), {{0, Print{4.25}}, {1, Print{4.26}}}, {}},
        StreamCase{"CrossingUpIsNotCrossingDown", rule(kBelow), {{0, Print{4.19}}, {1, Print{4.25}}}, {}},
        StreamCase{"StayingPastTheLevelTellsOnce",
                   rule(kAbove),
                   {{0, Print{4.19}}, {1, Print{4.21}}, {20'000, Print{4.22}}},
                   {{"ABAT 4.21 ≥ 4.20", 1}}},
        StreamCase{"ReArmsOnceBackBelow",
                   rule(kAbove),
                   {{0, Print{4.19}}, {1, Print{4.21}}, {15'000, Print{4.19}}, {15'001, Print{4.22}}},
                   {{"ABAT 4.21 ≥ 4.20", 1}, {"ABAT 4.22 ≥ 4.20", 1}}},
        StreamCase{"OneShotFiresOnce",
                   rule(kAbove, true),
                   {{0, Print{4.19}}, {1, Print{4.21}}, {15'000, Print{4.19}}, {15'001, Print{4.22}}},
                   {{"ABAT 4.21 ≥ 4.20", 1}}},
        StreamCase{"CrossingsInsideTheIntervalAreToldTogetherWhenItEnds",
                   rule(kAbove),
                   {{0, Print{4.19}},
                    {1, Print{4.21}},
                    {2'000, Print{4.19}},
                    {2'001, Print{4.23}},
                    {3'000, Print{4.19}},
                    {3'001, Print{4.24}},
                    {9'999, Tick{}},
                    {10'001, Tick{}}},
                   {{"ABAT 4.21 ≥ 4.20", 1}, {"ABAT 4.24 ≥ 4.20", 2}}},
        StreamCase{"SmallPricesHaveFourDecimals",
                   rule(PriceCondition{0.5, Dir::AtOrBelow}),
                   {{0, Print{0.51}}, {1, Print{0.4999}}},
                   {{"ABAT 0.4999 ≤ 0.5000", 1}}}),
    [](const auto& test) { return std::string(test.param.name); });

// The size is inclusive: 4,999 shares stay quiet and 5,000 fire. A large print needs no re-arming,
// and one exactly 10,000 ms after the last firing is told at once with the count 1. In the last
// case the rule has no size, the engine has no threshold, and a single print is too little to
// derive one from, so even a million shares tell nothing.
INSTANTIATE_TEST_SUITE_P(
    Print, AlertStream,
    ::testing::Values(
        StreamCase{"AtTheSize",
                   rule(PrintCondition{5000}),
                   {{0, Print{4.21, 4999}}, {1, Print{4.21, 5000, "NSDQ"}}},
                   {{"ABAT print 5,000 @ 4.21 NSDQ", 1}}},
        StreamCase{"WithoutExchange",
                   rule(PrintCondition{5000}),
                   {{0, Print{4.21, 12500, ""}}},
                   {{"ABAT print 12,500 @ 4.21", 1}}},
        StreamCase{"EveryLargePrintAfterTheIntervalIsToldAgain",
                   rule(PrintCondition{5000}),
                   {{0, Print{4.21, 6000}}, {10'000, Print{4.22, 7000}}},
                   {{"ABAT print 6,000 @ 4.21 ARCA", 1}, {"ABAT print 7,000 @ 4.22 ARCA", 1}}},
        StreamCase{"WithoutASizeNorAThresholdNothing", rule(PrintCondition{}), {{0, Print{4.21, 1'000'000}}}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// The distance is a percentage of the print's price, not of the limit: (4.62 - 4.58) / 4.58 is
// 0.87 %, while 4.50 is 2.67 % away and stays quiet. With a 2 % rule, 4.59 is still near and not
// told again; 4.40 is 5 % away and re-arms the rule, so 4.60 fires once the interval is over.
INSTANTIATE_TEST_SUITE_P(
    Luld, AlertStream,
    ::testing::Values(StreamCase{"NearLimitUp",
                                 rule(LuldCondition{}),
                                 {{0, Print{4.50}}, {1, Print{4.58}}},
                                 {{"ABAT 4.58 within 0.87 % of limit up 4.62", 1}}},
                      StreamCase{"NearLimitDown",
                                 rule(LuldCondition{}),
                                 {{0, Print{3.80}}},
                                 {{"ABAT 3.80 within 0.53 % of limit down 3.78", 1}}},
                      StreamCase{"ReArmsOnceAway",
                                 rule(LuldCondition{2.0}),
                                 {{0, Print{4.58}}, {1, Print{4.59}}, {2, Print{4.40}}, {20'000, Print{4.60}}},
                                 {{"ABAT 4.58 within 0.87 % of limit up 4.62", 1},
                                  {"ABAT 4.60 within 0.43 % of limit up 4.62", 1}}}),
    [](const auto& test) { return std::string(test.param.name); });

// Five seconds are short of the ten asked for and twelve fire. Thirteen belong to the same silence
// and add nothing, zero ends it, and eleven after the interval fire anew. A reconnecting feed is
// likewise told once for as long as the signal stays on, however its silent seconds grow.
INSTANTIATE_TEST_SUITE_P(Feed, AlertStream,
                         ::testing::Values(StreamCase{"Silent",
                                                      rule(FeedCondition{10}),
                                                      {{0, Feed{false, 5}},
                                                       {1, Feed{false, 12}},
                                                       {2, Feed{false, 13}},
                                                       {3, Feed{false, 0}},
                                                       {20'000, Feed{false, 11}}},
                                                      {{"ABAT feed silent 12 s", 1}, {"ABAT feed silent 11 s", 1}}},
                                           StreamCase{"Reconnecting",
                                                      rule(FeedCondition{}),
                                                      {{0, Feed{false, 0}}, {1, Feed{true, 3}}, {2, Feed{true, 4}}},
                                                      {{"ABAT feed reconnecting", 1}}}),
                         [](const auto& test) { return std::string(test.param.name); });

// (4.04 - 4.00) / 4.00 * 100 comes out as 1.0000000000000009: exactly 1 % in decimals.
TEST(AlertEngine, ABandExactlyThePercentageAwayIsWithinIt) {
    // The lower limit 3.96 is also exactly 1 % from 4.00, so the print is within reach of both
    // limits; the expected list has one firing, and it names the upper one.
    AlertEngine engine("ABAT", {rule(LuldCondition{})});
    engine.set_luld_band(4.04, 3.96);
    Told told;
    collect(told, engine.on_print(TradeUpdate{"t", 4.00, 100, ""}, kStart));
    EXPECT_EQ(told, (Told{{"ABAT 4.00 within 1.00 % of limit up 4.04", 1}}));
}

TEST(AlertEngine, PrintRulesWithoutASizeUseTheLargePrintThreshold) {
    AlertEngine engine("ABAT", {rule(PrintCondition{})});
    // The rule carries no size of its own, so this threshold decides, and reaching it is enough.
    // Both prints have the same stamp: had 1,999 fired, it would have been the one told and 2,000
    // would have been held.
    engine.set_large_print_size(2000);
    Told told;
    collect(told, engine.on_print(TradeUpdate{"t", 4.21, 1999, ""}, kStart));
    collect(told, engine.on_print(TradeUpdate{"t", 4.21, 2000, ""}, kStart));
    EXPECT_EQ(told, (Told{{"ABAT print 2,000 @ 4.21", 1}}));
}

TEST(AlertEngine, WithoutTheTradersSizeALargePrintIsFourTimesTheMedianOfTheNewestPrints) {
    Told told;
    // Prints go to whichever engine is passed in, but all firings land in the one shared `told`,
    // which is why it is cleared before the second engine is used.
    const auto print = [&](AlertEngine& engine, std::int64_t size, int at_s) {
        collect(told, engine.on_print(TradeUpdate{"t", 4.21, size, ""}, kStart + std::chrono::seconds(at_s)));
    };
    // Eight prints of 100 and one huge print make nine, still too few for a median, so the million
    // shares go untold. With the tenth the median exists, and the huge print among the ten does
    // not move it: the middle values are both 100, where an average would be above 100,000.
    AlertEngine engine("ABAT", {rule(PrintCondition{})});
    for (int i = 0; i < 8; ++i) print(engine, 100, 0);
    print(engine, 1'000'000, 0);  // the ninth print: too few for a median
    EXPECT_TRUE(told.empty());
    print(engine, 399, 0);   // median of 100 ×8, 399, 1,000,000 is 100: 399 is under 400
    print(engine, 400, 20);  // the median is still 100
    EXPECT_EQ(told, (Told{{"ABAT print 400 @ 4.21", 1}}));

    // Only the newest prints count: once 200 of 100 follow 200 of 1,000, the
    // median is 100 again (over all 400 it would be 550).
    told.clear();
    AlertEngine newest("ABAT", {rule(PrintCondition{})});
    // The first round sets a median of 1,000, so none of its own prints comes near the 4,000
    // needed. The second round pushes all of them out of the window; afterwards 400 shares are
    // four times the new median of 100. A median of 550 would have asked for 2,200 and told
    // nothing.
    for (std::size_t i = 0; i < kMedianPrints; ++i) print(newest, 1000, 0);
    for (std::size_t i = 0; i < kMedianPrints; ++i) print(newest, 100, 0);
    EXPECT_TRUE(told.empty());
    print(newest, 400, 0);
    EXPECT_EQ(told, (Told{{"ABAT print 400 @ 4.21", 1}}));
}

TEST(AlertEngine, AnUnchangedRuleKeepsItsStateWhenTheRulesAreEdited) {
    AlertRule price = rule(kAbove);
    price.id = "price";
    AlertEngine before("ABAT", {price});
    Told told;
    collect(told, before.on_print(TradeUpdate{"t", 4.19, 100, ""}, kStart));
    collect(told, before.on_print(TradeUpdate{"t", 4.21, 100, ""}, kStart + milliseconds(1)));
    collect(told, before.on_print(TradeUpdate{"t", 4.19, 100, ""}, kStart + milliseconds(2)));  // re-armed

    // The new rule is placed ahead of the old one, which moves from first to second place. State
    // matched by position would land on the wrong rule and the test would fail. Its size of a
    // million keeps the new rule itself quiet.
    AlertRule added = rule(PrintCondition{1'000'000});
    added.id = "added";
    AlertEngine edited("ABAT", {added, price});
    edited.carry_over(before);
    // Armed, and inside the interval of its first telling: held, then told with the count.
    collect(told, edited.on_print(TradeUpdate{"t", 4.22, 100, ""}, kStart + milliseconds(2'000)));
    // The first telling was at 1 ms in the earlier engine, so its interval ends at 10,001 ms. The
    // crossing at 2,000 ms is told here, which takes both the armed state and the time of the last
    // telling from the old engine.
    collect(told, edited.tick(kStart + milliseconds(10'001)));
    EXPECT_EQ(told, (Told{{"ABAT 4.21 ≥ 4.20", 1}, {"ABAT 4.22 ≥ 4.20", 1}}));

    // A fresh engine without the carry-over would have started disarmed.
    AlertEngine fresh("ABAT", {price});
    EXPECT_TRUE(fresh.on_print(TradeUpdate{"t", 4.22, 100, ""}, kStart).empty());
}

// Either rule would fire on the print of 100 shares if it were kept, since both ask for just one
// share. Silence therefore shows that the other symbol and the disabled rule were dropped.
TEST(AlertEngine, KeepsOnlyTheEnabledRulesOfItsSymbol) {
    AlertRule other = rule(PrintCondition{1});
    other.symbol = "ZZZ";
    AlertRule disabled = rule(PrintCondition{1});
    disabled.enabled = false;
    AlertEngine engine("ABAT", {other, disabled});
    EXPECT_TRUE(engine.on_print(TradeUpdate{"t", 4.21, 100, ""}, kStart).empty());
}

// The list of spent rules is empty before the firing and holds the rule's id after it, so a caller
// can learn from it which one-shot rules are used up.
TEST(AlertEngine, OneShotRulesAreListedAsSpentOnceFired) {
    AlertEngine engine("ABAT", {rule(PrintCondition{100}, true)});
    EXPECT_TRUE(engine.spent().empty());
    EXPECT_EQ(engine.on_print(TradeUpdate{"t", 4.21, 100, ""}, kStart).size(), 1U);
    EXPECT_EQ(engine.spent(), std::vector<std::string>{"r1"});
}

// The book side: rows by position, as the relay sends them.
DepthUpdate row(std::int32_t position, DepthOperation operation, DepthSide side, double price, std::int64_t size,
                std::string exchange) {
    return DepthUpdate{position, operation, side, false, price, size, std::move(exchange)};
}

constexpr auto kInsert = DepthOperation::Insert;
constexpr auto kUpdate = DepthOperation::Update;
constexpr auto kDelete = DepthOperation::Delete;
constexpr auto kBid = DepthSide::Bid;
constexpr auto kAsk = DepthSide::Ask;

struct BookCase {
    const char* name;
    AlertCondition condition;
    std::vector<DepthUpdate> change;                  // applied after the starting book
    std::vector<std::pair<int, Print>> prints_after;  // ms after the change
    Told expected;                                    // after the traded window closes
};

// Bids 4.20 ARCA 100 (position 0), 4.19 NSDQ 6,000 (1), 4.18 EDGX 100 (2);
// asks 4.21 ARCA 6,000 (0), 4.22 NSDQ 100 (1).
L2Book starting_book() {
    // On each side position 0 is the best price. The large rows, 6,000 shares each, sit at
    // different depths: second on the bid side and first on the ask side, which gives the cases
    // one to grow, one to remove and small ones between them.
    L2Book book("ABAT");
    book.apply_all(
        std::vector<DepthUpdate>{row(0, kInsert, kBid, 4.20, 100, "ARCA"), row(1, kInsert, kBid, 4.19, 6000, "NSDQ"),
                                 row(2, kInsert, kBid, 4.18, 100, "EDGX"), row(0, kInsert, kAsk, 4.21, 6000, "ARCA"),
                                 row(1, kInsert, kAsk, 4.22, 100, "NSDQ")});
    return book;
}

class BookAlerts : public ::testing::TestWithParam<BookCase> {};

TEST_P(BookAlerts, TellWhatTheBookDid) {
    AlertEngine engine("ABAT", {rule(GetParam().condition)});
    ASSERT_TRUE(engine.watches_book());
    L2Book book = starting_book();
    Told told;
    for (const auto& record : GetParam().change) {
        // The engine must see each record before the book takes it in. A delete record arrives
        // with size 0, so how much is leaving, and at which price, can only be read from the row
        // as it still stands in the book.
        collect(told, engine.on_depth(record, book, kStart));
        book.apply(record);
    }
    for (const auto& [at_ms, print] : GetParam().prints_after) {
        collect(told, engine.on_print(TradeUpdate{"t", print.price, print.size, print.exchange},
                                      kStart + milliseconds(at_ms)));
    }
    // A shrink is not decided when it happens but once its window and the grace are over, so
    // without this last tick the pulled and traded cases would have nothing to compare.
    collect(told, engine.tick(kStart + kTradedWindow + kTradedGrace));
    EXPECT_EQ(told, GetParam().expected);
}

// Five thousand shares within the best two price levels. The sizes in the cases sit on either side
// of that number, and the third bid price, 4.18, lies just outside.
const RestingSizeCondition kResting{5000, 2};
const SizePulledCondition kPulledOrTraded{5000, 2, SizePulledCondition::Report::Both};

// Levels are counted by price, not by row: an ask inserted at position 3 with price 4.21 is still
// at the first level. Sizes are judged row by row, so 4,900 next to the 100 that ARCA already
// shows at 4.20 do not add up to 5,000. A row fires when it newly reaches the size, from 100 to
// 5,500 for instance; going from 6,000 to 9,000 it was large before. Moving 4.19 to 4.18 makes
// 4.18 the second level.
INSTANTIATE_TEST_SUITE_P(
    RestingSize, BookAlerts,
    ::testing::Values(
        BookCase{"NewAtTheInside",
                 kResting,
                 {row(3, kInsert, kAsk, 4.21, 5000, "NSDQ")},
                 {},
                 {{"ABAT ask 5,000 @ 4.21 NSDQ", 1}}},
        BookCase{"GrownPastTheSize",
                 kResting,
                 {row(0, kUpdate, kBid, 4.20, 5500, "ARCA")},
                 {},
                 {{"ABAT bid 5,500 @ 4.20 ARCA", 1}}},
        BookCase{"EachRowIsAnOrderOfItsOwn", kResting, {row(3, kInsert, kBid, 4.20, 4900, "ARCA")}, {}, {}},
        BookCase{"MovedToAPriceWithinTheLevels",
                 kResting,
                 {row(1, kUpdate, kBid, 4.18, 6000, "NSDQ")},
                 {},
                 {{"ABAT bid 6,000 @ 4.18 NSDQ", 1}}},
        BookCase{"ASecondInsideTheIntervalIsHeld",
                 kResting,
                 {row(3, kInsert, kAsk, 4.22, 7000, "EDGX"), row(4, kInsert, kBid, 4.20, 8000, "EDGX")},
                 {},
                 {{"ABAT ask 7,000 @ 4.22 EDGX", 1}}},
        BookCase{"BelowTheSize", kResting, {row(3, kInsert, kBid, 4.20, 4899, "ARCA")}, {}, {}},
        BookCase{"OutsideTheLevels", kResting, {row(3, kInsert, kBid, 4.18, 9000, "ARCA")}, {}, {}},
        BookCase{"AlreadyLargeGrowingMore", kResting, {row(1, kUpdate, kBid, 4.19, 9000, "NSDQ")}, {}, {}}),
    [](const auto& test) { return std::string(test.param.name); });

// What counts is the size that left its price: 6,000 down to 1,000 is exactly 5,000 and fires,
// down to 1,001 is 4,999 and does not. A row moved from 4.19 to 4.17 has left 4.19 in full. Two
// better bids push 4.19 to the fourth level, yet its shares are still there, so nothing is told.
// Prints count only at the same price and exchange and less than 1,000 ms later; 4,000 and 2,000
// together cover the 6,000.
INSTANTIATE_TEST_SUITE_P(
    SizePulled, BookAlerts,
    ::testing::Values(BookCase{"GoneWithoutPrintsIsPulled",
                               kPulledOrTraded,
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {},
                               {{"ABAT ask 6,000 @ 4.21 ARCA pulled", 1}}},
                      BookCase{"GoneWithPrintsCoveringItIsTraded",
                               kPulledOrTraded,
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {{100, Print{4.21, 4000}}, {900, Print{4.21, 2000}}},
                               {{"ABAT ask 6,000 @ 4.21 ARCA traded", 1}}},
                      BookCase{"PartlyTradedIsPulledWithWhatTraded",
                               kPulledOrTraded,
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {{100, Print{4.21, 1000}}},
                               {{"ABAT ask 6,000 @ 4.21 ARCA pulled (1,000 traded)", 1}}},
                      BookCase{"PrintsElsewhereDoNotCount",
                               kPulledOrTraded,
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {{100, Print{4.21, 6000, "NSDQ"}}, {200, Print{4.22, 6000, "ARCA"}}},
                               {{"ABAT ask 6,000 @ 4.21 ARCA pulled", 1}}},
                      BookCase{"PrintsAfterTheSecondDoNotCount",
                               kPulledOrTraded,
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {{1000, Print{4.21, 6000}}},
                               {{"ABAT ask 6,000 @ 4.21 ARCA pulled", 1}}},
                      BookCase{"ShrinkingByTheSize",
                               kPulledOrTraded,
                               {row(1, kUpdate, kBid, 4.19, 1000, "NSDQ")},
                               {},
                               {{"ABAT bid 5,000 @ 4.19 NSDQ pulled", 1}}},
                      BookCase{"ShrinkingByLess", kPulledOrTraded, {row(1, kUpdate, kBid, 4.19, 1001, "NSDQ")}, {}, {}},
                      BookCase{"MovedAwayIsGoneFromItsPrice",
                               kPulledOrTraded,
                               {row(1, kUpdate, kBid, 4.17, 6000, "NSDQ")},
                               {},
                               {{"ABAT bid 6,000 @ 4.19 NSDQ pulled", 1}}},
                      BookCase{"UpdatedToSizeZeroIsGone",
                               kPulledOrTraded,
                               {row(0, kUpdate, kAsk, 4.21, 0, "ARCA")},
                               {},
                               {{"ABAT ask 6,000 @ 4.21 ARCA pulled", 1}}},
                      BookCase{"PushedDeeperByBetterPricesIsNotGone",
                               kPulledOrTraded,
                               {row(3, kInsert, kBid, 4.205, 100, "EDGX"), row(4, kInsert, kBid, 4.204, 100, "EDGX")},
                               {},
                               {}},
                      BookCase{"OnlyPulledAsked",
                               SizePulledCondition{5000, 2, SizePulledCondition::Report::Pulled},
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {{100, Print{4.21, 6000}}},
                               {}},
                      BookCase{"OnlyTradedAsked",
                               SizePulledCondition{5000, 2, SizePulledCondition::Report::Traded},
                               {row(0, kDelete, kAsk, 4.21, 0, "ARCA")},
                               {},
                               {}},
                      BookCase{"OutsideTheLevels",
                               SizePulledCondition{5000, 1, SizePulledCondition::Report::Both},
                               {row(1, kDelete, kBid, 4.19, 0, "NSDQ")},
                               {},
                               {}}),
    [](const auto& test) { return std::string(test.param.name); });

// Traded or pulled, by arrival stamps: a book with bid 2,000 @ 19.99 NSDQ
// (position 0), 100 @ 19.98 ARCA (1) and ask 1,200 @ 20.06 BATS (0); the
// shrinks and the prints of each case at their arrival (ms from the start),
// each stream in its own order. The two tasks hand them to the engine in any
// interleaving of the two streams: each must tell the same.
struct ArrivalCase {
    const char* name;
    std::vector<std::pair<int, DepthUpdate>> records;
    std::vector<std::pair<int, Print>> prints;
    Told expected;
    // The size of 900 lies below the 1,000 or 1,200 shares that leave in each shrink, and five
    // levels take in the whole small book. The cases that keep this default thus depend on the
    // timing and matching of prints alone.
    SizePulledCondition condition{900, 5, SizePulledCondition::Report::Both};
};

// GoogleTest finds this overload by argument type and uses it when it prints a parameter, so a
// failure shows the case's name rather than a dump of the struct's bytes.
void PrintTo(const ArrivalCase& arrivals, std::ostream* out) { *out << arrivals.name; }

L2Book book_at_19_99() {
    L2Book book("ABAT");
    book.apply_all(std::vector<DepthUpdate>{row(0, kInsert, kBid, 19.99, 2000, "NSDQ"),
                                            row(1, kInsert, kBid, 19.98, 100, "ARCA"),
                                            row(0, kInsert, kAsk, 20.06, 1200, "BATS")});
    return book;
}

// Every order in which `records` and `prints` can be handed over, each
// stream keeping its own: true for a record's turn, false for a print's.
std::vector<std::vector<bool>> interleavings(std::size_t records, std::size_t prints) {
    // With one stream used up, a single order is left: all remaining turns go to the other. Two
    // empty streams give one empty order rather than none, so a test looping over the result still
    // runs once.
    if (records == 0 || prints == 0) return {std::vector<bool>(records + prints, records > 0)};
    std::vector<std::vector<bool>> all;
    // Either stream may take the first turn, and the rest is every interleaving of what then
    // remains. One record and one print give 2 orders, two and two give 6. The number grows
    // quickly, so the cases stay at two per stream.
    for (auto rest : interleavings(records - 1, prints)) {
        rest.insert(rest.begin(), true);
        all.push_back(std::move(rest));
    }
    for (auto rest : interleavings(records, prints - 1)) {
        rest.insert(rest.begin(), false);
        all.push_back(std::move(rest));
    }
    return all;
}

// The case handed over in `order`, the engine's clock at the newest stamp
// handed over after each record, then past every window and interval.
Told hand_over(const ArrivalCase& arrivals, const std::vector<bool>& order) {
    AlertEngine engine("ABAT", {AlertRule{"r1", "ABAT", arrivals.condition, true, false}});
    L2Book book = book_at_19_99();
    Told told;
    std::size_t next_record = 0;
    std::size_t next_print = 0;
    // Starts before any stamp in use, so the first event handed over sets the clock, even when it
    // is a print from 1,200 ms before the start.
    Clock::time_point clock = kStart - std::chrono::hours(1);
    for (const bool record_turn : order) {
        if (record_turn) {
            const auto& [at_ms, record] = arrivals.records[next_record++];
            // As with any depth record, the engine is asked before the book changes, so it can
            // still read the size that is about to go.
            collect(told, engine.on_depth(record, book, kStart + milliseconds(at_ms)));
            book.apply(record);
            // An order may hand over an older stamp after a newer one, such as the print at -30 ms
            // after the record at 0. Taking the larger of the two keeps the clock from running
            // backwards.
            clock = std::max(clock, kStart + milliseconds(at_ms));
        } else {
            const auto& [at_ms, print] = arrivals.prints[next_print++];
            collect(told, engine.on_print(TradeUpdate{"t", print.price, print.size, print.exchange},
                                          kStart + milliseconds(at_ms)));
            clock = std::max(clock, kStart + milliseconds(at_ms));
        }
        // Ticking after every event gives the engine the chance to decide too early. A shrink
        // settled here, before its print is handed over, would come out as pulled and differ from
        // the other orders.
        collect(told, engine.tick(clock));
    }
    // The first tick closes all windows, but a rule tells only once per interval, so a second
    // shrink stays held. The tick one interval later brings it out as a firing of its own.
    collect(told, engine.tick(clock + kTradedWindow + kTradedGrace));
    collect(told, engine.tick(clock + kAlertInterval + kTradedWindow + kTradedGrace));
    return told;
}

// A record, a print and another record read as "RPR" in the trace of a failure.
std::string order_text(const std::vector<bool>& order) {
    std::string text;
    for (const bool record_turn : order) text += record_turn ? 'R' : 'P';
    return text;
}

class TradedOrPulled : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(TradedOrPulled, ByArrivalWhicheverTaskHandsItsRecordOverFirst) {
    // Each order gets a fresh engine and book inside hand_over, and all of them must match the one
    // expected list. The trace lives only for its pass through the loop, so a failure names just
    // the order that caused it.
    for (const auto& order : interleavings(GetParam().records.size(), GetParam().prints.size())) {
        SCOPED_TRACE("handed over as " + order_text(order) + " (R a depth record, P a print)");
        EXPECT_EQ(hand_over(GetParam(), order), GetParam().expected);
    }
}

const auto kHalfGoes = row(0, kUpdate, kBid, 19.99, 1000, "NSDQ");  // 1,000 of the 2,000 go
// Follows kHalfGoes, which leaves 1,000 shares in the row, so another 1,000 go here. The 0 in the
// record is not the amount lost. Used on its own, against the untouched book, it would remove
// 2,000.
const auto kRestGoes = row(0, kDelete, kBid, 19.99, 0, "NSDQ");
const Told kTraded{{"ABAT bid 1,000 @ 19.99 NSDQ traded", 1}};
const Told kPulled{{"ABAT bid 1,000 @ 19.99 NSDQ pulled", 1}};
const Print k1000At1999{19.99, 1000, "NSDQ"};

// One shrink of 1,000 shares at 0 ms and one print. `print_ms` is relative to the shrink, and a
// negative value means the print arrived before it.
ArrivalCase single(const char* name, int print_ms, Print print, Told expected) {
    return ArrivalCase{name, {{0, kHalfGoes}}, {{print_ms, std::move(print)}}, std::move(expected)};
}

// Prints count on both sides of the shrink: 900 ms before or after is near enough, while 1,000 ms
// after and 1,200 ms either way are not. Each printed share is used once. A print of 1,000 between
// two shrinks goes wholly to the first; one of 1,500 gives 1,000 to the first and 500 to the
// second. Where the first is already covered by a print at -5 ms, the print at 5 ms is free for
// the second.
INSTANTIATE_TEST_SUITE_P(
    ArrivalPatterns, TradedOrPulled,
    ::testing::Values(
        single("Print900msBefore", -900, k1000At1999, kTraded), single("Print30msBefore", -30, k1000At1999, kTraded),
        single("Print1msBefore", -1, k1000At1999, kTraded), single("PrintInTheSameRead", 0, k1000At1999, kTraded),
        single("Print1msAfter", 1, k1000At1999, kTraded), single("Print30msAfter", 30, k1000At1999, kTraded),
        single("Print900msAfter", 900, k1000At1999, kTraded),
        single("PrintAWholeWindowAfter", 1000, k1000At1999, kPulled),
        single("Print1200msAfter", 1200, k1000At1999, kPulled),
        single("Print1200msBefore", -1200, k1000At1999, kPulled),
        single("PrintAtAnotherExchange", 30, Print{19.99, 1000, "ARCA"}, kPulled),
        single("PrintAtAnotherPrice", 30, Print{19.98, 1000, "NSDQ"}, kPulled),
        single("PartlyTraded", 30, Print{19.99, 600, "NSDQ"}, {{"ABAT bid 1,000 @ 19.99 NSDQ pulled (600 traded)", 1}}),
        ArrivalCase{"PrintsBeforeAndAfterMakeItUp",
                    {{0, kHalfGoes}},
                    {{-30, Print{19.99, 400, "NSDQ"}}, {30, Print{19.99, 600, "NSDQ"}}},
                    kTraded},
        ArrivalCase{"AskGoneWithNoPrint",
                    {{0, row(0, kDelete, kAsk, 20.06, 0, "BATS")}},
                    {},
                    {{"ABAT ask 1,200 @ 20.06 BATS pulled", 1}}},
        // The first shrink in arrival order takes what it lacks; the second
        // (told when the rule's interval ends) gets what is left.
        ArrivalCase{"TwoShrinksShareOnePrint",
                    {{0, kHalfGoes}, {10, kRestGoes}},
                    {{5, k1000At1999}},
                    {{"ABAT bid 1,000 @ 19.99 NSDQ traded", 1}, {"ABAT bid 1,000 @ 19.99 NSDQ pulled", 1}}},
        ArrivalCase{
            "ALargerPrintLeavesTheRestToTheNextShrink",
            {{0, kHalfGoes}, {10, kRestGoes}},
            {{-5, Print{19.99, 1500, "NSDQ"}}},
            {{"ABAT bid 1,000 @ 19.99 NSDQ traded", 1}, {"ABAT bid 1,000 @ 19.99 NSDQ pulled (500 traded)", 1}}},
        ArrivalCase{"APrintBetweenTwoShrinksTheFirstAlreadyTraded",
                    {{0, kHalfGoes}, {10, kRestGoes}},
                    {{-5, k1000At1999}, {5, k1000At1999}},
                    {kTraded[0], kTraded[0]}}),
    [](const auto& test) { return std::string(test.param.name); });

// Which part each report is about: 1,000 went, 600 of it traded.
INSTANTIATE_TEST_SUITE_P(
    ReportedPart, TradedOrPulled,
    ::testing::Values(ArrivalCase{"PulledPartReachesThePulledRulesSize",
                                  {{0, kHalfGoes}},
                                  {{30, Print{19.99, 600, "NSDQ"}}},
                                  {{"ABAT bid 1,000 @ 19.99 NSDQ pulled (600 traded)", 1}},
                                  SizePulledCondition{400, 5, SizePulledCondition::Report::Pulled}},
                      ArrivalCase{"PulledPartShortOfThePulledRulesSize",
                                  {{0, kHalfGoes}},
                                  {{30, Print{19.99, 600, "NSDQ"}}},
                                  {},
                                  SizePulledCondition{401, 5, SizePulledCondition::Report::Pulled}},
                      ArrivalCase{"TradedPartReachesTheTradedRulesSize",
                                  {{0, kHalfGoes}},
                                  {{30, Print{19.99, 600, "NSDQ"}}},
                                  {{"ABAT bid 1,000 @ 19.99 NSDQ pulled (600 traded)", 1}},
                                  SizePulledCondition{600, 5, SizePulledCondition::Report::Traded}},
                      ArrivalCase{"TradedPartShortOfTheTradedRulesSize",
                                  {{0, kHalfGoes}},
                                  {{30, Print{19.99, 600, "NSDQ"}}},
                                  {},
                                  SizePulledCondition{601, 5, SizePulledCondition::Report::Traded}},
                      ArrivalCase{"BothTellsTheWhole",
                                  {{0, kHalfGoes}},
                                  {{30, Print{19.99, 600, "NSDQ"}}},
                                  {{"ABAT bid 1,000 @ 19.99 NSDQ pulled (600 traded)", 1}},
                                  SizePulledCondition{1000, 5, SizePulledCondition::Report::Both}}),
    [](const auto& test) { return std::string(test.param.name); });

// The decision falls exactly when window and grace are over: one millisecond earlier the shrink is
// still open, though no print has come. The grace leaves time for prints that were stamped inside
// the window but are handed over late.
TEST(TradedOrPulled, IsToldOnceItsWindowAndTheGraceHavePassed) {
    AlertEngine engine("ABAT", {rule(SizePulledCondition{900, 5, SizePulledCondition::Report::Both})});
    L2Book book = book_at_19_99();
    EXPECT_TRUE(engine.on_depth(kHalfGoes, book, kStart).empty());
    EXPECT_TRUE(engine.tick(kStart + kTradedWindow + kTradedGrace - milliseconds(1)).empty());
    Told told;
    collect(told, engine.tick(kStart + kTradedWindow + kTradedGrace));
    EXPECT_EQ(told, kPulled);
}

TEST(TradedOrPulled, EditingTheRulesKeepsTheWaitingShrinksAndTheKeptPrints) {
    const AlertRule pulled = rule(SizePulledCondition{900, 5, SizePulledCondition::Report::Both});
    AlertEngine before("ABAT", {pulled});
    L2Book book = book_at_19_99();
    // Too small for no rule here, since this engine only watches for shrinks; the print is merely
    // kept, and a shrink arriving up to a window later may still claim it.
    EXPECT_TRUE(before.on_print(TradeUpdate{"t", 19.99, 1000, "NSDQ"}, kStart - milliseconds(30)).empty());
    const auto ask_goes = row(0, kDelete, kAsk, 20.06, 0, "BATS");
    EXPECT_TRUE(before.on_depth(ask_goes, book, kStart).empty());
    // The book belongs to the test and not to either engine, so it has to follow the record here;
    // the edited engine is then shown the same book without the ask.
    book.apply(ask_goes);

    AlertRule added = rule(PrintCondition{1'000'000});
    added.id = "added";
    AlertEngine edited("ABAT", {added, pulled});
    edited.carry_over(before);
    Told told;
    collect(told, edited.on_depth(kHalfGoes, book, kStart));  // finds the print kept before the edit
    // Covers the 1,200 shares of the ask that left before the edit. It is told as traded only if
    // the waiting shrink itself was carried over.
    collect(told, edited.on_print(TradeUpdate{"t", 20.06, 1200, "BATS"}, kStart + milliseconds(30)));
    // Both shrinks are decided in this tick, yet they belong to one rule, so the ask is told now
    // and the bid is held until the tick an interval later. That gives the order of the expected
    // list.
    collect(told, edited.tick(kStart + kTradedWindow + kTradedGrace));
    collect(told, edited.tick(kStart + kAlertInterval + kTradedWindow + kTradedGrace));
    EXPECT_EQ(told, (Told{{"ABAT ask 1,200 @ 20.06 BATS traded", 1}, kTraded[0]}));
}

// One book rule is enough to make the engine ask for depth records; price and print rules do
// without them. The book tests above assert this first, since a rule that did not watch would make
// their silent cases pass for nothing.
TEST(AlertEngine, WatchesTheBookOnlyForBookRules) {
    EXPECT_TRUE(AlertEngine("ABAT", {rule(kResting)}).watches_book());
    EXPECT_FALSE(AlertEngine("ABAT", {rule(kAbove), rule(PrintCondition{})}).watches_book());
}

struct BadRule {
    AlertRule rule;
    const char* error;
};

class AlertRuleErrors : public ::testing::TestWithParam<BadRule> {};

TEST_P(AlertRuleErrors, NameTheField) {
    const Status checked = check_rule(GetParam().rule);
    // Ends the case when the rule is accepted, so error() is asked only of a check that failed.
    // The text is compared in full, as it has to name the field at fault.
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(), GetParam().error);
}

AlertRule with_symbol(AlertRule base, std::string symbol) {
    base.symbol = std::move(symbol);
    return base;
}
AlertRule with_id(AlertRule base, std::string id) {
    base.id = std::move(id);
    return base;
}

// Values just outside each range, and two that slip through simple comparisons: infinity is
// greater than zero, and NaN answers false to both "at most 0" and "more than 100", so a check
// written as those two rejections would accept it. Without a name function GoogleTest numbers
// these cases, so a failure is found by its index in this list.
INSTANTIATE_TEST_SUITE_P(
    Values, AlertRuleErrors,
    ::testing::Values(BadRule{with_id(rule(kAbove), ""), "id must not be empty"},
                      BadRule{with_symbol(rule(kAbove), ""), "symbol must not be empty"},
                      BadRule{rule(PriceCondition{0.0, Dir::AtOrAbove}), "level must be a positive price"},
                      BadRule{rule(PriceCondition{std::numeric_limits<double>::infinity(), Dir::AtOrAbove}),
                              "level must be a positive price"},
                      BadRule{rule(PrintCondition{0}), "min_size must be a positive number of shares"},
                      BadRule{rule(RestingSizeCondition{-5, 2}), "min_size must be a positive number of shares"},
                      BadRule{rule(RestingSizeCondition{5, 0}), "within_levels must be from 1 to 50"},
                      BadRule{rule(SizePulledCondition{5, 51, SizePulledCondition::Report::Both}),
                              "within_levels must be from 1 to 50"},
                      BadRule{rule(LuldCondition{0.0}), "within_percent must be more than 0 and at most 100"},
                      BadRule{rule(LuldCondition{std::numeric_limits<double>::quiet_NaN()}),
                              "within_percent must be more than 0 and at most 100"},
                      BadRule{rule(FeedCondition{0}), "silent_seconds must be from 1 to 3600"}));

// The counterpart to the list of errors: conditions left at their defaults must be valid, and so
// must 3,600 seconds, the top of the allowed range. Each kind's name also has to lead back to the
// same kind, while a text that names none gives nullopt.
TEST(AlertRuleErrors, NoneForGoodRules) {
    for (const auto& good : {rule(kAbove), rule(PrintCondition{}), rule(kResting), rule(kPulledOrTraded),
                             rule(LuldCondition{}), rule(FeedCondition{}), rule(FeedCondition{3600})}) {
        EXPECT_TRUE(check_rule(good)) << alert_kind_name(good.kind());
        EXPECT_EQ(alert_kind_named(alert_kind_name(good.kind())), good.kind());
    }
    EXPECT_EQ(alert_kind_named("Price"), std::nullopt);
}

TEST(AlertTexts, PricesAsTheWindowWritesThemAndSharesWithSeparators) {
    const std::vector<std::pair<double, const char*>> prices{
        {4.2, "4.20"},   {4.125, "4.13"},     {4.015, "4.01"},     {9.999, "10.00"},    {0.03125, "0.0313"},
        {0.5, "0.5000"}, {-0.001, "-0.0010"}, {1234.5, "1234.50"}, {0.99995, "1.0000"}, {0.99994999, "0.9999"}};
    for (const auto& [price, text] : prices) EXPECT_EQ(price_text(price), text) << price;
    // Groups are counted in digits without the sign, so -100 stays "-100" and gets no comma after
    // the minus, while -5,000 does get its separator.
    const std::vector<std::pair<std::int64_t, const char*>> sizes{
        {0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"}, {-5000, "-5,000"}, {-100, "-100"}};
    for (const auto& [size, text] : sizes) EXPECT_EQ(shares_text(size), text) << size;
}

}  // namespace
}  // namespace tessival::core
