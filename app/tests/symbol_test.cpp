// Symbols as typed: trimmed and upper-cased as ASCII, whatever the locale.
#include "tessival/app/symbol.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace tessival::app {
namespace {

// Bytes outside ASCII pass through as they are: in the UTF-8 bytes C3 A9 74 C3 A9 only the 74 (t)
// changes, to 54 (T), and a lone FF survives.
TEST(Symbol, TrimmedAndUpperCasedAsAscii) {
    // The window runs under the user's locale; the mapping must not follow it.
    std::setlocale(LC_ALL, "");
    struct Case {
        std::string typed;
        std::string expected;
    };
    for (const Case& c : {Case{"abati", "ABATI"}, Case{"  brk.b\t\n", "BRK.B"}, Case{"Az09-_~", "AZ09-_~"},
                          Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9"},
                          Case{"\xFF"
                               "i",
                               "\xFF"
                               "I"},
                          Case{" \t\r\n\v\f", ""}, Case{"", ""}, Case{"a b", "A B"}}) {
        EXPECT_EQ(normalise_symbol(c.typed), c.expected) << c.typed;
    }
    // The locale belongs to the whole process, so the startup value is put back for the tests that
    // follow.
    std::setlocale(LC_ALL, "C");
}

// Trimming comes before the check for control characters: the tab, CR and LF at the end of "
// abat\t\r\n" are dropped and ABAT is accepted, while the tab inside "A\tB" is refused.
TEST(Symbol, AConnectRefusesNoSymbolAndControlCharacters) {
    struct Case {
        std::string typed;
        std::string outcome;  // the symbol, or the error
        bool refused;
    };
    const std::string kControl = "a symbol cannot contain control characters";
    // The NUL case passes its length, since a plain literal would end at "A". "\x01" stands apart
    // from "AB" because A and B would be read as further hex digits.
    for (const Case& c :
         {Case{" abat\t\r\n", "ABAT", false}, Case{"\xC3\xA9t\xC3\xA9", "\xC3\xA9T\xC3\xA9", false},
          Case{" \t ", "Symbol cannot be empty", true}, Case{"AB\nZZ", kControl, true}, Case{"AB\rZZ", kControl, true},
          Case{"A\tB", kControl, true}, Case{std::string("A\0B", 3), kControl, true},
          Case{"AB\x1b[31m", kControl, true}, Case{"AB\x7f", kControl, true},
          Case{"\x01"
               "AB",
               kControl, true}}) {
        const auto symbol = symbol_to_connect(c.typed);
        ASSERT_EQ(!symbol, c.refused) << c.typed;
        EXPECT_EQ(symbol ? *symbol : symbol.error(), c.outcome) << c.typed;
    }
}

}  // namespace
}  // namespace tessival::app
