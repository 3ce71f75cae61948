// Repairing text for JSON: valid UTF-8 untouched, each broken piece one
// U+FFFD, the same text a JSON library's replacing writer makes of it.
#include "tessival/core/utf8.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include <nlohmann/json.hpp>

namespace tessival::core {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

struct RepairCase {
    const char* name;
    std::string text;
    // Equal to `text` exactly when the text is valid; the test takes the expected is_utf8 answer
    // from that.
    std::string repaired;
};

// GoogleTest finds this by its name and argument type and shows the case's name, where it would
// otherwise dump the struct's bytes.
void PrintTo(const RepairCase& repair_case, std::ostream* out) { *out << repair_case.name; }

class Utf8Repair : public ::testing::TestWithParam<RepairCase> {};

TEST_P(Utf8Repair, ReplacesEachBrokenPieceOnce) {
    const RepairCase& repair_case = GetParam();
    EXPECT_EQ(is_utf8(repair_case.text), repair_case.text == repair_case.repaired);
    EXPECT_EQ(valid_utf8_text(repair_case.text), repair_case.repaired);
}

// A piece is as many bytes as could still begin a valid character. E2 82 before `A` is one piece,
// so one U+FFFD. In E0 80 AF the 80 may not follow E0, so E0 stands alone and the two bytes after
// it are broken too: three. ED A0 and F4 90 split the same way, while Edges holds the nearest
// valid neighbours, U+D7FF, U+E000 and U+10FFFF. Literals are split after an escape such as \x80
// because a following `b` would be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8Repair,
                         ::testing::Values(RepairCase{"Ascii", "ABAT 4.21", "ABAT 4.21"},
                                           RepairCase{"EveryLength", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88",
                                                      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x93\x88"},
                                           RepairCase{"Edges", "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
                                                      "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
                                           RepairCase{"LoneContinuation",
                                                      "a\x80"
                                                      "b",
                                                      "a" + kFffd + "b"},
                                           RepairCase{"NeverALead", "\xC0\xC1\xF5\xFF", kFffd + kFffd + kFffd + kFffd},
                                           RepairCase{"CutShortThenAscii",
                                                      "\xE2\x82"
                                                      "A",
                                                      kFffd + "A"},
                                           RepairCase{"CutShortAtTheEnd", "A\xF0\x9F\x93", "A" + kFffd},
                                           RepairCase{"CutShortByANewLead", "\xE2\x82\xC3\xA9", kFffd + "\xC3\xA9"},
                                           RepairCase{"Overlong", "\xE0\x80\xAF", kFffd + kFffd + kFffd},
                                           RepairCase{"Surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd},
                                           RepairCase{"PastTheLastCodePoint", "\xF4\x90\x80\x80",
                                                      kFffd + kFffd + kFffd + kFffd}),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// What a JSON library makes of the text when it writes it with replacement.
std::string written_by_json_library(const std::string& text) {
    // The default error handler throws on invalid UTF-8, so replacement is asked for. Parsing the
    // result again removes the quotes and escapes, leaving plain text to compare.
    const auto quoted = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return nlohmann::json::parse(quoted).get<std::string>();
}

TEST(Utf8RepairAgainstAJsonLibrary, AgreesOnTextsOfRandomBytes) {
    // The fixed seed gives the same texts on every run with the same standard library, so a
    // failure can be repeated.
    std::mt19937 random(20261217);
    // Bytes drawn mostly from the lead and continuation ranges, where pieces break.
    const std::string alphabet =
        std::string("a\x80\x8F\x90\x9F\xA0\xBF\xC2\xDF\xE0\xE1\xED\xEF\xF0\xF1\xF4\xF5\xC0", 18);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const auto length = std::uniform_int_distribution<int>(0, 8)(random);
        for (int i = 0; i < length; ++i) {
            // Both bounds are inclusive, hence the minus one. The alphabet's continuation bytes
            // sit where the rules for a second byte change: 8F is the last allowed after F4 and 90
            // the first after F0, 9F the last after ED and A0 the first after E0.
            text += alphabet[std::uniform_int_distribution<std::size_t>(0, alphabet.size() - 1)(random)];
        }
        // Stops at the first text that differs instead of reporting up to 20000 of them.
        ASSERT_EQ(valid_utf8_text(text), written_by_json_library(text)) << ::testing::PrintToString(text);
    }
}

}  // namespace
}  // namespace tessival::core
