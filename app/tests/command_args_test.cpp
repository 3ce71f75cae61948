// Reading a command's arguments: the text the page sends, then each argument
// with the reader its command uses.
#include "tessival/app/command_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessival::app {
namespace {

struct TextCase {
    const char* name;
    std::string text;
    bool accepted;
};

void PrintTo(const TextCase& text_case, std::ostream* out) { *out << text_case.name; }

class ArgumentText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ArgumentText, IsOneObjectOrBlank) {
    const auto args = parse_command_args("set_depth", GetParam().text);
    ASSERT_EQ(args.has_value(), GetParam().accepted);
    if (args) {
        EXPECT_TRUE(args->is_object());
    } else {
        EXPECT_EQ(args.error(), "invalid args for command `set_depth`: expected a JSON object");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ArgumentText,
    ::testing::Values(TextCase{"Object", R"({"depth":12})", true},
                      TextCase{"BlankIsNoArguments", " \r\n\t", true},
                      TextCase{"Array", R"([{"depth":12}])", false},
                      TextCase{"NotJson", R"({"depth":)", false},
                      TextCase{"TrailingText", R"({"depth":12} x)", false},
                      // The parser would stop at the NUL and never see the rest.
                      TextCase{"NulAfterTheObject", std::string("{\"depth\":12}\0x", 14), false},
                      TextCase{"NulOnly", std::string("\0", 1), false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(CommandArgs, ReadsEachKindAndNamesRefusedArguments) {
    const auto args = parse_command_args("connect", R"({"symbol":"abat","depth":5,"visible":true,"neg":-1,
        "frac":12.5,"text":"50","max":18446744073709551615,"none":null})");
    ASSERT_TRUE(args);
    const CommandArgs reader("connect", *args);

    EXPECT_EQ(reader.string("symbol").value(), "abat");
    EXPECT_EQ(reader.unsigned_integer("depth").value(), 5u);
    EXPECT_EQ(reader.unsigned_integer("max").value(), 18446744073709551615u);
    EXPECT_TRUE(reader.boolean("visible").value());

    EXPECT_EQ(reader.unsigned_integer("neg").error(),
              "invalid args `neg` for command `connect`: invalid type: integer `-1`, expected a non-negative integer");
    EXPECT_EQ(reader.unsigned_integer("frac").error(),
              "invalid args `frac` for command `connect`: invalid type: floating point `12.5`, expected a non-negative "
              "integer");
    EXPECT_EQ(reader.boolean("text").error(),
              "invalid args `text` for command `connect`: invalid type: string, expected a boolean");
    EXPECT_EQ(reader.string("none").error(),
              "invalid args `none` for command `connect`: command connect missing required key none");
    EXPECT_EQ(reader.string("absent").error(),
              "invalid args `absent` for command `connect`: command connect missing required key absent");
}

}  // namespace
}  // namespace tessival::app
