// The L2 relay's wire format: what one text frame means, and the two texts
// the viewer sends.
//
// Decoding parses each frame once into a fully validated JSON document and
// copies the texts a record keeps out of it once. The JSON typing is strict:
// an "integer" is a number written without fraction or exponent that fits a
// signed 64-bit integer; a "number" is any JSON number; a member of another
// type counts as absent. A RelayDecoder keeps its parser buffers between
// frames, so decoding a steady stream allocates nothing beyond the texts;
// buffers grown by one very large frame are given back once it is decoded.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"

namespace tessival::protocol {

// Not JSON, or a data message missing a required member: dropped silently.
struct DroppedFrame {
    friend bool operator==(const DroppedFrame&, const DroppedFrame&) = default;
};
// A "snapshot": its levels as inserts, all bids then all asks, in array order.
struct SnapshotInserts {
    std::vector<core::DepthUpdate> inserts;
    friend bool operator==(const SnapshotInserts&, const SnapshotInserts&) = default;
};
// The relay's keep-alive; answered with the pong text.
struct RelayPing {
    friend bool operator==(const RelayPing&, const RelayPing&) = default;
};
// A "Status" notice; the client passes it over.
struct RelayStatus {
    friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};
// Valid JSON without a recognised "type"; the client passes it over.
struct UnknownKind {
    friend bool operator==(const UnknownKind&, const UnknownKind&) = default;
};

using RelayMessage = std::variant<DroppedFrame, core::DepthUpdate, SnapshotInserts, core::TradeUpdate,
                                  core::RtVolumeUpdate, core::ContractInfo, RelayPing, RelayStatus, UnknownKind>;

// Readable bytes decode_padded needs after a frame.
inline constexpr std::size_t kDecodePadding = 64;

class RelayDecoder {
public:
    RelayDecoder();
    ~RelayDecoder();
    RelayDecoder(const RelayDecoder&) = delete;
    RelayDecoder& operator=(const RelayDecoder&) = delete;
    RelayDecoder(RelayDecoder&&) noexcept;
    RelayDecoder& operator=(RelayDecoder&&) noexcept;

    // What one text frame means. Never throws.
    RelayMessage decode(std::string_view frame);

    // The same for a frame followed in memory by at least kDecodePadding
    // readable bytes (of any value), which is then parsed in place, uncopied.
    RelayMessage decode_padded(std::string_view frame);

    // The frame capacity its buffers hold between frames.
    [[nodiscard]] std::size_t retained_bytes() const noexcept;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One-off decoding with a fresh decoder (tests, tools).
RelayMessage decode_relay_frame(std::string_view frame);

// {"action":"subscribe","symbol":"<symbol>"}, compact, the symbol escaped.
std::string subscribe_message(std::string_view symbol);

// {"action":"pong"}
std::string_view pong_message() noexcept;

// The relay URL handed to the client: the key appended, percent-encoded, as
// the api_key query parameter ("&" when the URL already holds a "?"), or the
// URL unchanged without a key. Keys of letters, digits and "-._~" read as
// they are; every other byte becomes %XX, so no key can add a parameter, cut
// the query or escape the masking of logged URLs.
std::string relay_url_with_key(std::string_view url, const std::optional<std::string>& api_key);

// Appends `value` with every byte outside A-Z a-z 0-9 - . _ ~ written as %XX
// (upper-case hex).
void append_percent_encoded(std::string& out, std::string_view value);

// The URL as it may be logged: every api_key query value replaced by "***".
std::string mask_api_key(std::string_view url);

}  // namespace tessival::protocol
