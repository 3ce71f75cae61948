// Fuzzes the decoding of one L2 relay text frame.
//
// Per input: decoding never throws or crashes; a decoder that has already
// decoded earlier frames gives exactly what a fresh one gives; every price
// and volume figure it accepts is finite; and each record, written back as
// the relay message it came from, decodes to the same record (numbers exactly).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace {
using tessival::protocol::decode_relay_frame;
using tessival::protocol::RelayDecoder;
using tessival::protocol::RelayMessage;
using tessival::protocol::SnapshotInserts;
using namespace tessival::core;
using tessival::fuzz::require;
using Json = nlohmann::json;

std::string side_text(DepthSide side) { return side == DepthSide::Bid ? "bid" : "ask"; }

// Leaves out the operation, since a depth message carries it and a snapshot level does not:
// check_depth adds it along with the type, while check_snapshot relies on every level being an
// insert.
Json level_json(const DepthUpdate& update) {
    return {{"position", update.position},
            {"side", side_text(update.side)},
            {"price", update.price},
            {"size", update.size},
            {"exchange", update.exchange}};
}

// Prices are compared with ==, not within a tolerance, because the JSON writer prints a
// floating-point number with enough digits to read back as the same value. The operation counts
// too, so a snapshot level must come back as an insert although its JSON never says so.
bool same_level(const DepthUpdate& a, const DepthUpdate& b) {
    return a.position == b.position && a.operation == b.operation && a.side == b.side && a.price == b.price &&
           a.size == b.size && a.exchange == b.exchange;
}

// Decoded texts come from validated UTF-8, so the strict writer must accept them.
std::string write(const Json& message) { return message.dump(-1, ' ', false, Json::error_handler_t::strict); }

void check_depth(const DepthUpdate& update) {
    // Has to come before the writing: JSON has no infinity or NaN, and the writer would put null
    // in their place.
    require(std::isfinite(update.price), "accepted depth price is finite");
    Json message = level_json(update);
    message["type"] = "depth";
    // Goes out as the enumerator's integer value, so renumbering DepthOperation without the
    // decoder following would break the round trip.
    message["operation"] = static_cast<int>(update.operation);
    const RelayMessage again = decode_relay_frame(write(message));
    const auto* read_back = std::get_if<DepthUpdate>(&again);
    // get_if gives null when the text decoded to another kind of message, so the null test must
    // stay first in the condition.
    require(read_back != nullptr && same_level(*read_back, update), "depth record round-trips");
}

void check_snapshot(const SnapshotInserts& snapshot) {
    Json bids = Json::array();
    for (const DepthUpdate& insert : snapshot.inserts) {
        // level_json drops the operation, so any other one would be lost in the rewritten text; it
        // is ruled out here, before writing.
        require(insert.operation == DepthOperation::Insert, "snapshot levels are inserts");
        require(std::isfinite(insert.price), "accepted snapshot price is finite");
        bids.push_back(level_json(insert));
    }
    // Every level carries its own side, so one array holds them all in order.
    const Json message = {{"type", "snapshot"}, {"bids", bids}};
    const RelayMessage again = decode_relay_frame(write(message));
    const auto* read_back = std::get_if<SnapshotInserts>(&again);
    // require aborts on failure, so the loop below runs only with a non-null read_back and equal
    // sizes, which keeps its indexing in range. An empty snapshot is written as an empty bids
    // array and must still decode to a snapshot, with zero levels.
    require(read_back != nullptr && read_back->inserts.size() == snapshot.inserts.size(), "snapshot round-trips");
    for (std::size_t i = 0; i < snapshot.inserts.size(); ++i) {
        // Compared index by index, so the decoder must also keep the order of the levels.
        require(same_level(read_back->inserts[i], snapshot.inserts[i]), "snapshot levels round-trip");
    }
}

void check_trade(const TradeUpdate& trade) {
    require(std::isfinite(trade.price), "accepted trade price is finite");
    const Json message = {{"type", "trade"},
                          {"time", trade.time},
                          {"price", trade.price},
                          {"size", trade.size},
                          {"exchange", trade.exchange}};
    const RelayMessage again = decode_relay_frame(write(message));
    const auto* read_back = std::get_if<TradeUpdate>(&again);
    require(read_back != nullptr && read_back->time == trade.time && read_back->price == trade.price &&
                read_back->size == trade.size && read_back->exchange == trade.exchange,
            "trade round-trips");
}

void check_volume(const RtVolumeUpdate& volume) {
    require(std::isfinite(volume.total_volume) && std::isfinite(volume.vwap), "accepted volume figures are finite");
    const Json message = {{"type", "rt_volume"}, {"total_volume", volume.total_volume}, {"vwap", volume.vwap}};
    const RelayMessage again = decode_relay_frame(write(message));
    const auto* read_back = std::get_if<RtVolumeUpdate>(&again);
    require(read_back != nullptr && read_back->total_volume == volume.total_volume && read_back->vwap == volume.vwap,
            "rt_volume round-trips");
}

void check_contract(const ContractInfo& info) {
    const Json message = {{"type", "contract_info"},
                          {"long_name", info.long_name},
                          {"industry", info.industry},
                          {"category", info.category}};
    // Comparing whole variants covers both the kind of message and the contents, as far as
    // ContractInfo's own equality goes; a field added to that equality must also be written above.
    require(decode_relay_frame(write(message)) == RelayMessage{info}, "contract_info round-trips");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One long-lived decoder, as the relay client keeps one per connection.
    static RelayDecoder reused;
    const auto frame = tessival::fuzz::as_text(data, size);
    // The decoder is static, so it carries state from one input to the next within the process; a
    // mismatch below can therefore depend on the inputs that ran before this one.
    const RelayMessage message = reused.decode(frame);
    require(message == decode_relay_frame(frame), "a reused decoder decodes like a fresh one");

    // A variant holds one alternative at a time, so at most one of these checks runs; a message of
    // any other kind gets only the comparison above.
    if (const auto* depth = std::get_if<DepthUpdate>(&message)) check_depth(*depth);
    if (const auto* snapshot = std::get_if<SnapshotInserts>(&message)) check_snapshot(*snapshot);
    if (const auto* trade = std::get_if<TradeUpdate>(&message)) check_trade(*trade);
    if (const auto* volume = std::get_if<RtVolumeUpdate>(&message)) check_volume(*volume);
    if (const auto* contract = std::get_if<ContractInfo>(&message)) check_contract(*contract);
    return 0;
}
