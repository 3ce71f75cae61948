/*
 * Runs a server that floods its client with depth changes and checks the result from the client's
 * end. One test reads frame by frame, applying the snapshot and then each change to a shadow book
 * until flood_done arrives; it runs with and without malformed frames mixed in. The other lets
 * count_flood do the reading and compares its totals for two counting methods.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <map>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/counting_client.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {
namespace {

using testing::ServerFrameKind;
using testing::TestClient;

// Records a test failure and returns null when the server cannot start, so callers assert on the
// pointer before asking for its port.
std::unique_ptr<Server> flood_server(std::uint64_t depth_frames, double malformed_ratio) {
    ServerOptions options;
    options.routes["/api/ws/l2"] = flood_handler(FloodOptions{depth_frames, 3, malformed_ratio});
    auto server = Server::start(std::move(options));
    if (!server) ADD_FAILURE() << server.error();
    return server ? std::move(server.value()) : nullptr;
}

// The parameter is the malformed ratio handed to the server.
class Flood : public ::testing::TestWithParam<double> {};

TEST_P(Flood, SendsExactlyTheCountItReportsAndKeepsTheBookExact) {
    constexpr std::uint64_t kDepthFrames = 30'000;
    const auto server = flood_server(kDepthFrames, GetParam());
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(protocol::subscribe_message("ABAT")));

    // The opening messages, the snapshot's rows, then every depth change applied to a shadow book.
    std::map<std::pair<core::DepthSide, std::int32_t>, core::DepthUpdate> book;
    std::uint64_t depth_frames = 0;
    std::uint64_t other_frames = 0;
    std::vector<std::size_t> kinds;
    std::optional<std::uint64_t> reported;
    while (auto frame = client->next()) {
        // A connection that ends before flood_done fails the test, with the reason in the payload.
        ASSERT_NE(frame->kind, ServerFrameKind::Ended) << frame->payload;
        if (frame->kind != ServerFrameKind::Text) {
            ++other_frames;
            continue;
        }
        // Looked for before decoding, because the decoder reports flood_done as an unknown kind
        // and it would be counted among the other frames.
        if (frame->payload.starts_with(R"({"type":"flood_done")")) {
            reported = nlohmann::json::parse(frame->payload)["depth_frames"].get<std::uint64_t>();
            break;
        }
        const auto message = protocol::decode_relay_frame(frame->payload);
        // Keeps the variant index of the first three text messages, enough to check the opening
        // order afterwards.
        if (kinds.size() < 3) kinds.push_back(message.index());
        if (const auto* snapshot = std::get_if<protocol::SnapshotInserts>(&message)) {
            // Rows from the snapshot fill the book first, so that later updates and deletes find
            // the positions they refer to.
            for (const auto& row : snapshot->inserts) book[{row.side, row.position}] = row;
        } else if (const auto* change = std::get_if<core::DepthUpdate>(&message)) {
            ++depth_frames;
            const bool occupied = book.contains({change->side, change->position});
            // An insert needs a free position, an update or delete an occupied one. A lost,
            // repeated or reordered change can show up here even when the totals agree.
            ASSERT_EQ(occupied, change->operation != core::DepthOperation::Insert) << frame->payload;
            if (change->operation == core::DepthOperation::Delete) {
                book.erase({change->side, change->position});
            } else {
                book[{change->side, change->position}] = *change;
            }
        } else {
            ++other_frames;
        }
    }
    // Takes the indexes from sample messages, so the test does not depend on the order of the
    // variant's alternatives.
    const std::vector<std::size_t> opening{protocol::RelayMessage(protocol::RelayStatus{}).index(),
                                           protocol::RelayMessage(core::ContractInfo{}).index(),
                                           protocol::RelayMessage(protocol::SnapshotInserts{}).index()};
    EXPECT_EQ(kinds, opening);
    EXPECT_EQ(depth_frames, kDepthFrames);
    // Also fails if the loop ended without flood_done, because reported is then empty.
    EXPECT_EQ(reported, kDepthFrames);
    // Status and contract_info count as other frames here; malformed frames add to them.
    if (GetParam() > 0.0) {
        // At a ratio of 0.2 the bound is 2 + 30,000 * 0.2 / 2 = 3,002. Asking for half of 6,000
        // leaves room for chance in how many malformed frames are sent.
        EXPECT_GT(other_frames, 2U + kDepthFrames * GetParam() / 2);
    } else {
        EXPECT_EQ(other_frames, 2U);
    }
}

INSTANTIATE_TEST_SUITE_P(MalformedRatio, Flood, ::testing::Values(0.0, 0.2));

class CountingClient : public ::testing::TestWithParam<CountMethod> {};

// Both methods must reach the same totals: 200,000 depth frames plus four others make 200,004 text
// frames.
TEST_P(CountingClient, CountsEveryFrameOfAFlood) {
    constexpr std::uint64_t kDepthFrames = 200'000;
    const auto server = flood_server(kDepthFrames, 0.0);
    ASSERT_TRUE(server);
    CountOptions options;
    options.port = server->port();
    options.method = GetParam();
    const auto report = count_flood(options);
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->reported_depth_frames, kDepthFrames);
    EXPECT_EQ(report->text_frames, kDepthFrames + 4);  // Status, contract_info, snapshot, flood_done
    EXPECT_EQ(report->other_frames, 0U);
}

INSTANTIATE_TEST_SUITE_P(Methods, CountingClient,
                         ::testing::Values(CountMethod::RawFrames, CountMethod::BeastMessages));

}  // namespace
}  // namespace tessival::relay_sim
