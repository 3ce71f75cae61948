// Events on their way to the page: one script per delivery, in order, a
// delivery asked for only when none is pending, prints bounded to what
// Time & Sales shows, and an event the page only overwrites replaced.
#include "tessival/shell/page_mailbox.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tessival/shell/bridge_script.hpp"

namespace tessival::shell {
namespace {

using Delivered = std::vector<std::pair<std::string, std::string>>;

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

std::string print(int n) { return R"({"time":"t)" + std::to_string(n) + R"(","price":1,"size":)" + std::to_string(n) + "}"; }

TEST(PageMailbox, DeliversEverythingSinceTheLastDeliveryInOrderInOneScript) {
    PageMailbox mailbox;
    const Delivered sent{{"connection-status", R"({"connected":true})"},
                         {"trade-update", print(1)},
                         {"depth-update", R"({"bids":[],"note":"\");alert(1);//"})"},
                         {"trade-update", print(2)},
                         {"feed-health", R"({"state":"live","book_age_s":null})"}};
    for (const auto& [name, payload] : sent) (void)mailbox.post(name, payload);
    EXPECT_EQ(events_of(mailbox.take_delivery()), sent);
    EXPECT_EQ(mailbox.waiting(), 0u);
}

TEST(PageMailbox, AsksForADeliveryOnlyWhenNoneIsPending) {
    PageMailbox mailbox;
    EXPECT_TRUE(mailbox.post("trade-update", print(1)));   // idle: schedule one
    EXPECT_FALSE(mailbox.post("trade-update", print(2)));  // scheduled already
    EXPECT_EQ(events_of(mailbox.take_delivery()).size(), 2u);
    EXPECT_FALSE(mailbox.post("trade-update", print(3)));  // the page is running the last one
    EXPECT_FALSE(mailbox.post("trade-update", print(4)));
    EXPECT_TRUE(mailbox.delivered());  // it ran; two wait: schedule the next
    EXPECT_EQ(events_of(mailbox.take_delivery()), (Delivered{{"trade-update", print(3)}, {"trade-update", print(4)}}));
    EXPECT_FALSE(mailbox.delivered());  // nothing waits: idle again
    EXPECT_EQ(mailbox.take_delivery(), "");
    EXPECT_TRUE(mailbox.post("feed-health", "{}"));
}

// Of the prints that wait, the newest kPrintsKept and the one before them
// (the first shown is coloured against it) go out; every other event too.
TEST(PageMailbox, APageThatFallsBehindGetsTheNewestPrintsTheOneBeforeThemAndEveryOtherEvent) {
    constexpr auto kSent = static_cast<int>(kPrintsKept) + 1;
    for (const int prints : {1, 199, 200, kSent, kSent + 1, 2000}) {
        SCOPED_TRACE(prints);
        PageMailbox mailbox;
        (void)mailbox.post("depth-update", "{}");
        (void)mailbox.take_delivery();  // running: everything below waits
        Delivered expected;
        for (int n = 1; n <= prints; ++n) {
            (void)mailbox.post("trade-update", print(n));
            if (n > prints - kSent) expected.emplace_back("trade-update", print(n));
            if (n % 100 == 0) {
                (void)mailbox.post("connection-status", std::to_string(n));
                expected.emplace_back("connection-status", std::to_string(n));
            }
        }
        EXPECT_EQ(mailbox.waiting(), expected.size());
        ASSERT_TRUE(mailbox.delivered());
        EXPECT_EQ(events_of(mailbox.take_delivery()), expected);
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
        (void)mailbox.post(name, payload);
    }
    EXPECT_EQ(events_of(mailbox.take_delivery()), (Delivered{{"feed-health", "connecting"},
                                                             {"feed-health", "reconnecting"},
                                                             {"feed-health", "live"},
                                                             {"trade-update", print(1)},
                                                             {"connection-status", "BBB"},
                                                             {"luld-connection-status", "false"},
                                                             {"luld-update", "BBB 1"},
                                                             {"trade-update", print(2)},
                                                             {"depth-update", "3"}}));
    // A delivery ends what its events replace: the next starts afresh
    (void)mailbox.post("depth-update", "4");
    ASSERT_TRUE(mailbox.delivered());
    EXPECT_EQ(events_of(mailbox.take_delivery()), (Delivered{{"depth-update", "4"}}));
}

// A delivery the page never finishes (a modal dialog, a hung page) while a
// busy market goes on: what waits stays within a few events beyond the kept
// prints, in count and in bytes, and what finally goes out is the newest of
// each kind in the order it came, the newest prints and every other event
// (here a feed-health change every 1,000 prints).
TEST(PageMailbox, WhatWaitsWhileADeliveryIsHeldOpenStaysBounded) {
    PageMailbox mailbox;
    (void)mailbox.post("depth-update", "{}");
    (void)mailbox.take_delivery();
    const std::string book(4000, 'b');
    std::size_t most_waiting = 0;
    std::size_t most_bytes = 0;
    for (int n = 1; n <= 100'000; ++n) {
        (void)mailbox.post("trade-update", print(n));
        if (n % 10 == 0) (void)mailbox.post("depth-update", book + std::to_string(n));
        if (n % 1000 == 0) (void)mailbox.post("feed-health", std::to_string(n));
        if (n % 5000 == 0) (void)mailbox.post("luld-update", std::to_string(n));
        most_waiting = std::max(most_waiting, mailbox.waiting());
        most_bytes = std::max(most_bytes, mailbox.waiting_bytes());
    }
    (void)mailbox.post("connection-status", "{}");
    const std::size_t kept_prints = kPrintsKept + 1;
    const std::size_t health_changes = 100;
    EXPECT_LE(most_waiting, kept_prints + kSupersededEvents.size() + health_changes);
    EXPECT_LE(most_bytes, kept_prints * (print(100'000).size() + kPrintEvent.size()) + 2 * book.size() + 2'000);
    ASSERT_TRUE(mailbox.delivered());
    const Delivered delivered = events_of(mailbox.take_delivery());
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
    const Delivered last{{"trade-update", print(100'000)}, {"depth-update", book + "100000"},
                         {"feed-health", "100000"}, {"luld-update", "100000"}, {"connection-status", "{}"}};
    EXPECT_EQ(Delivered(delivered.end() - 5, delivered.end()), last);
}

// A new page (a reload, a new web process): what waited for the old one is
// dropped, the delivery it never finished holds nothing back, and the next
// event asks for a delivery of its own.
TEST(PageMailbox, ANewPageStartsCleanWhateverTheOldOneLeftWaitingOrRunning) {
    PageMailbox mailbox;
    ASSERT_TRUE(mailbox.post("trade-update", print(1)));
    EXPECT_FALSE(mailbox.take_delivery().empty());  // running in the page that dies
    EXPECT_FALSE(mailbox.post("trade-update", print(2)));
    EXPECT_FALSE(mailbox.post("depth-update", R"({"n":1})"));
    const auto old_page = mailbox.page();

    mailbox.restart();
    EXPECT_NE(mailbox.page(), old_page);
    EXPECT_EQ(mailbox.waiting(), 0u);
    EXPECT_EQ(mailbox.waiting_bytes(), 0u);
    // A delivery scheduled for the old page finds nothing and leaves the mailbox idle.
    EXPECT_TRUE(mailbox.take_delivery().empty());
    ASSERT_TRUE(mailbox.post("present", R"({"n":2})"));
    EXPECT_EQ(events_of(mailbox.take_delivery()), (Delivered{{"present", R"({"n":2})"}}));
    // A second delivery scheduled before the restart leaves the running one running.
    EXPECT_TRUE(mailbox.take_delivery().empty());
    EXPECT_FALSE(mailbox.post("trade-update", print(3)));
    EXPECT_TRUE(mailbox.delivered());
    EXPECT_EQ(events_of(mailbox.take_delivery()), (Delivered{{"trade-update", print(3)}}));
}

}  // namespace
}  // namespace tessival::shell
