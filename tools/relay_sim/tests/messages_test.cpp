/*
 * Checks the texts the simulator sends and the requests it accepts. Most messages are written from
 * a record and read back through decode_relay_frame, so writer and decoder must agree; the Luld
 * message is inspected as plain JSON instead. Malformed frames must not decode into a market
 * record, and client requests are tried both as the protocol's own functions write them and in
 * wrong shapes.
 */
#include "tessival/protocol/messages.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/malformed.hpp"

namespace tessival::relay_sim {

using protocol::contract_info_message;
using protocol::depth_message;
using protocol::flood_done_message;
using protocol::is_pong_request;
using protocol::luld_message;
using protocol::LuldMessage;
using protocol::ping_message;
using protocol::rt_volume_message;
using protocol::snapshot_message;
using protocol::status_message;
using protocol::subscribe_symbol;
using protocol::trade_message;
namespace {

using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;

struct DecodeCase {
    // Becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores, as GoogleTest requires.
    const char* name;
    std::string text;
    protocol::RelayMessage expected;
};

class SimulatorTextDecodes : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SimulatorTextDecodes, IntoTheRecordItWasWrittenFrom) {
    // Variants are equal only when they hold the same alternative, so a right value decoded as the
    // wrong kind fails too.
    EXPECT_EQ(protocol::decode_relay_frame(GetParam().text), GetParam().expected) << GetParam().text;
}

// These three rows together cover insert, update and delete, and both sides of the book.
const DepthUpdate kBidWithExchange{3, DepthOperation::Insert, DepthSide::Bid, false, 10.25, 300, "ARCA"};
const DepthUpdate kAskWithoutExchange{7, DepthOperation::Update, DepthSide::Ask, false, 10.27, 1200, ""};
const DepthUpdate kDeletedBid{0, DepthOperation::Delete, DepthSide::Bid, false, 9.99, 100, "GSCO"};
// A size of 37 is not a round lot, so the trade's size has to pass through without rounding to
// hundreds.
const core::TradeUpdate kTrade{"14:03:22.123", 10.26, 37, "EDGX"};
const core::TradeUpdate kTradeWithoutExchange{"09:30:00.001", 10.5, 500, ""};
// The second number has four decimals; rounding it to cents on the way, to 10.25, would break the
// round trip.
const core::RtVolumeUpdate kVolume{1234500.0, 10.2471};
const core::ContractInfo kContract{"ABAT Holdings Inc.", "Technology", "Semiconductors"};

// The snapshot takes bids and asks as two lists, but they come back as one, bids first. An empty
// snapshot must still decode as a snapshot and not as a dropped frame. The symbol given to
// contract_info_message is not part of the record expected back. The flood's closing message is
// meant for counting clients, so the decoder must answer UnknownKind.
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
        DecodeCase{
            "Snapshot",
            snapshot_message("ABAT",
                             {kBidWithExchange,
                              DepthUpdate{1, DepthOperation::Insert, DepthSide::Bid, false, 10.24, 200, ""}},
                             {DepthUpdate{2, DepthOperation::Insert, DepthSide::Ask, false, 10.27, 900, "NSDQ"}}),
            protocol::SnapshotInserts{
                {kBidWithExchange, DepthUpdate{1, DepthOperation::Insert, DepthSide::Bid, false, 10.24, 200, ""},
                 DepthUpdate{2, DepthOperation::Insert, DepthSide::Ask, false, 10.27, 900, "NSDQ"}}}},
        DecodeCase{"EmptySnapshot", snapshot_message("ABAT", {}, {}), protocol::SnapshotInserts{}},
        DecodeCase{"Ping", ping_message(), protocol::RelayPing{}},
        DecodeCase{"Status", status_message("ABAT"), protocol::RelayStatus{}},
        DecodeCase{"FloodDoneIsIgnored", flood_done_message(42), protocol::UnknownKind{}}),
    [](const ::testing::TestParamInfo<DecodeCase>& test) { return std::string(test.param.name); });

TEST(MalformedFrames, NeverBecomeARecord) {
    std::size_t binary = 0;
    for (const auto& frame : malformed_frames()) {
        // The decoder is given text payloads here, so binary frames are only counted.
        if (frame.type == FrameType::Binary) {
            ++binary;
            continue;
        }
        const auto message = protocol::decode_relay_frame(frame.payload);
        // Either outcome is fine: text that cannot be used is dropped, and a readable message of
        // another type is an unknown kind.
        EXPECT_TRUE(std::holds_alternative<protocol::DroppedFrame>(message) ||
                    std::holds_alternative<protocol::UnknownKind>(message))
            << frame.payload << " decoded as alternative " << message.index();
    }
    // Fails if the list loses its binary frames, or is empty and the loop above checked nothing.
    EXPECT_GT(binary, 0U);
}

TEST(LuldMessage, CarriesTheBandUnderData) {
    // The upper limit is passed before the lower, and the two differ, so swapping them in the
    // writer would fail the checks below.
    const auto message = nlohmann::json::parse(luld_message(protocol::LuldBand{"ABAT", 4.62, 3.78, "B"}));
    EXPECT_EQ(message["type"], "Luld");
    EXPECT_EQ(message["data"]["symbol"], "ABAT");
    EXPECT_DOUBLE_EQ(message["data"]["limit_up"].get<double>(), 4.62);
    EXPECT_DOUBLE_EQ(message["data"]["limit_down"].get<double>(), 3.78);
    EXPECT_EQ(message["data"]["indicator"], "B");
}

TEST(ClientRequests, AreRecognisedFromTheViewersTexts) {
    // The quote inside the symbol must be escaped when written and restored when read.
    EXPECT_EQ(subscribe_symbol(protocol::subscribe_message("AB\"C")), "AB\"C");
    // Each of the next three breaks one condition: the action is not subscribe, the symbol is a
    // number, the text is not JSON.
    EXPECT_EQ(subscribe_symbol(R"({"action":"unsubscribe","symbol":"ABAT"})"), std::nullopt);
    EXPECT_EQ(subscribe_symbol(R"({"action":"subscribe","symbol":7})"), std::nullopt);
    EXPECT_EQ(subscribe_symbol("subscribe ABAT"), std::nullopt);
    EXPECT_TRUE(is_pong_request(protocol::pong_message()));
    EXPECT_FALSE(is_pong_request(R"({"action":"ping"})"));
    // Valid JSON that is an array and not an object must give false, even though it contains the
    // word.
    EXPECT_FALSE(is_pong_request(R"(["pong"])"));
}

}  // namespace
}  // namespace tessival::relay_sim
