// The depth task keeps one payload from event to event and writes each
// snapshot over it. Every event must read exactly as if it had been built in
// a fresh payload, whatever the last one held: deeper or shallower ladders,
// a side that emptied, levels that gained or lost rows.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/payloads.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/metrics.hpp"

namespace tessival::app {
namespace {

// The text of a snapshot built in a fresh payload, with its own tracker
// advanced the same way as the reused one.
std::string fresh_snapshot(const core::L2Book& book, std::uint64_t depth, core::MetricsTracker& metrics) {
    DepthUpdatePayload payload;
    add_book(payload, book, depth);
    add_metrics(payload, metrics);
    return to_json(payload);
}

TEST(DepthSnapshot, ReusedPayloadReadsLikeAFreshOne) {
    std::mt19937_64 rng(23);
    const auto pick = [&](std::uint64_t bound) { return rng() % bound; };
    const char* const exchanges[] = {"NSDQ", "ARCA", "", "A MARKET MAKER NAME LONGER THAN SSO"};
    core::L2Book book("ABAT");
    core::MetricsTracker reused_metrics;
    core::MetricsTracker fresh_metrics;
    DepthUpdatePayload reused;
    for (int snapshot = 0; snapshot < 300; ++snapshot) {
        // Some records, now and then a wipe of one side.
        if (pick(25) == 0) {
            const auto side = pick(2) == 0 ? core::DepthSide::Bid : core::DepthSide::Ask;
            for (std::int32_t position = 0; position < 80; ++position) {
                book.apply({position, core::DepthOperation::Delete, side, false, 0.0, 0, ""});
            }
        }
        const auto records = pick(60);
        for (std::uint64_t i = 0; i < records; ++i) {
            const auto side = pick(2) == 0 ? core::DepthSide::Bid : core::DepthSide::Ask;
            const auto position = static_cast<std::int32_t>(pick(80));
            const auto operation = pick(4) == 0 ? core::DepthOperation::Delete : core::DepthOperation::Update;
            const double price = (side == core::DepthSide::Bid ? 100.0 - 0.01 * static_cast<double>(pick(30))
                                                               : 100.01 + 0.01 * static_cast<double>(pick(30)));
            const auto size = static_cast<std::int64_t>(100 * (1 + pick(4)));
            book.apply({position, operation, side, false, price, size, exchanges[pick(std::size(exchanges))]});
        }
        const std::uint64_t depth = pick(6) == 0 ? 0 : 1 + pick(50);

        add_book(reused, book, depth);
        add_metrics(reused, reused_metrics);
        ASSERT_EQ(to_json(reused), fresh_snapshot(book, depth, fresh_metrics)) << "snapshot " << snapshot;
    }
}

TEST(DepthSnapshot, SpreadGoesBackToNullWhenASideEmpties) {
    core::L2Book book("ABAT");
    book.apply({0, core::DepthOperation::Insert, core::DepthSide::Bid, false, 10.00, 100, "NSDQ"});
    book.apply({0, core::DepthOperation::Insert, core::DepthSide::Ask, false, 10.02, 100, "ARCA"});
    DepthUpdatePayload payload;
    add_book(payload, book, 10);
    ASSERT_TRUE(payload.spread.has_value());

    book.apply({0, core::DepthOperation::Delete, core::DepthSide::Ask, false, 0.0, 0, ""});
    add_book(payload, book, 10);
    EXPECT_FALSE(payload.spread.has_value());
    EXPECT_FALSE(payload.best_ask.has_value());
    EXPECT_TRUE(payload.asks.empty());
    EXPECT_EQ(payload.best_bid, 10.00);
    EXPECT_EQ(payload.update_count, 3u);
}

}  // namespace
}  // namespace tessival::app
