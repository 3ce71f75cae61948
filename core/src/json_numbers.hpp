// Number rules shared by the feed decoders.
#pragma once

#include <boost/json/value.hpp>
#include <cmath>

namespace tessival::core::detail {

// True when every number of the document fits a double; a document whose
// number overflows is not valid input for the feeds.
inline bool all_numbers_finite(const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::double_: return std::isfinite(v.get_double());
        case boost::json::kind::array:
            for (const auto& element : v.get_array()) {
                if (!all_numbers_finite(element)) return false;
            }
            return true;
        case boost::json::kind::object:
            for (const auto& member : v.get_object()) {
                if (!all_numbers_finite(member.value())) return false;
            }
            return true;
        default: return true;
    }
}

// Nesting accepted by the decoders, the same on every path.
inline constexpr unsigned kMaxJsonNesting = 1024;

}  // namespace tessival::core::detail
