// A second JSON parser's opinion of a text, for differential checks.
//
// Boost.JSON, strict (no comments, no trailing commas, UTF-8 only), with
// room for any nesting a fuzz input can hold. Its one known disagreement
// with the JSON grammar is an exponent too large to hold (1e-99999999999),
// which it refuses and the grammar allows; such texts get no opinion.
#pragma once

#include <string_view>

#include <boost/json/error.hpp>
#include <boost/json/parse.hpp>

namespace tessival::fuzz {

enum class JsonShape { Object, OtherValue };

// True when the second parser refuses the text as one JSON value of `shape`
// (Object: an object; OtherValue: any value).
inline bool refused_by_second_parser(std::string_view text, JsonShape shape) {
    boost::json::parse_options options;
    options.max_depth = text.size() + 1;
    boost::system::error_code error;
    const boost::json::value value = boost::json::parse(text, error, {}, options);
    if (error == boost::json::error::exponent_overflow) return false;
    if (error) return true;
    return shape == JsonShape::Object && !value.is_object();
}

}  // namespace tessival::fuzz
