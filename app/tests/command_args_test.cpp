// Reading the page's command messages, then each argument with the reader
// its command uses.
#include "tessival/app/command_args.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessival::app {
namespace {

// One row of the message table. A null `command` marks a refusal, where only `error` is compared;
// on an accepted row `command` and `args` are compared and `error` is not read. `json` is a
// std::string because some rows hold a NUL byte, at which a plain C string would end.
struct MessageCase {
    const char* name;
    std::string json;
    const char* command;  // nullptr: the message is refused with `error`
    const char* args;     // the arguments read, as JSON text
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `MessageCase`. Failures then show the row's name instead of a dump of the struct's bytes.
void PrintTo(const MessageCase& message_case, std::ostream* out) { *out << message_case.name; }

class CommandMessageText : public ::testing::TestWithParam<MessageCase> {};

TEST_P(CommandMessageText, IsAnObjectWithACommandAndAnObjectOfArguments) {
    const MessageCase& c = GetParam();
    const auto message = parse_command_message(c.json);
    // Refused rows return early, so the checks on `message->` further down run only for rows that
    // name a command.
    if (c.command == nullptr) {
        ASSERT_FALSE(message) << c.json;
        EXPECT_EQ(message.error(), c.error);
        return;
    }
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->command, c.command);
    // dump() writes compact JSON, so the `args` column must be spelled without spaces, as in
    // {"depth":50}. A message with no `args` key is expected to give {} here, not null.
    EXPECT_EQ(message->args.dump(), c.args);
}

constexpr const char* kRefused = "invalid bridge message";
constexpr const char* kNoCommand = "invalid bridge message: no command";
// The text names the command, so it fits only rows whose `cmd` is `set_depth`; a row with another
// command needs its own string.
constexpr const char* kArgsNotAnObject = "invalid args for command `set_depth`: expected a JSON object";

// Row names become part of the test names, so they must be unique and made of letters, digits or
// underscores. The NUL row passes its length by hand: 19 bytes of object, the NUL and the `x` make
// 21, and changing the text means recounting.
INSTANTIATE_TEST_SUITE_P(
    Messages, CommandMessageText,
    ::testing::Values(
        MessageCase{"Object", R"({"cmd":"set_depth","args":{"depth":50}})", "set_depth", R"({"depth":50})", ""},
        MessageCase{"Fraction", R"({"cmd":"set_depth","args":{"depth":12.5}})", "set_depth", R"({"depth":12.5})", ""},
        MessageCase{"ArgsFirst", R"({"args":{},"cmd":"connect"})", "connect", "{}", ""},
        MessageCase{"NoArgsIsNoArguments", R"({"cmd":"disconnect"})", "disconnect", "{}", ""},
        // Whether the command exists is the dispatcher's to say.
        MessageCase{"UnknownCommand", R"({"cmd":"no_such_command","args":{}})", "no_such_command", "{}", ""},
        MessageCase{"ArgsArray", R"({"cmd":"set_depth","args":[{"depth":12}]})", nullptr, "", kArgsNotAnObject},
        MessageCase{"ArgsNull", R"({"cmd":"set_depth","args":null})", nullptr, "", kArgsNotAnObject},
        MessageCase{"ArgsText", R"({"cmd":"set_depth","args":"{}"})", nullptr, "", kArgsNotAnObject},
        MessageCase{"CommandNotText", R"({"cmd":42,"args":{}})", nullptr, "", kNoCommand},
        MessageCase{"NoCommand", R"({"args":{}})", nullptr, "", kNoCommand},
        MessageCase{"Array", R"(["get_state",{}])", nullptr, "", kRefused},
        MessageCase{"Text", R"("get_state")", nullptr, "", kRefused},
        MessageCase{"CutShort", R"({"cmd":)", nullptr, "", kRefused},
        MessageCase{"TrailingText", R"({"cmd":"get_state"} x)", nullptr, "", kRefused},
        MessageCase{"Empty", "", nullptr, "", kRefused},
        // The parser would stop at the NUL and never see the rest.
        MessageCase{"NulAfterTheObject", std::string("{\"cmd\":\"get_state\"}\0x", 21), nullptr, "", kRefused},
        MessageCase{"NulOnly", std::string("\0", 1), nullptr, "", kRefused}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(CommandArgs, ReadsEachKindAndNamesRefusedArguments) {
    // `max` is 2^64 - 1, the largest 64-bit unsigned value, so reading it through a signed or
    // floating type on the way would not give it back exactly.
    const auto args = nlohmann::json::parse(R"({"symbol":"abat","depth":5,"visible":true,"neg":-1,
        "frac":12.5,"text":"50","max":18446744073709551615,"none":null})");
    // The command name given here turns up in each expected error below. The keys need not be ones
    // `connect` takes, since each read names its own key and type.
    const CommandArgs reader("connect", args);

    EXPECT_EQ(reader.string("symbol").value(), "abat");
    EXPECT_EQ(reader.unsigned_integer("depth").value(), 5u);
    EXPECT_EQ(reader.unsigned_integer("max").value(), 18446744073709551615u);
    EXPECT_TRUE(reader.boolean("visible").value());

    // A refused number is quoted in the error along with its JSON type, so -1 and 12.5 give
    // different texts although both fail the same read.
    EXPECT_EQ(reader.unsigned_integer("neg").error(),
              "invalid args `neg` for command `connect`: invalid type: integer `-1`, expected a non-negative integer");
    EXPECT_EQ(reader.unsigned_integer("frac").error(),
              "invalid args `frac` for command `connect`: invalid type: floating point `12.5`, expected a non-negative "
              "integer");
    // Text is not converted, and unlike a number its value is left out of the error: only the
    // type, `string`, is named.
    EXPECT_EQ(reader.boolean("text").error(),
              "invalid args `text` for command `connect`: invalid type: string, expected a boolean");
    // A key holding null gives the same error as a key that is absent, not a type error.
    EXPECT_EQ(reader.string("none").error(),
              "invalid args `none` for command `connect`: command connect missing required key none");
    EXPECT_EQ(reader.string("absent").error(),
              "invalid args `absent` for command `connect`: command connect missing required key absent");
}

}  // namespace
}  // namespace tessival::app
