/*
 * Plays a short list of recorded frames through a server route and checks that a subscribed client
 * receives each frame's text unchanged and in list order. The client is compared against the same
 * list the handler was given. Two frames carry the same leading number, 12, so order among equals
 * is covered too.
 */
#include "tessival/protocol/recording.hpp"

#include <gtest/gtest.h>

#include "tessival/protocol/messages.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {

using protocol::RecordedFrame;
namespace {

using testing::ServerFrame;
using testing::ServerFrameKind;

// What the simulator itself sends, replayed as recorded.
const std::vector<RecordedFrame> kFrames{
    {0, protocol::status_message("ABAT")},
    {12, protocol::trade_message(core::TradeUpdate{"14:03:22.123", 10.5, 100, "ARCA"})},
    {12, protocol::ping_message()},
    {250, protocol::depth_message(
              core::DepthUpdate{3, core::DepthOperation::Update, core::DepthSide::Ask, false, 10.52, 900, ""})},
};

TEST(ReplayMode, SendsTheRecordedTextsInOrderAfterTheSubscribe) {
    ServerOptions options;
    options.routes["/api/ws/l2"] = replay_handler(kFrames, 50.0);
    auto server = Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    auto client = testing::TestClient::connect(testing::plain((*server)->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(protocol::subscribe_message("ABAT")));
    // An empty optional never equals a frame, so a read that times out fails the expectation and
    // doesn't crash.
    for (const auto& frame : kFrames) EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Text, frame.text, 0}));
}

}  // namespace
}  // namespace tessival::relay_sim
