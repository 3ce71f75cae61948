#include "tessival/protocol/luld_protocol.hpp"

#include "feed_json.hpp"

namespace tessival::protocol {

namespace {

// The members of one object that decoding reads, the last occurrence of a
// key winning; a member of another type than expected counts as absent.
template <class A>
struct LuldMembers {
    using V = typename A::Value;

    std::optional<std::string_view> type, symbol, indicator;
    std::optional<double> limit_up, limit_down;
    std::optional<V> data;

    static LuldMembers read(V object) {
        LuldMembers m;
        A::for_each_member(object, [&](std::string_view key, V value) {
            if (key == "type")
                m.type = A::string(value);
            else if (key == "data")
                m.data = value;
            else if (key == "symbol")
                m.symbol = A::string(value);
            else if (key == "indicator")
                m.indicator = A::string(value);
            else if (key == "limit_up")
                m.limit_up = A::number(value);
            else if (key == "limit_down")
                m.limit_down = A::number(value);
        });
        return m;
    }
};

template <class A>
LuldMessage decode_document(typename A::Value root) {
    if (!A::is_object(root)) return LuldIgnored{};
    const auto message = LuldMembers<A>::read(root);
    if (!message.type) return LuldIgnored{};
    if (*message.type == "Ping") return LuldPing{};
    if (*message.type != "Luld" || !message.data) return LuldIgnored{};

    // A band: fields under "data", each with its default.
    if (!A::is_object(*message.data)) return LuldBand{};
    const auto fields = LuldMembers<A>::read(*message.data);
    LuldBand band;
    band.symbol = std::string(fields.symbol.value_or(std::string_view{}));
    band.limit_up = fields.limit_up.value_or(0.0);
    band.limit_down = fields.limit_down.value_or(0.0);
    if (fields.indicator) band.indicator = std::string(*fields.indicator);
    return band;
}

}  // namespace

LuldMessage decode_luld_frame(std::string_view frame) {
    // Bands arrive a few times a minute: a copy with simdjson's padding and
    // one parser per thread are cheap enough.
    thread_local simdjson::dom::parser parser;
    LuldMessage message = LuldIgnored{};
    try {
        const simdjson::padded_string padded(frame);
        message = detail::decode_feed_json(
            parser, padded, [](auto access, auto root) { return decode_document<decltype(access)>(root); },
            LuldMessage{LuldIgnored{}});
    } catch (const std::exception&) {
        message = LuldIgnored{};  // allocation failure on a huge frame: ignored like any unreadable frame
    }
    detail::release_if_large(parser);
    return message;
}

}  // namespace tessival::protocol
