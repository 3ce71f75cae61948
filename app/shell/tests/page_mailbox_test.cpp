// Events on their way to the page: one script per delivery, in order, a
// delivery asked for only when none is pending, prints bounded to what
// Time & Sales shows, and an event the page only overwrites replaced.
#include "tessival/shell/page_mailbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tessival/shell/bridge_script.hpp"

namespace tessival::shell {
namespace {

using namespace std::chrono_literals;
using Delivered = std::vector<std::pair<std::string, std::string>>;
using Clock = PageMailbox::Clock;

const Clock::time_point kT0{};

// The events of a delivery's script, read back with the JSON parser.
Delivered events_of(const std::string& script) {
    const std::string prefix = "window." + std::string(kDeliveryEntryName) + "(";
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    const auto items = nlohmann::json::parse(script.substr(prefix.size(), script.size() - prefix.size() - 2));
    Delivered events;
    for (std::size_t i = 0; i + 1 < items.size(); i += 2) events.emplace_back(items[i], items[i + 1]);
    EXPECT_EQ(items.size() % 2, 0u);
    return events;
}

std::string print(int n) {
    return R"({"time":"t)" + std::to_string(n) + R"(","price":1,"size":)" + std::to_string(n) + "}";
}

TEST(PageMailbox, DeliversEverythingSinceTheLastDeliveryInOrderInOneScript) {
    PageMailbox mailbox;
    const Delivered sent{{"connection-status", R"({"connected":true})"},
                         {"trade-update", print(1)},
                         {"depth-update", R"({"bids":[],"note":"\");alert(1);//"})"},
                         {"trade-update", print(2)},
                         {"feed-health", R"({"state":"live","book_age_s":null})"}};
    for (const auto& [name, payload] : sent) (void)mailbox.post(name, payload, kT0);
    EXPECT_EQ(events_of(mailbox.take_all(kT0)), sent);
    EXPECT_EQ(mailbox.waiting(), 0u);
}

TEST(PageMailbox, AsksForADeliveryOnlyWhenNoneIsPending) {
    PageMailbox mailbox;
    const auto first = mailbox.post("trade-update", print(1), kT0);  // idle: arm one
    ASSERT_TRUE(first);
    EXPECT_FALSE(mailbox.post("trade-update", print(2), kT0));  // armed already
    auto due = mailbox.take_due(first->id, first->at);
    EXPECT_EQ(events_of(due.script).size(), 2u);
    EXPECT_FALSE(due.next);
    EXPECT_FALSE(mailbox.post("trade-update", print(3), kT0));  // the page is running the last one
    EXPECT_FALSE(mailbox.post("trade-update", print(4), kT0));
    const auto next = mailbox.delivered(kT0 + 1ms);  // it ran; two wait: arm the next
    ASSERT_TRUE(next);
    EXPECT_EQ(events_of(mailbox.take_due(next->id, next->at).script),
              (Delivered{{"trade-update", print(3)}, {"trade-update", print(4)}}));
    EXPECT_FALSE(mailbox.delivered(next->at));                   // nothing waits: idle again
    EXPECT_EQ(mailbox.take_due(next->id, next->at).script, "");  // a wake-up fires once
    EXPECT_TRUE(mailbox.post("feed-health", "{}", next->at));
}

// Of the prints that wait, the newest kPrintsKept and the one before them
// (the first shown is coloured against it) go out; every other event too.
TEST(PageMailbox, APageThatFallsBehindGetsTheNewestPrintsTheOneBeforeThemAndEveryOtherEvent) {
    constexpr auto kSent = static_cast<int>(kPrintsKept) + 1;
    for (const int prints : {1, 199, 200, kSent, kSent + 1, 2000}) {
        SCOPED_TRACE(prints);
        PageMailbox mailbox;
        (void)mailbox.post("depth-update", "{}", kT0);
        (void)mailbox.take_all(kT0);  // running: everything below waits
        Delivered expected;
        for (int n = 1; n <= prints; ++n) {
            (void)mailbox.post("trade-update", print(n), kT0);
            if (n > prints - kSent) expected.emplace_back("trade-update", print(n));
            if (n % 100 == 0) {
                (void)mailbox.post("connection-status", std::to_string(n), kT0);
                expected.emplace_back("connection-status", std::to_string(n));
            }
        }
        EXPECT_EQ(mailbox.waiting(), expected.size());
        ASSERT_TRUE(mailbox.delivered(kT0));
        EXPECT_EQ(events_of(mailbox.take_all(kT0)), expected);
    }
}

// An event the page only overwrites replaces the waiting one of its name and
// takes its place at the end; the others keep their order around it, and
// every change of the feed's health goes out.
TEST(PageMailbox, ANewerDepthOrLuldEventReplacesTheWaitingOneAtTheEndEveryFeedHealthChangeGoesOut) {
    PageMailbox mailbox;
    for (const auto& [name, payload] : Delivered{{"depth-update", "1"},
                                                 {"feed-health", "connecting"},
                                                 {"feed-health", "reconnecting"},
                                                 {"feed-health", "live"},
                                                 {"trade-update", print(1)},
                                                 {"luld-update", "AAA 1"},
                                                 {"connection-status", "BBB"},
                                                 {"depth-update", "2"},
                                                 {"luld-connection-status", "false"},
                                                 {"luld-update", "BBB 1"},
                                                 {"trade-update", print(2)},
                                                 {"depth-update", "3"}}) {
        (void)mailbox.post(name, payload, kT0);
    }
    EXPECT_EQ(events_of(mailbox.take_all(kT0)), (Delivered{{"feed-health", "connecting"},
                                                           {"feed-health", "reconnecting"},
                                                           {"feed-health", "live"},
                                                           {"trade-update", print(1)},
                                                           {"connection-status", "BBB"},
                                                           {"luld-connection-status", "false"},
                                                           {"luld-update", "BBB 1"},
                                                           {"trade-update", print(2)},
                                                           {"depth-update", "3"}}));
    // A delivery ends what its events replace: the next starts afresh
    (void)mailbox.post("depth-update", "4", kT0);
    ASSERT_TRUE(mailbox.delivered(kT0));
    EXPECT_EQ(events_of(mailbox.take_all(kT0)), (Delivered{{"depth-update", "4"}}));
}

// A delivery the page never finishes (a modal dialog, a hung page) while a
// busy market goes on: what waits stays within a few events beyond the kept
// prints, in count and in bytes, and what finally goes out is the newest of
// each kind in the order it came, the newest prints and every other event
// (here a feed-health change every 1,000 prints).
TEST(PageMailbox, WhatWaitsWhileADeliveryIsHeldOpenStaysBounded) {
    PageMailbox mailbox;
    (void)mailbox.post("depth-update", "{}", kT0);
    (void)mailbox.take_all(kT0);
    const std::string book(4000, 'b');
    std::size_t most_waiting = 0;
    std::size_t most_bytes = 0;
    for (int n = 1; n <= 100'000; ++n) {
        (void)mailbox.post("trade-update", print(n), kT0);
        if (n % 10 == 0) (void)mailbox.post("depth-update", book + std::to_string(n), kT0);
        if (n % 1000 == 0) (void)mailbox.post("feed-health", std::to_string(n), kT0);
        if (n % 5000 == 0) (void)mailbox.post("luld-update", std::to_string(n), kT0);
        most_waiting = std::max(most_waiting, mailbox.waiting());
        most_bytes = std::max(most_bytes, mailbox.waiting_bytes());
    }
    (void)mailbox.post("connection-status", "{}", kT0);
    const std::size_t kept_prints = kPrintsKept + 1;
    const std::size_t health_changes = 100;
    EXPECT_LE(most_waiting, kept_prints + kSupersededEvents.size() + health_changes);
    EXPECT_LE(most_bytes, kept_prints * (print(100'000).size() + kPrintEvent.size()) + 2 * book.size() + 2'000);
    ASSERT_TRUE(mailbox.delivered(kT0));
    const Delivered delivered = events_of(mailbox.take_all(kT0));
    ASSERT_EQ(delivered.size(), kept_prints + kSupersededEvents.size() + health_changes + 1);
    Delivered health;
    std::copy_if(delivered.begin(), delivered.end(), std::back_inserter(health),
                 [](const auto& event) { return event.first == "feed-health"; });
    ASSERT_EQ(health.size(), health_changes);
    for (std::size_t n = 0; n < health_changes; ++n) EXPECT_EQ(health[n].second, std::to_string((n + 1) * 1000));
    const auto first_print = std::find_if(delivered.begin(), delivered.end(),
                                          [](const auto& event) { return event.first == "trade-update"; });
    ASSERT_NE(first_print, delivered.end());
    EXPECT_EQ(first_print->second, print(100'000 - 200));
    const Delivered last{{"trade-update", print(100'000)},
                         {"depth-update", book + "100000"},
                         {"feed-health", "100000"},
                         {"luld-update", "100000"},
                         {"connection-status", "{}"}};
    EXPECT_EQ(Delivered(delivered.end() - 5, delivered.end()), last);
}

// A new page (a reload, a new web process): what waited for the old one is
// dropped, the delivery it never finished holds nothing back, and the next
// event asks for a delivery of its own.
TEST(PageMailbox, ANewPageStartsCleanWhateverTheOldOneLeftWaitingOrRunning) {
    PageMailbox mailbox;
    const auto first = mailbox.post("trade-update", print(1), kT0);
    ASSERT_TRUE(first);
    EXPECT_FALSE(mailbox.take_due(first->id, first->at).script.empty());  // running in the page that dies
    EXPECT_FALSE(mailbox.post("trade-update", print(2), kT0));
    EXPECT_FALSE(mailbox.post("depth-update", R"({"n":1})", kT0));
    const auto old_page = mailbox.page();

    mailbox.restart();
    EXPECT_NE(mailbox.page(), old_page);
    EXPECT_EQ(mailbox.waiting(), 0u);
    EXPECT_EQ(mailbox.waiting_bytes(), 0u);
    // A wake-up armed for the old page finds nothing.
    EXPECT_TRUE(mailbox.take_due(first->id, kT0 + 5ms).script.empty());
    // The new page's first event goes at once, whatever the old page was sent.
    const auto present = mailbox.post("present", R"({"n":2})", kT0 + 5ms);
    ASSERT_TRUE(present);
    EXPECT_EQ(present->at, kT0 + 5ms);
    EXPECT_EQ(events_of(mailbox.take_due(present->id, present->at).script), (Delivered{{"present", R"({"n":2})"}}));
    // While the new page runs it, the next only gathers.
    EXPECT_FALSE(mailbox.post("trade-update", print(3), kT0 + 6ms));
    const auto next = mailbox.delivered(kT0 + 7ms);
    ASSERT_TRUE(next);
    EXPECT_EQ(events_of(mailbox.take_due(next->id, next->at).script), (Delivered{{"trade-update", print(3)}}));
}

// When deliveries go: the mailbox driven by a fake clock through a pattern
// of posts, its wake-ups fired at the times it asks for and each delivery
// run by a page that takes `page_ms` to run it. Each delivery is written
// "T: events", a print as p<ms it was posted>, a run of prints as pA..pB,
// an answer's flush ending in "answer".
struct Post {
    int at_ms;
    std::string event;  // "answer": a command's answer is ready at at_ms
};

std::string render(int at_ms, const Delivered& events, bool answer) {
    std::string text = std::to_string(at_ms) + ":";
    std::string run_first;
    std::string run_last;
    const auto end_run = [&] {
        if (run_first.empty()) return;
        text += " " + run_first + (run_last == run_first ? "" : ".." + run_last);
        run_first.clear();
    };
    for (const auto& [name, payload] : events) {
        if (name == kPrintEvent) {
            if (run_first.empty()) run_first = payload;
            run_last = payload;
            continue;
        }
        end_run();
        text += " " + name;
    }
    end_run();
    if (answer) text += " answer";
    return text;
}

std::vector<std::string> deliveries(const std::vector<Post>& posts, int page_ms) {
    PageMailbox mailbox;
    std::vector<PageMailbox::Wake> wakes;
    std::vector<int> page_done;  // when the page finishes a delivery
    std::vector<std::string> told;
    const auto ms = [](Clock::time_point at) {
        return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(at - kT0).count());
    };
    const auto ran = [&](int at_ms, const std::string& script, bool answer) {
        if (script.empty()) return;
        told.push_back(render(at_ms, events_of(script), answer));
        page_done.push_back(at_ms + page_ms);
    };
    std::size_t next_post = 0;
    while (next_post < posts.size() || !wakes.empty() || !page_done.empty()) {
        // The soonest of what comes next; at one instant the page finishes
        // first, then wake-ups fire, then posts come.
        const auto done = std::min_element(page_done.begin(), page_done.end());
        const auto wake =
            std::min_element(wakes.begin(), wakes.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
        const int post_at = next_post < posts.size() ? posts[next_post].at_ms : std::numeric_limits<int>::max();
        const int wake_at = wake != wakes.end() ? ms(wake->at) : std::numeric_limits<int>::max();
        if (done != page_done.end() && *done <= std::min(post_at, wake_at)) {
            const int at = *done;
            page_done.erase(done);
            if (const auto next = mailbox.delivered(kT0 + std::chrono::milliseconds(at))) wakes.push_back(*next);
        } else if (wake != wakes.end() && wake_at <= post_at) {
            const auto fired = *wake;
            wakes.erase(wake);
            auto due = mailbox.take_due(fired.id, fired.at);
            ran(wake_at, due.script, false);
            if (due.next) wakes.push_back(*due.next);
        } else {
            const Post& post = posts[next_post++];
            const auto now = kT0 + std::chrono::milliseconds(post.at_ms);
            if (post.event == "answer") {
                ran(post.at_ms, mailbox.take_all(now), true);
                continue;
            }
            const std::string payload = post.event == kPrintEvent ? "p" + std::to_string(post.at_ms) : "{}";
            if (const auto armed = mailbox.post(post.event, payload, now)) wakes.push_back(*armed);
        }
    }
    return told;
}

// Prints every `step_ms` from `from_ms` to `to_ms`, with other posts mixed in.
std::vector<Post> burst(int from_ms, int to_ms, int step_ms, std::vector<Post> others = {}) {
    std::vector<Post> posts = std::move(others);
    for (int at = from_ms; at <= to_ms; at += step_ms) posts.push_back({at, std::string(kPrintEvent)});
    std::stable_sort(posts.begin(), posts.end(), [](const Post& a, const Post& b) { return a.at_ms < b.at_ms; });
    return posts;
}

TEST(PageMailbox, DeliveriesFollowThePaintBudgetInABurstAndGoAtOnceOtherwise) {
    ASSERT_EQ(kBurstDeliveryInterval, 50ms);  // the times below are written for it
    struct Case {
        const char* name;
        std::vector<Post> posts;
        int page_ms;
        std::vector<std::string> told;
    };
    const std::vector<Case> cases{
        {"a lone print goes at once", {{7, "trade-update"}}, 1, {"7: p7"}},
        {"a lone ladder update goes at once", {{7, "depth-update"}}, 1, {"7: depth-update"}},
        {"a burst: the first print at once, then one delivery per budget",
         burst(0, 200, 2),
         1,
         {"0: p0", "50: p2..p48", "100: p50..p98", "150: p100..p148", "200: p150..p198", "250: p200"}},
        {"ladder updates in a burst ride with the prints; a feed-health change goes at once with what waits",
         burst(0, 100, 2, {{31, "depth-update"}, {73, "feed-health"}, {81, "depth-update"}}),
         1,
         {"0: p0", "50: p2..p30 depth-update p32..p48", "73: p50..p72 feed-health",
          "123: p74..p80 depth-update p82..p100"}},
        {"an answer inside a burst: what waits goes first, in the same delivery",
         burst(0, 100, 4, {{62, "answer"}}),
         1,
         {"0: p0", "50: p4..p48", "62: p52..p60 answer", "112: p64..p100"}},
        {"a print after a quiet spell goes at once",
         {{0, "trade-update"}, {10, "trade-update"}, {300, "trade-update"}, {302, "trade-update"}},
         1,
         {"0: p0", "50: p10", "300: p300", "350: p302"}},
        {"never two deliveries within a display frame",
         {{0, "feed-health"}, {5, "connection-status"}, {9, "feed-health"}},
         1,
         {"0: feed-health", "16: connection-status feed-health"}},
        {"a page slower than the budget gets fewer, larger deliveries",
         burst(0, 300, 10),
         120,
         {"0: p0", "120: p10..p110", "240: p120..p230", "360: p240..p300"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(deliveries(c.posts, c.page_ms), c.told);
    }
}

}  // namespace
}  // namespace tessival::shell
