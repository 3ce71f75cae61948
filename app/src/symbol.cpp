#include "tessival/app/symbol.hpp"

#include <algorithm>
#include <cctype>

namespace tessival::app {

std::string normalise_symbol(std::string_view text) {
    constexpr std::string_view kWhiteSpace = " \t\r\n\v\f";
    const auto first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kWhiteSpace);
    std::string symbol(text.substr(first, last - first + 1));
    std::transform(symbol.begin(), symbol.end(), symbol.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return symbol;
}

}  // namespace tessival::app
