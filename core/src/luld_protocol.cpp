/*
 * Decodes one text frame into a ping, a band or LuldIgnored. Malformed JSON, a root that isn't an
 * object, an overflowing number and an unknown type end as LuldIgnored rather than an error, while
 * a missing or mistyped band field takes its default and doesn't reject the frame.
 */
#include "tessival/core/luld_protocol.hpp"

#include <boost/json/parse.hpp>

#include "json_numbers.hpp"

namespace tessival::core {

namespace json = boost::json;

namespace {

// Boost.JSON stores 100 as an integer and 100.5 as a double, so each numeric kind is read by its
// own getter. A number sent as a string gives 0.0, just like a missing key.
double number_or_zero(const json::object& data, std::string_view key) {
    const json::value* v = data.if_contains(key);
    if (v == nullptr) return 0.0;
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    if (v->is_double()) return v->get_double();
    return 0.0;
}

std::optional<std::string> text(const json::object& data, std::string_view key) {
    const json::value* v = data.if_contains(key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string(v->get_string());
}

}  // namespace

LuldMessage decode_luld_frame(std::string_view frame) {
    // Parse the whole frame; anything unreadable is ignored.
    json::parse_options options;
    options.max_depth = detail::kMaxJsonNesting;
    boost::system::error_code ec;
    const json::value root = json::parse(frame, ec, {}, options);
    if (ec || !root.is_object() || !detail::all_numbers_finite(root)) return LuldIgnored{};

    // Dispatch on the exact "type" text.
    const json::value* type = root.get_object().if_contains("type");
    if (type == nullptr || !type->is_string()) return LuldIgnored{};
    if (type->get_string() == "Ping") return LuldPing{};
    if (type->get_string() != "Luld") return LuldIgnored{};

    // A band: fields under "data", each with its default.
    const json::value* data = root.get_object().if_contains("data");
    if (data == nullptr) return LuldIgnored{};
    static const json::object kNoFields;
    // Data that is present but no object, such as null, still yields a band, with an empty symbol,
    // zero limits and no indicator.
    const json::object& fields = data->is_object() ? data->get_object() : kNoFields;
    return LuldBand{text(fields, "symbol").value_or(std::string{}), number_or_zero(fields, "limit_up"),
                    number_or_zero(fields, "limit_down"), text(fields, "indicator")};
}

}  // namespace tessival::core
