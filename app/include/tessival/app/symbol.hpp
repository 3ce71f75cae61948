// A symbol as the viewer subscribes to it: surrounding white space removed,
// ASCII letters in upper case whatever the locale. A connect refuses one that
// is empty after that, or that still holds a control character (bytes below
// 0x20 and DEL): no relay knows such a symbol, and it would only travel into
// subscribe requests, the title and log lines.
#pragma once

#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"

namespace tessival::app {

// Trimmed and upper-cased; empty when nothing but white space was given.
std::string normalise_symbol(std::string_view text);

// The symbol a connect subscribes to, or why there is none: "Symbol cannot
// be empty", "a symbol cannot contain control characters".
core::Expected<std::string> symbol_to_connect(std::string_view typed);

}  // namespace tessival::app
