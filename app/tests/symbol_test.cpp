// Symbols as typed: trimmed and upper-cased as ASCII, whatever the locale.
#include "tessival/app/symbol.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tessival::app {
namespace {

TEST(Symbol, TrimmedAndUpperCasedAsAscii) {
    // The window runs under the user's locale; the mapping must not follow it.
    std::setlocale(LC_ALL, "");
    struct Case {
        std::string typed;
        std::string expected;
    };
    for (const Case& c : {Case{"abati", "ABATI"}, Case{"  brk.b\t\n", "BRK.B"}, Case{"Az09-_~", "AZ09-_~"},
                          Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"}, Case{"\xFF" "i", "\xFF" "I"},
                          Case{" \t\r\n\v\f", ""}, Case{"", ""}, Case{"a b", "A B"}}) {
        EXPECT_EQ(normalise_symbol(c.typed), c.expected) << c.typed;
    }
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace tessival::app
