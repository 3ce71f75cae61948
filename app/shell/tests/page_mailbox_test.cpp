// Events on their way to the page: one script per delivery, in order, a
// delivery asked for only when none is pending, and prints bounded to what
// Time & Sales shows.
#include "tessival/shell/page_mailbox.hpp"

#include <gtest/gtest.h>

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

TEST(PageMailbox, APageThatFallsBehindGetsTheNewestPrintsAndEveryOtherEvent) {
    struct Case {
        int prints;
    };
    for (const Case c : {Case{1}, Case{199}, Case{200}, Case{201}, Case{2000}}) {
        SCOPED_TRACE(c.prints);
        PageMailbox mailbox;
        (void)mailbox.post("depth-update", "{}");
        (void)mailbox.take_delivery();  // running: everything below waits
        Delivered expected;
        for (int n = 1; n <= c.prints; ++n) {
            (void)mailbox.post("trade-update", print(n));
            if (n > c.prints - static_cast<int>(kPrintsKept)) expected.emplace_back("trade-update", print(n));
            if (n % 100 == 0) {
                (void)mailbox.post("depth-update", std::to_string(n));
                expected.emplace_back("depth-update", std::to_string(n));
            }
        }
        EXPECT_LE(mailbox.waiting(), kPrintsKept + static_cast<std::size_t>(c.prints / 100));
        ASSERT_TRUE(mailbox.delivered());
        EXPECT_EQ(events_of(mailbox.take_delivery()), expected);
    }
}

}  // namespace
}  // namespace tessival::shell
