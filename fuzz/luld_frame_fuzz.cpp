// Fuzzes the decoding of one LULD feed text frame.
//
// Per input: decoding never throws or crashes; accepted band limits are
// finite; and a band, written back as a "Luld" message, decodes to the same
// band (limits exactly).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "tessival/protocol/luld_protocol.hpp"

namespace {
using tessival::fuzz::require;
using tessival::protocol::decode_luld_frame;
using tessival::protocol::LuldBand;
using tessival::protocol::LuldMessage;
using Json = nlohmann::json;

void check_band(const LuldBand& band) {
    require(std::isfinite(band.limit_up) && std::isfinite(band.limit_down), "accepted band limits are finite");
    Json data = {{"symbol", band.symbol}, {"limit_up", band.limit_up}, {"limit_down", band.limit_down}};
    if (band.indicator) data["indicator"] = *band.indicator;
    const Json message = {{"type", "Luld"}, {"data", data}};
    const auto text = message.dump(-1, ' ', false, Json::error_handler_t::strict);
    const LuldMessage again = decode_luld_frame(text);
    const auto* read_back = std::get_if<LuldBand>(&again);
    require(read_back != nullptr && read_back->symbol == band.symbol && read_back->indicator == band.indicator &&
                read_back->limit_up == band.limit_up && read_back->limit_down == band.limit_down,
            "band round-trips");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const LuldMessage message = decode_luld_frame(tessival::fuzz::as_text(data, size));
    if (const auto* band = std::get_if<LuldBand>(&message)) check_band(*band);
    return 0;
}
