#include "tessival/protocol/recording.hpp"

#include <gtest/gtest.h>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {

using protocol::RecordedFrame;
namespace {

using testing::ServerFrame;
using testing::ServerFrameKind;

const std::vector<RecordedFrame> kFrames{
    {0, R"({"type":"Status","message":"line\nbreak"})"},
    {12, R"({"type":"trade","time":"14:03:22.123","price":10.5,"size":100,"exchange":"ARCA"})"},
    {12, "not json \\ \"quoted\" \t tab"},
    {250, "unicode: \u00e9\u20ac"},
};

TEST(ReplayMode, SendsTheRecordedTextsInOrderAfterTheSubscribe) {
    ServerOptions options;
    options.routes["/api/ws/l2"] = replay_handler(kFrames, 50.0);
    auto server = Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();
    auto client = testing::TestClient::connect(testing::plain((*server)->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(protocol::subscribe_message("ABAT")));
    for (const auto& frame : kFrames) EXPECT_EQ(client->next(), (ServerFrame{ServerFrameKind::Text, frame.text, 0}));
}

}  // namespace
}  // namespace tessival::relay_sim
