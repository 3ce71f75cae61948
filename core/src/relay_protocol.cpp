// Decoding of relay frames.
//
// The fast path parses with simdjson's validating DOM parser. simdjson
// refuses numbers it cannot hold exactly (integers beyond 64 bits, out of
// range exponents); such frames are re-parsed with Boost.JSON, which reads
// big integers as floats, and are dropped only when a number overflows a
// double. Both parsers feed one decoding routine through a small accessor,
// so the rules are written once.
#include "tessival/core/relay_protocol.hpp"

#include "json_numbers.hpp"

#include <simdjson.h>

#include <boost/json/parse.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

namespace tessival::core {

namespace {

// ---- accessors: the four JSON questions decoding asks, for each parser ----

struct SimdAccess {
    using Value = simdjson::dom::element;

    // A simdjson element is a small handle into the parser's own memory, so it is passed by value
    // and is valid only until that parser parses again.
    static bool is_object(Value v) { return v.type() == simdjson::dom::element_type::OBJECT; }
    static bool is_array(Value v) { return v.type() == simdjson::dom::element_type::ARRAY; }

    template <class F>
    static void for_each_member(Value v, F&& f) {
        for (auto member : simdjson::dom::object(v)) f(member.key, member.value);
    }
    template <class F>
    static void for_each_element(Value v, F&& f) {
        for (Value element : simdjson::dom::array(v)) f(element);
    }

    // Takes only what simdjson typed as INT64. A value written 100.0 is a double and
    // 9223372036854775808 is a UINT64, so both come back empty.
    static std::optional<std::int64_t> integer(Value v) {
        if (v.type() != simdjson::dom::element_type::INT64) return std::nullopt;
        return std::int64_t(v);
    }
    // Accepts every numeric type, so a price may be written 5 or 5.0. Integers beyond 2^53 may be
    // rounded on the way to double.
    static std::optional<double> number(Value v) {
        switch (v.type()) {
            case simdjson::dom::element_type::INT64: return static_cast<double>(std::int64_t(v));
            case simdjson::dom::element_type::UINT64: return static_cast<double>(std::uint64_t(v));
            case simdjson::dom::element_type::DOUBLE: return double(v);
            default: return std::nullopt;
        }
    }
    static std::optional<std::string_view> string(Value v) {
        if (v.type() != simdjson::dom::element_type::STRING) return std::nullopt;
        return std::string_view(v);
    }
};

// Works on pointers into a boost::json::value tree, which spares deep copies of nested values. The
// tree must outlive every pointer and string view taken from it.
struct BoostAccess {
    using Value = const boost::json::value*;

    static bool is_object(Value v) { return v->is_object(); }
    static bool is_array(Value v) { return v->is_array(); }

    template <class F>
    static void for_each_member(Value v, F&& f) {
        for (const auto& member : v->get_object()) f(std::string_view(member.key()), &member.value());
    }
    template <class F>
    static void for_each_element(Value v, F&& f) {
        for (const auto& element : v->get_array()) f(&element);
    }

    // Boost.JSON types an integer as int64 when it fits, so this accepts the same values as the
    // simdjson accessor.
    static std::optional<std::int64_t> integer(Value v) {
        if (!v->is_int64()) return std::nullopt;
        return v->get_int64();
    }
    static std::optional<double> number(Value v) {
        if (v->is_int64()) return static_cast<double>(v->get_int64());
        if (v->is_uint64()) return static_cast<double>(v->get_uint64());
        if (v->is_double()) return v->get_double();
        return std::nullopt;
    }
    static std::optional<std::string_view> string(Value v) {
        if (!v->is_string()) return std::nullopt;
        return std::string_view(v->get_string());
    }
};

// ---- the decoding rules, written once over an accessor ----

// The members any relay message may carry; the last occurrence of a key wins.
template <class A>
struct Members {
    using V = typename A::Value;
    // Each slot holds a handle, not a copy, and stays empty when the key is absent. A JSON null
    // fills the slot, but the typed accessors then refuse it, so null and absent come out alike.
    std::optional<V> type, position, operation, side, price, size, exchange, time;
    std::optional<V> total_volume, vwap, long_name, industry, category, bids, asks;

    // Dispatches on the key's length first: a frame's keys are compared
    // with the few names of their length only.
    void take(std::string_view key, V value) {
        // A new key has to be added under the case for its exact length; under another case it
        // would never match. Unknown keys are ignored.
        switch (key.size()) {
            case 4:
                if (key == "type") type = value;
                else if (key == "side") side = value;
                else if (key == "size") size = value;
                else if (key == "time") time = value;
                else if (key == "vwap") vwap = value;
                else if (key == "bids") bids = value;
                else if (key == "asks") asks = value;
                break;
            case 5:
                if (key == "price") price = value;
                break;
            case 8:
                if (key == "position") position = value;
                else if (key == "exchange") exchange = value;
                else if (key == "industry") industry = value;
                else if (key == "category") category = value;
                break;
            case 9:
                if (key == "operation") operation = value;
                else if (key == "long_name") long_name = value;
                break;
            case 12:
                if (key == "total_volume") total_volume = value;
                break;
            default:
                break;
        }
    }

    // Members arrive in document order and take() overwrites, which is what makes the last
    // duplicate win.
    static Members read(V object) {
        Members members;
        A::for_each_member(object, [&](std::string_view key, V value) { members.take(key, value); });
        return members;
    }
};

// Folds an absent member and one of the wrong type into the same empty result, so callers make one
// check. A must be named at the call, since it cannot be deduced from A::Value.
template <class A>
std::optional<std::int64_t> as_integer(const std::optional<typename A::Value>& v) {
    return v ? A::integer(*v) : std::nullopt;
}
template <class A>
std::optional<double> as_number(const std::optional<typename A::Value>& v) {
    return v ? A::number(*v) : std::nullopt;
}
template <class A>
std::optional<std::string_view> as_string(const std::optional<typename A::Value>& v) {
    return v ? A::string(*v) : std::nullopt;
}

// Positions and operations are read on their low 32 bits.
std::int32_t low_32_bits(std::int64_t value) {
    // The mask is applied to the unsigned form, so negative input is well defined: 4294967296
    // becomes 0, and 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFF'FFFFu));
}

// The match is exact: any text other than "bid", such as "BID" or an empty string, gives Ask.
DepthSide side_from(std::string_view text) { return text == "bid" ? DepthSide::Bid : DepthSide::Ask; }

// Only the low 32 bits count, so 4294967298 (2^32 + 2) is a Delete just as 2 is. Any value other
// than 0 and 2, negatives included, is an Update.
DepthOperation operation_from(std::int64_t value) {
    switch (low_32_bits(value)) {
        case 0: return DepthOperation::Insert;
        case 2: return DepthOperation::Delete;
        default: return DepthOperation::Update;
    }
}

// All five of position, operation, side, price and size must be present with the right type, or
// the frame is dropped. Exchange alone is optional and becomes empty text.
template <class A>
RelayMessage decode_depth(const Members<A>& m) {
    const auto position = as_integer<A>(m.position);
    const auto operation = as_integer<A>(m.operation);
    const auto side = as_string<A>(m.side);
    const auto price = as_number<A>(m.price);
    const auto size = as_integer<A>(m.size);
    if (!position || !operation || !side || !price || !size) return DroppedFrame{};
    DepthUpdate update;
    update.position = low_32_bits(*position);
    update.operation = operation_from(*operation);
    update.side = side_from(*side);
    update.price = *price;
    update.size = *size;
    update.exchange = as_string<A>(m.exchange).value_or(std::string_view{});
    return update;
}

// Appends one insert per array element. Unlike a single depth frame, a bad row is not dropped:
// missing numbers become 0, and an element that is not an object still adds an insert with the
// other fields at their defaults. A missing or non-array side adds nothing.
template <class A>
void expand_snapshot_side(const std::optional<typename A::Value>& levels, DepthSide side_of_array,
                          std::vector<DepthUpdate>& out) {
    if (!levels || !A::is_array(*levels)) return;
    A::for_each_element(*levels, [&](typename A::Value element) {
        DepthUpdate insert;
        insert.operation = DepthOperation::Insert;
        insert.side = side_of_array;
        if (A::is_object(element)) {
            const auto m = Members<A>::read(element);
            insert.position = low_32_bits(as_integer<A>(m.position).value_or(0));
            // A row's own side overrides that of its array, so a row in bids with side "ask"
            // becomes an Ask insert.
            if (const auto side = as_string<A>(m.side)) insert.side = side_from(*side);
            insert.price = as_number<A>(m.price).value_or(0.0);
            insert.size = as_integer<A>(m.size).value_or(0);
            insert.exchange = as_string<A>(m.exchange).value_or(std::string_view{});
        }
        out.push_back(std::move(insert));
    });
}

// Bids are expanded before asks, each in array order. A snapshot with neither array is still a
// valid message with no inserts.
template <class A>
RelayMessage decode_snapshot(const Members<A>& m) {
    SnapshotInserts snapshot;
    expand_snapshot_side<A>(m.bids, DepthSide::Bid, snapshot.inserts);
    expand_snapshot_side<A>(m.asks, DepthSide::Ask, snapshot.inserts);
    return snapshot;
}

// The time is kept as the text that was sent, without parsing. The strings are copied because the
// views point into parser memory that the next frame reuses.
template <class A>
RelayMessage decode_trade(const Members<A>& m) {
    const auto time = as_string<A>(m.time);
    const auto price = as_number<A>(m.price);
    const auto size = as_integer<A>(m.size);
    if (!time || !price || !size) return DroppedFrame{};
    return TradeUpdate{std::string(*time), *price, *size,
                       std::string(as_string<A>(m.exchange).value_or(std::string_view{}))};
}

template <class A>
RelayMessage decode_volume(const Members<A>& m) {
    const auto total_volume = as_number<A>(m.total_volume);
    const auto vwap = as_number<A>(m.vwap);
    if (!total_volume || !vwap) return DroppedFrame{};
    return RtVolumeUpdate{*total_volume, *vwap};
}

// All three texts must be present, though each may be empty.
template <class A>
RelayMessage decode_contract(const Members<A>& m) {
    const auto long_name = as_string<A>(m.long_name);
    const auto industry = as_string<A>(m.industry);
    const auto category = as_string<A>(m.category);
    if (!long_name || !industry || !category) return DroppedFrame{};
    return ContractInfo{std::string(*long_name), std::string(*industry), std::string(*category)};
}

// Separates two outcomes: readable JSON with a non-object root, or with no known string type, is
// UnknownKind, while a known type lacking required members is DroppedFrame. All members are
// collected first because type may stand anywhere in the object. Type names are case sensitive.
template <class A>
RelayMessage decode_document(typename A::Value root) {
    if (!A::is_object(root)) return UnknownKind{};
    const auto members = Members<A>::read(root);
    const auto type = as_string<A>(members.type);
    if (!type) return UnknownKind{};
    if (*type == "depth") return decode_depth<A>(members);
    if (*type == "trade") return decode_trade<A>(members);
    if (*type == "rt_volume") return decode_volume<A>(members);
    if (*type == "snapshot") return decode_snapshot<A>(members);
    if (*type == "contract_info") return decode_contract<A>(members);
    if (*type == "Ping") return RelayPing{};
    if (*type == "Status") return RelayStatus{};
    return UnknownKind{};
}

}  // namespace

// The parser and the buffer are reused from frame to frame to save allocations, so one Impl can
// serve only one decode at a time. Returned messages own their text and stay valid after the next
// decode.
struct RelayDecoder::Impl {
    simdjson::dom::parser parser{};
    std::vector<char> padded;  // the frame plus simdjson's zeroed padding

    RelayMessage decode(std::string_view frame) {
        // Copy the frame into a buffer with the padding simdjson reads past the end.
        padded.resize(frame.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(padded.data(), frame.data(), frame.size());
        // resize() zeroes only newly added bytes, so after a longer frame the padding would still
        // hold old data without this.
        std::memset(padded.data() + frame.size(), 0, simdjson::SIMDJSON_PADDING);
        return decode_in_place(std::string_view(padded.data(), frame.size()));
    }

    // `frame` is followed by simdjson's padding.
    RelayMessage decode_in_place(std::string_view frame) {
        // Parse and validate the whole frame.
        simdjson::dom::element root;
        // The final false tells simdjson not to copy the input for padding, so it may read past
        // frame.size(). That is why the padding must already be there.
        const auto error = parser.parse(frame.data(), frame.size(), false).get(root);
        if (!error) return decode_document<SimdAccess>(root);
        // Only a number error earns a second parse; broken syntax or invalid UTF-8 would not get
        // better with another parser.
        if (error != simdjson::NUMBER_ERROR) return DroppedFrame{};
        return decode_with_boost(frame);
    }

    // Parses the same bytes again from the start, with nesting limited by kMaxJsonNesting. An
    // integer beyond 64 bits becomes a double here, so 18446744073709551616 passes as a depth
    // price but fails as a depth size, and that frame is dropped.
    static RelayMessage decode_with_boost(std::string_view frame) {
        boost::json::parse_options options;
        options.max_depth = detail::kMaxJsonNesting;
        boost::system::error_code ec;
        const boost::json::value root = boost::json::parse(frame, ec, {}, options);
        if (ec || !detail::all_numbers_finite(root)) return DroppedFrame{};
        // root is a local, which is fine because the decoded message copies the strings it keeps.
        return decode_document<BoostAccess>(&root);
    }
};

RelayDecoder::RelayDecoder() : impl_(std::make_unique<Impl>()) {}
// Defaulted here because destroying or replacing impl_ needs the complete Impl type.
RelayDecoder::~RelayDecoder() = default;
// A moved-from decoder no longer has an Impl and must be assigned to before it decodes again.
RelayDecoder::RelayDecoder(RelayDecoder&&) noexcept = default;
RelayDecoder& RelayDecoder::operator=(RelayDecoder&&) noexcept = default;

// Copies the frame into the padded buffer, so the caller's text needs no room after it.
RelayMessage RelayDecoder::decode(std::string_view frame) {
    try {
        return impl_->decode(frame);
    } catch (const std::exception&) {
        return DroppedFrame{};  // allocation failure on a huge frame: drop it like any unreadable frame
    }
}

// Skips that copy. The caller must guarantee at least kDecodePadding readable bytes after the end
// of the frame, and the assertion keeps that figure at or above what simdjson needs.
RelayMessage RelayDecoder::decode_padded(std::string_view frame) {
    static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);
    try {
        return impl_->decode_in_place(frame);
    } catch (const std::exception&) {
        return DroppedFrame{};
    }
}

// Builds a parser for this one call; a stream of frames is cheaper through one long-lived
// RelayDecoder.
RelayMessage decode_relay_frame(std::string_view frame) { return RelayDecoder{}.decode(frame); }

std::string subscribe_message(std::string_view symbol) {
    // Keys in byte order, compact; the library escapes the symbol.
    nlohmann::ordered_json message;
    // ordered_json writes keys in insertion order, so the order of these two assignments is the
    // order on the wire.
    message["action"] = "subscribe";
    message["symbol"] = std::string(symbol);
    // Indent -1 gives a single line. The replace handler turns invalid UTF-8 in the symbol into
    // U+FFFD, where the default handler would throw.
    return message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view pong_message() noexcept { return R"({"action":"pong"})"; }

}  // namespace tessival::core
