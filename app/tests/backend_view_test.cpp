// The back end's view of the book: grouping into zones, and volume at price
// counted against the book each print arrived on.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

// ---- the view: grouping in the back end, the figures on the ungrouped book ----

TEST_F(Backend, AGroupedViewZonesTheLadderAndLeavesTheFiguresAndTopOfBookAlone) {
    start(relay_opening_with({
        R"({"type":"snapshot","bids":[{"position":0,"price":20.04,"size":100,"exchange":"NSDQ"},)"
        R"({"position":1,"price":20.02,"size":50,"exchange":"NSDQ"},{"position":2,"price":20.01,"size":200,"exchange":"ARCA"},)"
        R"({"position":3,"price":19.97,"size":300,"exchange":"EDGX"}],)"
        R"("asks":[{"position":0,"price":20.06,"size":100,"exchange":"ARCA"},{"position":1,"price":20.11,"size":70,"exchange":"IEX"}]})",
    }));
    EXPECT_FALSE(call("set_view", {{"grouping", 5}}));  // no symbol shown yet
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    EXPECT_EQ(Ordered::parse(window->events_named("view").back().payload)["grouping"], 1);
    const auto plain = depth_update_where([](const Ordered& p) { return p["update_count"] == 6; });
    ASSERT_TRUE(plain);
    EXPECT_EQ((*plain)["grouping"], 1);

    const auto grouped_view = call("set_view", {{"grouping", 5}});
    ASSERT_TRUE(grouped_view) << grouped_view.error();
    EXPECT_EQ((*grouped_view)["grouping"], 5);
    EXPECT_EQ(window->events_named("view").back().payload, grouped_view->dump());
    const auto grouped = depth_update_where([](const Ordered& p) { return p["grouping"] == 5; });
    ASSERT_TRUE(grouped);
    EXPECT_EQ((*grouped)["bids"].dump(), R"([{"price":20,"total_size":350,"exchanges":[["ARCA",200],["NSDQ",150]]},)"
                                         R"({"price":19.95,"total_size":300,"exchanges":[["EDGX",300]]}])");
    EXPECT_EQ(
        (*grouped)["asks"].dump(),
        R"([{"price":20.1,"total_size":100,"exchanges":[["ARCA",100]]},{"price":20.15,"total_size":70,"exchanges":[["IEX",70]]}])");
    for (const char* figure : {"best_bid", "best_ask", "spread", "pressure", "update_count"}) {
        EXPECT_EQ((*grouped)[figure], (*plain)[figure]) << figure;
    }

    // A bad value refuses the whole change, naming its field.
    const auto refused = call("set_view", {{"grouping", 3}, {"theme", "high-contrast"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "grouping must be one of 1, 2, 5, 10, 25, 50, 100");
    EXPECT_EQ(call("set_view", {{"rows", "sideways"}}).error(), R"(rows must be "per_exchange" or "per_price")");
    EXPECT_EQ(call("set_view", {{"text_step", 3}}).error(), "text_step must be 0, 1 or 2");
    EXPECT_EQ((*call("get_view"))["theme"], "default");

    // The grouping is the symbol's: another symbol starts ungrouped, and coming back finds it.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    EXPECT_EQ((*call("get_view"))["grouping"], 1);
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    EXPECT_EQ((*call("get_view"))["grouping"], 5);
    EXPECT_EQ(Ordered::parse(window->events_named("view").back().payload)["grouping"], 5);
}

// ---- volume at price: prints against the book at their arrival ----

TEST_F(Backend, VolumeAtPriceCountsEachPrintAgainstTheBookItArrivedOnAndStartsAgainWithTheStream) {
    // Shared with the relay's sessions, which may outlive the test's body.
    const auto stage = std::make_shared<std::atomic<int>>(0);
    start([stage](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        co_await session.send_text(depth_frame(0, 0, "bid", 20.00, 100, "ARCA"));
        co_await session.send_text(depth_frame(0, 0, "ask", 20.02, 100, "NSDQ"));
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.100","price":20.02,"size":100})");
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.200","price":20.0,"size":50})");
        co_await session.send_text(R"({"type":"trade","time":"09:30:00.300","price":20.01,"size":30})");
        // Each stage once the test has seen the one before (and at once on a later connection).
        while (stage->load() < 1) co_await session.sleep_for(5ms);
        co_await session.send_text(depth_frame(0, 1, "ask", 20.01, 100, "NSDQ"));
        while (stage->load() < 2) co_await session.sleep_for(5ms);
        co_await session.send_text(R"({"type":"trade","time":"09:30:01.000","price":20.01,"size":200})");
        co_await session.wait_closed();
    });
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // The default view carries no volumes.
    const auto plain = depth_update_where([](const Ordered& p) { return p["update_count"] == 2; });
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->contains("volume_at_price"));

    ASSERT_TRUE(call("set_view", {{"volume_at_price", true}}));
    // At the ask bought, at the bid sold; 20.01 (between) is not on the ladder yet.
    const std::string before =
        R"([{"price":20,"bought":0,"sold":50,"between":0},{"price":20.02,"bought":100,"sold":0,"between":0}])";
    ASSERT_TRUE(depth_update_where(
        [&](const Ordered& p) { return p.contains("volume_at_price") && p["volume_at_price"].dump() == before; }));
    stage->store(1);
    ASSERT_TRUE(depth_update_where([](const Ordered& p) { return p["best_ask"] == 20.01; }));
    stage->store(2);
    // The print at 20.01 now meets the ask there: bought; the earlier one stays between.
    const auto after = depth_update_where([](const Ordered& p) {
        return p.contains("volume_at_price") && p["volume_at_price"].dump().find("\"bought\":200") != std::string::npos;
    });
    ASSERT_TRUE(after);
    EXPECT_EQ((*after)["volume_at_price"].dump(),
              R"([{"price":20,"bought":0,"sold":50,"between":0},{"price":20.01,"bought":200,"sold":0,"between":30}])");

    // A rewound view shows the volumes as they were before the last print.
    std::optional<core::SessionTime> before_switch;
    for (const core::ShownView& view : kept_views(runtime, *state)) {
        if (view.update_count == 2) before_switch = view.at;
    }
    ASSERT_TRUE(before_switch);
    ASSERT_TRUE(call("rewind", {{"at_ms", *before_switch / core::kNanosPerMilli}}));
    const auto rewound = payloads("rewind-view").back()["depth"];
    EXPECT_EQ(rewound["volume_at_price"].dump(), before);
    ASSERT_TRUE(call("rewind_live"));

    // A new stream counts from nothing: each print once.
    ASSERT_TRUE(call("connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    const auto again = depth_update_where([&](const Ordered& p) {
        if (!p.contains("volume_at_price") || p["best_ask"] != 20.01) return false;
        std::int64_t total = 0;
        for (const auto& entry : p["volume_at_price"]) {
            total += entry["bought"].get<std::int64_t>() + entry["sold"].get<std::int64_t>() +
                     entry["between"].get<std::int64_t>();
        }
        return total >= 280;
    });
    ASSERT_TRUE(again);
    EXPECT_EQ((*again)["volume_at_price"][0].dump(), R"({"price":20,"bought":0,"sold":50,"between":0})");
    EXPECT_EQ((*again)["volume_at_price"][1]["price"], 20.01);
    const auto& at_ask = (*again)["volume_at_price"][1];
    EXPECT_EQ(at_ask["bought"].get<std::int64_t>() + at_ask["between"].get<std::int64_t>(), 230);
}

}  // namespace
}  // namespace tessival::app::backend_test
