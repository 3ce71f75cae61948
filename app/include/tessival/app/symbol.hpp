// A symbol as the viewer subscribes to it: surrounding white space removed,
// upper case. Empty when nothing but white space was given.
#pragma once

#include <string>
#include <string_view>

namespace tessival::app {

std::string normalise_symbol(std::string_view text);

}  // namespace tessival::app
