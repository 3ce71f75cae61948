#include "tessival/app/symbol.hpp"

#include <algorithm>

namespace tessival::app {

std::string normalise_symbol(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    std::string symbol(text.substr(first, last - first + 1));
    // ASCII letters only, whatever the process's locale: under a Turkish
    // locale the C library would leave 'i' as it is.
    std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                   [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; });
    return symbol;
}

}  // namespace tessival::app
