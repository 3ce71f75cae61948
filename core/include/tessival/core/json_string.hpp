// Any text written as a JSON string literal (which is also a JavaScript one):
// quoted and escaped by RapidJSON's writer, broken UTF-8 first replaced by
// U+FFFD (utf8.hpp). Appends to the caller's string: no copy of the text
// beyond the one written.
#pragma once

#include <string>
#include <string_view>

namespace tessival::core {

void append_json_string(std::string& out, std::string_view text);

[[nodiscard]] inline std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace tessival::core
