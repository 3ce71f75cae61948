// The command table: the README's list of commands matches it, and each
// command's arguments are checked by its rules, in order, before it runs.
#include "tessival/app/command_table.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tessival/app/command_args.hpp"
#include "readme_table.hpp"

namespace tessival::app {
namespace {

// Turns one rule into the text the README uses for it. A required rule of kind String with the key
// `symbol` reads "`symbol` (text)", and an optional one of kind UnsignedInteger with the key
// `to_ms` reads "`to_ms` (whole number, optional)".
std::string described(const ArgumentRule& rule) {
    std::string text = "`" + std::string(rule.key) + "` (";
    // There is no default branch, so a kind without a case adds no word and leaves the brackets
    // empty. A new kind needs its word here, spelled as the README spells it.
    switch (rule.kind) {
        case ArgumentKind::String:
            text += "text";
            break;
        case ArgumentKind::Boolean:
            text += "true or false";
            break;
        case ArgumentKind::UnsignedInteger:
            text += "whole number";
            break;
        case ArgumentKind::Number:
            text += "number";
            break;
        case ArgumentKind::List:
            text += "list";
            break;
    }
    if (rule.need == Need::Optional) text += ", optional";
    // The rule's other key is read only for this need. A rule with neither of these needs gets no
    // suffix, which is how the README shows a required argument.
    if (rule.need == Need::WithoutOther) text += ", needed without `" + std::string(rule.other) + "`";
    return text + ")";
}

// The README's rows as the table would write them.
std::vector<std::string> rows_from_table() {
    std::vector<std::string> rows;
    for (const CommandEntry& command : kCommands) {
        std::string arguments;
        for (const ArgumentRule& rule : command.arguments()) {
            // The text is still empty before the first argument, so the comma goes only between
            // arguments.
            arguments += (arguments.empty() ? "" : ", ") + described(rule);
        }
        // A command without rules leaves the text empty and gets "none" in its cell.
        rows.push_back("| `" + std::string(command.name()) + "` | " + (arguments.empty() ? "none" : arguments) + " |");
    }
    return rows;
}

TEST(CommandTable, TheReadmeListsEveryCommandWithItsArgumentsInTheTablesOrder) {
    // Both sides are compared as whole lists of text, so a missing, extra, reordered or
    // differently worded row fails.
    EXPECT_EQ(readme_table_rows(TESSIVAL_README, "| command | arguments |"), rows_from_table());
}

// One call to check: the arguments as JSON text, and the exact error expected. The name becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct CheckCase {
    const char* name;
    const char* command;
    const char* args;
    const char* error;  // empty when accepted
};

// GoogleTest finds this by its name and parameter types, and prints the case's name in place of
// the struct's raw bytes.
void PrintTo(const CheckCase& check_case, std::ostream* out) { *out << check_case.name; }

class CommandCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CommandCheck, FollowsTheCommandsRulesInOrder) {
    const CheckCase& check_case = GetParam();
    // The position found is used as an index into kCommands below, so an unknown command has to
    // stop the test here.
    const auto found = find_command(check_case.command);
    ASSERT_TRUE(found);
    const auto args = nlohmann::json::parse(check_case.args);
    const auto checked = check_arguments(kCommands[*found], CommandArgs(check_case.command, args));
    // The text is wrapped in a string because comparing the bare pointer with "" would compare
    // addresses.
    if (std::string(check_case.error).empty()) {
        EXPECT_TRUE(checked) << checked.error();
    } else {
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), check_case.error);
    }
}

// A missing symbol is reported before the mistyped depth, so checking stops at the first rule that
// fails. Null counts as absent: with `at_ms` null, `back_ms` is required. With `at_ms` given, even
// a `back_ms` of "x" is accepted, but a mistyped `at_ms` is still refused. Keys that no rule
// names, such as `extra`, are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommandCheck,
    ::testing::Values(
        CheckCase{"AllThere", "connect", R"({"symbol":"abat","depth":12,"extra":[]})", ""},
        CheckCase{"FirstListedFailsFirst", "connect", R"({"depth":"12"})",
                  "invalid args `symbol` for command `connect`: command connect missing required key symbol"},
        CheckCase{"LaterOneMistyped", "save_settings", R"({"remote":"ws://127.0.0.1:1","apiKey":"","luldWsUrl":7})",
                  "invalid args `luldWsUrl` for command `save_settings`: invalid type: integer `7`, expected a string"},
        CheckCase{"NoArgumentsTaken", "get_state", R"({"anything":1})", ""},
        CheckCase{"OptionalAbsent", "save_recording", "{}", ""},
        CheckCase{"OptionalNull", "save_recording", R"({"from_ms":null,"to_ms":5})", ""},
        CheckCase{"OptionalMistyped", "save_recording", R"({"to_ms":-1})",
                  "invalid args `to_ms` for command `save_recording`: invalid type: integer `-1`, expected a "
                  "non-negative integer"},
        CheckCase{"OtherGivenSoNotNeeded", "rewind", R"({"at_ms":10,"back_ms":"x"})", ""},
        CheckCase{"NeededWithoutTheOther", "rewind", R"({"at_ms":null})",
                  "invalid args `back_ms` for command `rewind`: command rewind missing required key back_ms"},
        CheckCase{"ListGiven", "set_alert_rules", R"({"rules":[]})", ""},
        CheckCase{"ListAsAnObject", "set_alert_rules", R"({"rules":{}})",
                  "invalid args `rules` for command `set_alert_rules`: invalid type: map, expected a sequence"},
        CheckCase{"TheOtherItselfMistyped", "rewind", R"({"at_ms":true,"back_ms":5})",
                  "invalid args `at_ms` for command `rewind`: invalid type: boolean `true`, expected a non-negative "
                  "integer"},
        CheckCase{"NumberWithAFraction", "heatmap_range",
                  R"({"from_ms":0,"to_ms":10,"column_ms":100,"price_low":33.4,"price_high":34})", ""},
        CheckCase{"NumberAsText", "heatmap_range",
                  R"({"from_ms":0,"to_ms":10,"column_ms":100,"price_low":"33.4","price_high":34})",
                  "invalid args `price_low` for command `heatmap_range`: invalid type: string, expected a number"}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tessival::app
