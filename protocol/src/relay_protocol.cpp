// Decoding of relay frames: the rules that turn one parsed frame into a
// relay message, written once over feed_json.hpp's accessors, and the two
// texts the client sends.
#include "tessival/protocol/relay_protocol.hpp"

#include "tessival/core/json_string.hpp"

#include "feed_json.hpp"

#include <cstring>
#include <optional>

namespace tessival::protocol {

using core::append_json_string;
using core::ContractInfo;
using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;
using core::RtVolumeUpdate;
using core::TradeUpdate;

namespace {

// ---- the decoding rules, written once over an accessor ----

// Whether `text` is the literal, compared in one fixed-size step.
template <std::size_t N>
bool is(std::string_view text, const char (&literal)[N]) {
    // N counts the literal's closing NUL, so "bid" gives N = 4 and three bytes are compared. The
    // length test comes first and keeps memcmp from reading past a shorter text.
    return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// The members any relay message may carry, each read as the type decoding
// wants it; the last occurrence of a key wins, and a member of another type
// counts as absent. Values are converted as they are met and kept in plain
// fields with one presence bit each: no member's JSON value is held.
template <class A>
class Members {
public:
    using V = typename A::Value;

    // Walks the object once and hands each member to take(). The strings and arrays in the result
    // are views into the parsed document, so a Members must not outlive that document.
    static Members read(V object) {
        Members members;
        A::for_each_member(object, [&](std::string_view key, V value) { members.take(key, value); });
        return members;
    }

    // Each getter answers nullopt for a member that was missing or had another type; the callers
    // decide whether that drops the frame or takes a default.
    std::optional<std::string_view> type() const { return get(kType, type_); }
    std::optional<std::int64_t> position() const { return get(kPosition, position_); }
    std::optional<std::int64_t> operation() const { return get(kOperation, operation_); }
    std::optional<std::string_view> side() const { return get(kSide, side_); }
    std::optional<double> price() const { return get(kPrice, price_); }
    std::optional<std::int64_t> size() const { return get(kSize, size_); }
    std::optional<std::string_view> exchange() const { return get(kExchange, exchange_); }
    std::optional<std::string_view> time() const { return get(kTime, time_); }
    std::optional<double> total_volume() const { return get(kTotalVolume, total_volume_); }
    std::optional<double> vwap() const { return get(kVwap, vwap_); }
    std::optional<std::string_view> long_name() const { return get(kLongName, long_name_); }
    std::optional<std::string_view> industry() const { return get(kIndustry, industry_); }
    std::optional<std::string_view> category() const { return get(kCategory, category_); }
    // The arrays of a snapshot, when present as arrays.
    std::optional<V> bids() const { return get(kBids, bids_); }
    std::optional<V> asks() const { return get(kAsks, asks_); }

private:
    // Each enumerator is the bit number of its field in present_. The fifteen fields fit a 32-bit
    // unsigned; one past the thirty-second would shift out of range.
    enum Field : unsigned {
        kType,
        kPosition,
        kOperation,
        kSide,
        kPrice,
        kSize,
        kExchange,
        kTime,
        kTotalVolume,
        kVwap,
        kLongName,
        kIndustry,
        kCategory,
        kBids,
        kAsks,
    };

    template <class T>
    std::optional<T> get(Field field, const T& value) const {
        // The bit decides, not the slot: after "price":1 followed by "price":"x" the slot still
        // holds 1.0, but the bit is clear and the price reads as absent.
        if ((present_ & (1u << field)) == 0) return std::nullopt;
        return value;
    }
    template <class T>
    void set(Field field, const std::optional<T>& value, T& slot) {
        if (value) {
            slot = *value;
            present_ |= 1u << field;
        } else {
            // Clearing the bit lets a later occurrence of the wrong type cancel an earlier good
            // one. With "size":5,"size":"x" the size ends up absent, and a depth or trade frame is
            // dropped.
            present_ &= ~(1u << field);
        }
    }
    // Anything but an array counts as absent, so expand_snapshot_side can iterate what it gets
    // without checking the type again.
    void set_array(Field field, V value, V& slot) {
        set(field, A::is_array(value) ? std::optional<V>(value) : std::nullopt, slot);
    }

    // Dispatches on the key's length first: a frame's keys are compared
    // with the few names of their length only.
    void take(std::string_view key, V value) {
        switch (key.size()) {
            case 4:
                if (is(key, "type"))
                    set(kType, A::string(value), type_);
                else if (is(key, "side"))
                    set(kSide, A::string(value), side_);
                else if (is(key, "size"))
                    set(kSize, A::integer(value), size_);
                else if (is(key, "time"))
                    set(kTime, A::string(value), time_);
                else if (is(key, "vwap"))
                    set(kVwap, A::number(value), vwap_);
                else if (is(key, "bids"))
                    set_array(kBids, value, bids_);
                else if (is(key, "asks"))
                    set_array(kAsks, value, asks_);
                break;
            case 5:
                if (is(key, "price")) set(kPrice, A::number(value), price_);
                break;
            case 8:
                if (is(key, "position"))
                    set(kPosition, A::integer(value), position_);
                else if (is(key, "exchange"))
                    set(kExchange, A::string(value), exchange_);
                else if (is(key, "industry"))
                    set(kIndustry, A::string(value), industry_);
                else if (is(key, "category"))
                    set(kCategory, A::string(value), category_);
                break;
            case 9:
                if (is(key, "operation"))
                    set(kOperation, A::integer(value), operation_);
                else if (is(key, "long_name"))
                    set(kLongName, A::string(value), long_name_);
                break;
            case 12:
                if (is(key, "total_volume")) set(kTotalVolume, A::number(value), total_volume_);
                break;
            // Keys of other lengths are ignored, as are unknown keys of a listed length; neither
            // touches present_.
            default:
                break;
        }
    }

    // One bit per Field, set while the matching slot holds a usable value. The slots' initial
    // zeros carry no meaning of their own.
    unsigned present_ = 0;
    std::string_view type_, side_, exchange_, time_, long_name_, industry_, category_;
    std::int64_t position_ = 0, operation_ = 0, size_ = 0;
    double price_ = 0.0, total_volume_ = 0.0, vwap_ = 0.0;
    V bids_{}, asks_{};
};

// Positions and operations are read on their low 32 bits.
std::int32_t low_32_bits(std::int64_t value) {
    // Going through unsigned types keeps the bits and drops the upper half: 4294967298 is 2^32 + 2
    // and becomes 2, while 4294967295 becomes -1.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFF'FFFFu));
}

// The match is exact and case-sensitive, and every other text falls to Ask: "BID" is an ask too.
DepthSide side_from(std::string_view text) { return is(text, "bid") ? DepthSide::Bid : DepthSide::Ask; }

// Only 0 and 2 have a case of their own; 1 and every other value, 7 for example, mean Update. The
// switch sees the wrapped value, so 4294967298 is a Delete.
DepthOperation operation_from(std::int64_t value) {
    switch (low_32_bits(value)) {
        case 0:
            return DepthOperation::Insert;
        case 2:
            return DepthOperation::Delete;
        default:
            return DepthOperation::Update;
    }
}

template <class A>
RelayMessage decode_depth(const Members<A>& m) {
    const auto position = m.position();
    const auto operation = m.operation();
    const auto side = m.side();
    const auto price = m.price();
    const auto size = m.size();
    // Presence is tested, not value: a price or size of 0 passes. Only the exchange may be
    // missing, and it then becomes empty.
    if (!position || !operation || !side || !price || !size) return DroppedFrame{};
    DepthUpdate update;
    update.position = low_32_bits(*position);
    update.operation = operation_from(*operation);
    update.side = side_from(*side);
    update.price = *price;
    // The size keeps all 64 bits, unlike the position, which wraps to 32.
    update.size = *size;
    update.exchange = m.exchange().value_or(std::string_view{});
    return update;
}

// Appends one Insert to `out` for each element of the array. Missing members take defaults here,
// where decode_depth would drop the whole frame.
template <class A>
void expand_snapshot_side(const std::optional<typename A::Value>& levels, DepthSide side_of_array,
                          std::vector<DepthUpdate>& out) {
    if (!levels) return;
    A::for_each_element(*levels, [&](typename A::Value element) {
        DepthUpdate insert;
        insert.operation = DepthOperation::Insert;
        insert.side = side_of_array;
        if (A::is_object(element)) {
            const auto m = Members<A>::read(element);
            insert.position = low_32_bits(m.position().value_or(0));
            // A level's own side overrides that of the array it stands in. A side that is not a
            // string counts as absent, so the array's side stays.
            if (const auto side = m.side()) insert.side = side_from(*side);
            insert.price = m.price().value_or(0.0);
            insert.size = m.size().value_or(0);
            insert.exchange = m.exchange().value_or(std::string_view{});
        }
        // Outside the object test on purpose of the rule that each element counts: a bare 7 in
        // asks still yields an Ask insert with the remaining fields at their defaults.
        out.push_back(std::move(insert));
    });
}

template <class A>
RelayMessage decode_snapshot(const Members<A>& m) {
    SnapshotInserts snapshot;
    // Bids are expanded before asks whatever their order in the frame, so consumers see a fixed
    // order. With neither array present the result is an empty snapshot, not a dropped frame.
    expand_snapshot_side<A>(m.bids(), DepthSide::Bid, snapshot.inserts);
    expand_snapshot_side<A>(m.asks(), DepthSide::Ask, snapshot.inserts);
    return snapshot;
}

template <class A>
RelayMessage decode_trade(const Members<A>& m) {
    const auto time = m.time();
    const auto price = m.price();
    const auto size = m.size();
    // No range is checked, so a size of -3 is passed on as it came.
    if (!time || !price || !size) return DroppedFrame{};
    // The texts are copied into strings because the views point into the parsed document, which
    // the next frame replaces.
    return TradeUpdate{std::string(*time), *price, *size, std::string(m.exchange().value_or(std::string_view{}))};
}

template <class A>
RelayMessage decode_volume(const Members<A>& m) {
    const auto total_volume = m.total_volume();
    const auto vwap = m.vwap();
    // Both numbers are required; a frame with only one of them gives no partial update.
    if (!total_volume || !vwap) return DroppedFrame{};
    return RtVolumeUpdate{*total_volume, *vwap};
}

template <class A>
RelayMessage decode_contract(const Members<A>& m) {
    const auto long_name = m.long_name();
    const auto industry = m.industry();
    const auto category = m.category();
    // An empty string counts as present, so only a missing or non-string member drops the frame.
    if (!long_name || !industry || !category) return DroppedFrame{};
    return ContractInfo{std::string(*long_name), std::string(*industry), std::string(*category)};
}

// Picks the decoding rule from "type". UnknownKind stands for well-formed JSON without a known
// type, while a known type that lacks a required member comes back as DroppedFrame from its own
// rule.
template <class A>
RelayMessage decode_document(typename A::Value root) {
    if (!A::is_object(root)) return UnknownKind{};
    // All members are collected before the type is looked at, so "type" may stand anywhere in the
    // object.
    const auto members = Members<A>::read(root);
    const auto type = members.type();
    if (!type) return UnknownKind{};
    if (is(*type, "depth")) return decode_depth<A>(members);
    if (is(*type, "trade")) return decode_trade<A>(members);
    if (is(*type, "rt_volume")) return decode_volume<A>(members);
    if (is(*type, "snapshot")) return decode_snapshot<A>(members);
    if (is(*type, "contract_info")) return decode_contract<A>(members);
    // Type names are compared with their case: "Ping" matches, "ping" ends as UnknownKind.
    if (is(*type, "Ping")) return RelayPing{};
    if (is(*type, "Status")) return RelayStatus{};
    return UnknownKind{};
}

}  // namespace

struct RelayDecoder::Impl {
    // Kept between frames so that its buffers are reused instead of being allocated for each one.
    simdjson::dom::parser parser{};
    std::vector<char> padded;  // the frame plus simdjson's zeroed padding

    RelayMessage decode(std::string_view frame) {
        // Copy the frame into a buffer with the padding simdjson reads past the end.
        padded.resize(frame.size() + simdjson::SIMDJSON_PADDING);
        std::memcpy(padded.data(), frame.data(), frame.size());
        // The vector is reused, so after a long frame the bytes behind a short one would still be
        // the old frame's text. Zeroing them keeps the padding free of leftovers.
        std::memset(padded.data() + frame.size(), 0, simdjson::SIMDJSON_PADDING);
        // The view ends at the frame's own length; the padding may be read by the parser but is
        // not part of the document.
        return decode_in_place(std::string_view(padded.data(), frame.size()));
    }

    // `frame` is followed by simdjson's padding.
    RelayMessage decode_in_place(std::string_view frame) {
        // The generic lambda takes `access` for its type alone, which selects the decode_document
        // instantiation, so the same rules apply whichever accessor the frame was read through.
        // The last argument is the result for a frame that cannot be read.
        return detail::decode_feed_json(
            parser, frame, [](auto access, auto root) { return decode_document<decltype(access)>(root); },
            RelayMessage{DroppedFrame{}});
    }

    // Whatever one very large frame made the buffers take goes once it is decoded.
    void release_if_large() {
        detail::release_if_large(parser);
        // Swapping with an empty vector gives the memory back; clear() or a smaller resize() would
        // keep the capacity.
        if (padded.capacity() > detail::kKeptParserCapacity) std::vector<char>().swap(padded);
    }
};

RelayDecoder::RelayDecoder() : impl_(std::make_unique<Impl>()) {}
// Defaulted here, after Impl is defined, because unique_ptr needs the complete type to delete it.
RelayDecoder::~RelayDecoder() = default;
// A moved-from decoder has no Impl left and must be assigned a new one before it decodes again.
RelayDecoder::RelayDecoder(RelayDecoder&&) noexcept = default;
RelayDecoder& RelayDecoder::operator=(RelayDecoder&&) noexcept = default;

RelayMessage RelayDecoder::decode(std::string_view frame) {
    RelayMessage message;
    try {
        message = impl_->decode(frame);
    } catch (const std::exception&) {
        message = DroppedFrame{};  // allocation failure on a huge frame: drop it like any unreadable frame
    }
    // Runs on both outcomes, and only after the message is built. Since buffers may be freed here,
    // a message must own its text rather than refer to them.
    impl_->release_if_large();
    return message;
}

// Parses in place without copying the frame. The caller must keep at least kDecodePadding readable
// bytes behind the frame's end; the assertion stops the build if simdjson ever needs more than
// that constant promises.
RelayMessage RelayDecoder::decode_padded(std::string_view frame) {
    static_assert(kDecodePadding >= simdjson::SIMDJSON_PADDING);
    RelayMessage message;
    try {
        message = impl_->decode_in_place(frame);
    } catch (const std::exception&) {
        message = DroppedFrame{};
    }
    impl_->release_if_large();
    return message;
}

std::size_t RelayDecoder::retained_bytes() const noexcept {
    // The parser's share is the document length it is sized for, not all the memory it holds.
    return impl_->parser.capacity() + impl_->padded.capacity();
}

// Builds a decoder for this one frame and discards it with its buffers; a stream of frames is
// cheaper through one kept RelayDecoder.
RelayMessage decode_relay_frame(std::string_view frame) { return RelayDecoder{}.decode(frame); }

std::string subscribe_message(std::string_view symbol) {
    // Keys in byte order, compact; the symbol written as a JSON string.
    std::string message = R"({"action":"subscribe","symbol":)";
    // The literal above stops right after the colon because append_json_string writes the quotes
    // as well as the escapes.
    append_json_string(message, symbol);
    message += '}';
    return message;
}

// The view refers to a string literal, so it stays valid for the whole run.
std::string_view pong_message() noexcept { return R"({"action":"pong"})"; }

}  // namespace tessival::protocol
