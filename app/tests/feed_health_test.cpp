// The feed-health reading: the link's phase and silence, and the book's age.
#include "tessival/app/feed_health.hpp"

#include <gtest/gtest.h>

namespace tessival::app {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Each case fills a LinkMonitor of its own and gives the silence and the book's last change as
// ages, which become moments by subtraction from now. An age is expected only from 5 s up, in
// whole seconds rounded down, so a book 47500ms old reads 47. Silence counts from the limit
// itself: 9999ms is still Live, 10s is Silent.
TEST(FeedHealth, ReadsThePhaseTheSilenceAndTheBookAge) {
    // An hour past the clock's epoch, so that subtracting the ages below still gives moments after
    // it.
    const Clock::time_point now = Clock::time_point(1h);
    struct Case {
        const char* name;
        net::LinkPhase phase;
        std::optional<Clock::duration> silent_for;  // none: not waiting on a silent socket
        // None means no depth change was reported; the expected age is then empty, not zero.
        std::optional<Clock::duration> book_changed_ago;
        FeedHealthPayload expected;
    };
    for (const Case& c : {
             Case{"before the first subscribe", net::LinkPhase::Connecting, {}, {}, {FeedHealth::Connecting, {}}},
             Case{"subscribed, frames coming", net::LinkPhase::Subscribed, {}, 1s, {FeedHealth::Live, {}}},
             Case{"silent just short of the figure", net::LinkPhase::Subscribed, 9999ms, 3s, {FeedHealth::Live, {}}},
             Case{"silent for the figure", net::LinkPhase::Subscribed, 10s, 10s, {FeedHealth::Silent, 10}},
             Case{"silent, the book older", net::LinkPhase::Subscribed, 12s, 47500ms, {FeedHealth::Silent, 47}},
             Case{"the book just short of 5 s", net::LinkPhase::Subscribed, {}, 4999ms, {FeedHealth::Live, {}}},
             Case{"the book 5 s old", net::LinkPhase::Subscribed, {}, 5s, {FeedHealth::Live, 5}},
             Case{"a link failed", net::LinkPhase::Reconnecting, {}, 6s, {FeedHealth::Reconnecting, 6}},
             Case{"failed before any depth change",
                  net::LinkPhase::Reconnecting,
                  {},
                  {},
                  {FeedHealth::Reconnecting, {}}},
         }) {
        SCOPED_TRACE(c.name);
        net::LinkMonitor link;
        link.set_phase(c.phase);
        // Skipped when the case has no silence, so the monitor keeps its own starting value
        // instead of a made-up moment.
        if (c.silent_for) link.silent_since(now - *c.silent_for);
        if (c.book_changed_ago) link.depth_arrived(now - *c.book_changed_ago);
        EXPECT_EQ(read_feed_health(link, now, 10s), c.expected);
    }
}

// The whole text is compared, so a changed state word, a reordered key or an age left out instead
// of written as null fails.
TEST(FeedHealth, PayloadNamesEachState) {
    EXPECT_EQ(to_json(FeedHealthPayload{FeedHealth::Off, {}}), R"({"state":"off","book_age_s":null})");
    EXPECT_EQ(to_json(FeedHealthPayload{FeedHealth::Connecting, {}}), R"({"state":"connecting","book_age_s":null})");
    EXPECT_EQ(to_json(FeedHealthPayload{FeedHealth::Live, 5}), R"({"state":"live","book_age_s":5})");
    EXPECT_EQ(to_json(FeedHealthPayload{FeedHealth::Silent, 12}), R"({"state":"silent","book_age_s":12})");
    EXPECT_EQ(to_json(FeedHealthPayload{FeedHealth::Reconnecting, {}}),
              R"({"state":"reconnecting","book_age_s":null})");
}

}  // namespace
}  // namespace tessival::app
