// JSON reading shared by the feed decoders (relay and LULD frames).
//
// A frame is parsed with simdjson's validating DOM parser. simdjson refuses
// numbers it cannot hold exactly (integers beyond 64 bits, exponents out of
// range); only such a frame is parsed again, with nlohmann's parser, which
// reads a big integer as a double and refuses a number that overflows one.
// That is the one rule for numbers too big for simdjson: a frame is dropped
// when a number overflows a double, and read otherwise. Both parsers keep
// the same nesting limit. (RapidJSON's reader, which would serve as well,
// does pointer arithmetic on its unallocated stack at its first push, which
// the fuzz targets' UndefinedBehaviorSanitizer stops on.)
//
// Decoders are written once, over an accessor type (SimdAccess or
// NlohmannAccess) that answers the few questions decoding asks. Members are
// visited in document order, so "the last occurrence of a key wins" is the
// decoder's choice on either path. Costs: the fast path adds nothing to
// simdjson's parse; the second parse builds a document tree and is met only
// by frames with such numbers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>
#include <simdjson.h>

namespace tessival::protocol::detail {

// Containers may nest this many levels deep, the frame's own object or array
// counted; simdjson's parser refuses a level more, and so does the second parse.
inline constexpr std::size_t kMaxJsonNesting = simdjson::DEFAULT_MAX_DEPTH - 1;

// A parser keeps buffers sized for the largest frame it has read: several
// times the frame's size. Past this capacity they are given back as soon as
// that frame is decoded, so one 4 MiB frame does not pin tens of MB for the
// rest of a feed's life; ordinary frames (well under a kilobyte, snapshots
// of tens) never reach it and keep their buffers.
inline constexpr std::size_t kKeptParserCapacity = 256 * 1024;

inline void release_if_large(simdjson::dom::parser& parser) {
    if (parser.capacity() > kKeptParserCapacity) parser = simdjson::dom::parser{};
}

struct SimdAccess {
    using Value = simdjson::dom::element;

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

    // A JSON integer that fits 64 signed bits.
    static std::optional<std::int64_t> integer(Value v) {
        if (v.type() != simdjson::dom::element_type::INT64) return std::nullopt;
        return v.get_int64().value_unsafe();
    }
    // Any JSON number, as a double.
    static std::optional<double> number(Value v) {
        switch (v.type()) {
            case simdjson::dom::element_type::INT64:
                return static_cast<double>(v.get_int64().value_unsafe());
            case simdjson::dom::element_type::UINT64:
                return static_cast<double>(v.get_uint64().value_unsafe());
            case simdjson::dom::element_type::DOUBLE:
                return v.get_double().value_unsafe();
            default:
                return std::nullopt;
        }
    }
    static std::optional<std::string_view> string(Value v) {
        if (v.type() != simdjson::dom::element_type::STRING) return std::nullopt;
        return v.get_string().value_unsafe();
    }
};

struct NlohmannAccess {
    using Value = const nlohmann::json*;

    static bool is_object(Value v) { return v->is_object(); }
    static bool is_array(Value v) { return v->is_array(); }

    // nlohmann keeps one member per key, the last one written in the text.
    template <class F>
    static void for_each_member(Value v, F&& f) {
        for (const auto& [key, value] : v->items()) f(std::string_view(key), &value);
    }
    template <class F>
    static void for_each_element(Value v, F&& f) {
        for (const auto& element : *v) f(&element);
    }

    static std::optional<std::int64_t> integer(Value v) {
        if (v->is_number_integer() && !v->is_number_unsigned()) return v->get<std::int64_t>();
        if (v->is_number_unsigned() && v->get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
            return static_cast<std::int64_t>(v->get<std::uint64_t>());
        }
        return std::nullopt;
    }
    static std::optional<double> number(Value v) {
        if (!v->is_number()) return std::nullopt;
        return v->get<double>();
    }
    static std::optional<std::string_view> string(Value v) {
        if (!v->is_string()) return std::nullopt;
        return std::string_view(v->get_ref<const std::string&>());
    }
};

// Parses `frame`, which is followed by simdjson's padding, and hands the root
// to `decode(Access{}, root)`; returns `unreadable` for text that is not one
// JSON value within the nesting limit or has a number that overflows a double.
template <class Decode, class Result>
Result decode_feed_json(simdjson::dom::parser& parser, std::string_view frame, Decode&& decode, Result unreadable) {
    simdjson::dom::element root;
    const auto error = parser.parse(frame.data(), frame.size(), false).get(root);
    if (!error) return decode(SimdAccess{}, root);
    if (error != simdjson::NUMBER_ERROR) return unreadable;

    bool too_deep = false;
    const auto watch_nesting = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // `depth` counts the containers around a container's start.
        const bool opens =
            event == nlohmann::json::parse_event_t::object_start || event == nlohmann::json::parse_event_t::array_start;
        if (opens && static_cast<std::size_t>(depth) + 1 > kMaxJsonNesting) too_deep = true;
        return true;
    };
    const nlohmann::json document = nlohmann::json::parse(frame, watch_nesting, /*allow_exceptions=*/false);
    if (document.is_discarded() || too_deep) return unreadable;
    return decode(NlohmannAccess{}, &document);
}

}  // namespace tessival::protocol::detail
