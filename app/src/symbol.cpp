/*
 * Brings typed symbols to one form, trimmed and in ASCII capitals, and refuses those that can't be
 * connected to. symbol_to_connect normalises before it checks, so its checks see the trimmed text.
 */
#include "tessival/app/symbol.hpp"

#include <algorithm>

namespace tessival::app {

namespace {

bool control_character(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters
    // without the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::string normalise_symbol(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    // For " spy\n", first is 1 and last is 3, so three characters are kept.
    std::string symbol(text.substr(first, last - first + 1));
    // ASCII letters only, whatever the process's locale: under a Turkish
    // locale the C library would leave 'i' as it is.
    std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return symbol;
}

core::Expected<std::string> symbol_to_connect(std::string_view typed) {
    std::string symbol = normalise_symbol(typed);
    if (symbol.empty()) return core::unexpected("Symbol cannot be empty");
    // Only what trimming left can fail here: "AB\n" passes as "AB", while "A\tB" is refused.
    if (std::any_of(symbol.begin(), symbol.end(), control_character)) {
        return core::unexpected("a symbol cannot contain control characters");
    }
    return symbol;
}

}  // namespace tessival::app
