// A second JSON parser's opinion of a text, for differential checks.
//
// simdjson's validating DOM parser, strict (no comments, no trailing commas,
// UTF-8 only), with room for any nesting a fuzz input can hold. Its one
// disagreement with the JSON grammar is a number it cannot hold exactly (an
// integer beyond 64 bits, an exponent out of range), which it refuses and
// the grammar allows; such texts get no opinion. A leading byte-order mark,
// which a JSON parser may ignore, is skipped.
#pragma once

#include <string_view>

#include <simdjson.h>

namespace tessival::fuzz {

enum class JsonShape { Object, OtherValue };

// True when the second parser refuses the text as one JSON value of `shape`
// (Object: an object; OtherValue: any value).
inline bool refused_by_second_parser(std::string_view text, JsonShape shape) {
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    simdjson::dom::parser parser;
    if (parser.allocate(text.size(), text.size() + 1) != simdjson::SUCCESS) return false;
    const simdjson::padded_string padded(text);
    simdjson::dom::element value;
    const auto error = parser.parse(padded).get(value);
    if (error == simdjson::NUMBER_ERROR || error == simdjson::NUMBER_OUT_OF_RANGE) {
        return false;
    }
    if (error) return true;
    return shape == JsonShape::Object && value.type() != simdjson::dom::element_type::OBJECT;
}

}  // namespace tessival::fuzz
