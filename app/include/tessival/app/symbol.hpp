// A symbol as the viewer subscribes to it: surrounding white space removed,
// ASCII letters in upper case whatever the locale. Empty when nothing but white space was given.
#pragma once

#include <string>
#include <string_view>

namespace tessival::app {

std::string normalise_symbol(std::string_view text);

}  // namespace tessival::app
