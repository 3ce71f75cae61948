#include "tessival/protocol/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/malformed.hpp"

namespace tessival::relay_sim {
namespace {

using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;

struct DecodeCase {
    const char* name;
    std::string text;
    core::RelayMessage expected;
};

class SimulatorTextDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SimulatorTextDecodes, IntoTheRecordItWasWrittenFrom) {
    EXPECT_EQ(core::decode_relay_frame(GetParam().text), GetParam().expected) << GetParam().text;
}

const DepthUpdate kBidWithExchange{3, DepthOperation::Insert, DepthSide::Bid, 10.25, 300, "ARCA"};
const DepthUpdate kAskWithoutExchange{7, DepthOperation::Update, DepthSide::Ask, 10.27, 1200, ""};
const DepthUpdate kDeletedBid{0, DepthOperation::Delete, DepthSide::Bid, 9.99, 100, "GSCO"};
const core::TradeUpdate kTrade{"14:03:22.123", 10.26, 37, "EDGX"};
const core::TradeUpdate kTradeWithoutExchange{"09:30:00.001", 10.5, 500, ""};
const core::RtVolumeUpdate kVolume{1234500.0, 10.2471};
const core::ContractInfo kContract{"ABAT Holdings Inc.", "Technology", "Semiconductors"};

INSTANTIATE_TEST_SUITE_P(
    EveryKind, SimulatorTextDecodes,
    ::testing::Values(
        DecodeCase{"DepthInsert", depth_message(kBidWithExchange), kBidWithExchange},
        DecodeCase{"DepthUpdateWithoutExchange", depth_message(kAskWithoutExchange), kAskWithoutExchange},
        DecodeCase{"DepthDelete", depth_message(kDeletedBid), kDeletedBid},
        DecodeCase{"Trade", trade_message(kTrade), kTrade},
        DecodeCase{"TradeWithoutExchange", trade_message(kTradeWithoutExchange), kTradeWithoutExchange},
        DecodeCase{"RtVolume", rt_volume_message(kVolume), kVolume},
        DecodeCase{"ContractInfo", contract_info_message("ABAT", kContract), kContract},
        DecodeCase{"Snapshot",
                   snapshot_message("ABAT", {kBidWithExchange, DepthUpdate{1, DepthOperation::Insert, DepthSide::Bid, 10.24, 200, ""}},
                                    {DepthUpdate{2, DepthOperation::Insert, DepthSide::Ask, 10.27, 900, "NSDQ"}}),
                   core::SnapshotInserts{{kBidWithExchange,
                                          DepthUpdate{1, DepthOperation::Insert, DepthSide::Bid, 10.24, 200, ""},
                                          DepthUpdate{2, DepthOperation::Insert, DepthSide::Ask, 10.27, 900, "NSDQ"}}}},
        DecodeCase{"EmptySnapshot", snapshot_message("ABAT", {}, {}), core::SnapshotInserts{}},
        DecodeCase{"Ping", ping_message(), core::RelayPing{}},
        DecodeCase{"Status", status_message("ABAT"), core::RelayStatus{}},
        DecodeCase{"FloodDoneIsIgnored", flood_done_message(42), core::UnknownKind{}}),
    [](const ::testing::TestParamInfo<DecodeCase>& test) { return std::string(test.param.name); });

TEST(MalformedFrames, NeverBecomeARecord) {
    std::size_t binary = 0;
    for (const auto& frame : malformed_frames()) {
        if (frame.type == FrameType::Binary) {
            ++binary;
            continue;
        }
        const auto message = core::decode_relay_frame(frame.payload);
        EXPECT_TRUE(std::holds_alternative<core::DroppedFrame>(message) || std::holds_alternative<core::UnknownKind>(message))
            << frame.payload << " decoded as alternative " << message.index();
    }
    EXPECT_GT(binary, 0U);
}

TEST(LuldMessage, CarriesTheBandUnderData) {
    const auto message = nlohmann::json::parse(luld_message(core::LuldBand{"ABAT", 4.62, 3.78, "B"}));
    EXPECT_EQ(message["type"], "Luld");
    EXPECT_EQ(message["data"]["symbol"], "ABAT");
    EXPECT_DOUBLE_EQ(message["data"]["limit_up"].get<double>(), 4.62);
    EXPECT_DOUBLE_EQ(message["data"]["limit_down"].get<double>(), 3.78);
    EXPECT_EQ(message["data"]["indicator"], "B");
}

TEST(ClientRequests, AreRecognisedFromTheViewersTexts) {
    EXPECT_EQ(subscribe_symbol(core::subscribe_message("AB\"C")), "AB\"C");
    EXPECT_EQ(subscribe_symbol(R"({"action":"unsubscribe","symbol":"ABAT"})"), std::nullopt);
    EXPECT_EQ(subscribe_symbol(R"({"action":"subscribe","symbol":7})"), std::nullopt);
    EXPECT_EQ(subscribe_symbol("subscribe ABAT"), std::nullopt);
    EXPECT_TRUE(is_pong_request(core::pong_message()));
    EXPECT_FALSE(is_pong_request(R"({"action":"ping"})"));
    EXPECT_FALSE(is_pong_request(R"(["pong"])"));
}

}  // namespace
}  // namespace tessival::relay_sim
