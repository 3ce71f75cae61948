/*
 * Checks how a command line becomes an Args value or an error text. Two tables drive most of it:
 * accepted lines are compared with the defaults plus the changes a case names, and rejected lines
 * must give an error containing a given fragment. parse_args reports every failure, a request for
 * help included, through the error side of Expected, so the tests look at has_value before they
 * touch either side. The remaining tests fix the default values, the argc/argv overload and the
 * contents and order of the help text.
 */
#include "tessival/core/config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tessival::core {
namespace {

// Replaces the running number GoogleTest would put in a test's name by the case's own name. It
// works for both case types because each has a name member, which must be unique within its table
// and made of letters, digits and underscores only.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& case_info) {
    return case_info.param.name;
}

// One command line that must parse, with its effect written as a change to the defaults. A case
// thus names only the fields it is about and needs no edit when Args gains another one.
struct AcceptedCase {
    const char* name;
    // The arguments without the program name, as the vector overload of parse_args takes them.
    std::vector<std::string> args;
    std::function<void(Args&)> expected_changes;  // applied to the defaults
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// AcceptedCase. Without it a failure would print the raw bytes of the struct, which has no stream
// operator.
void PrintTo(const AcceptedCase& c, std::ostream* os) { *os << c.name; }

class ParseArgsAccepts : public ::testing::TestWithParam<AcceptedCase> {};

// The whole Args is compared, so a case also fails when an option disturbs a field it has nothing
// to do with.
TEST_P(ParseArgsAccepts, YieldsDefaultsWithTheGivenFieldsChanged) {
    const AcceptedCase& c = GetParam();
    // Starts from the defaults built into Args; the case then changes its own fields.
    Args expected;
    c.expected_changes(expected);

    const Expected<Args> parsed = parse_args(c.args);

    // Must be an ASSERT: reading the value below is valid only when parsing succeeded. The
    // parser's own message is printed on failure.
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected);
}

// Values may follow as the next argument or after an equals sign, and some work only in the second
// form: --ibkr-rows=-5 is accepted here, while the same -5 as a separate argument is in the
// rejected table. Numbers are tried at the ends of their ranges, such as 18446744073709551615 for
// the 64-bit depth and -2147483648 for the 32-bit client ID. Text is taken unchanged, including
// surrounding spaces, an empty value and percent signs. A lone dash counts as ordinary text, both
// as symbol and as value.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgsAccepts,
    ::testing::Values(
        AcceptedCase{"symbol", {"ABAT"}, [](Args& a) { a.symbol = "ABAT"; }},
        AcceptedCase{"symbol_taken_unchanged", {" abat "}, [](Args& a) { a.symbol = " abat "; }},
        AcceptedCase{"lone_dash_is_a_symbol", {"-"}, [](Args& a) { a.symbol = "-"; }},
        AcceptedCase{"every_option",
                     {"--host",         "127.0.0.2",  "--port",        "7497",
                      "--client-id",    "7",          "--ibkr-rows",   "20",
                      "--depth",        "40",         "--luld-ws-url", "ws://127.0.0.1:1/luld",
                      "--luld-enabled", "--chart",    "--remote",      "wss://127.0.0.1:2/l2",
                      "--api-key",      "k3y",        "--log-level",   "LOUD",
                      "--log-file",     "/tmp/x.log", "MSFT"},
                     [](Args& a) {
                         // Sets each of these fields to something other than its default, so an
                         // option wired to the wrong field shows up. LOUD is none of the levels
                         // the help lists: parsing takes the log level as plain text and doesn't
                         // check it.
                         a.symbol = "MSFT";
                         a.host = "127.0.0.2";
                         a.port = 7497;
                         a.client_id = 7;
                         a.ibkr_rows = 20;
                         a.depth = 40;
                         a.luld_ws_url = "ws://127.0.0.1:1/luld";
                         a.luld_enabled = true;
                         a.chart = true;
                         a.remote = "wss://127.0.0.1:2/l2";
                         a.api_key = "k3y";
                         a.log_level = "LOUD";
                         a.log_file = "/tmp/x.log";
                     }},
        AcceptedCase{"symbol_between_options",
                     {"--depth=3", "TSLA", "--chart"},
                     [](Args& a) {
                         // The symbol needs no fixed place. It may stand between options, and a
                         // value joined by an equals sign leaves the next argument free to be the
                         // symbol.
                         a.depth = 3;
                         a.symbol = "TSLA";
                         a.chart = true;
                     }},
        AcceptedCase{"depth_zero", {"--depth", "0"}, [](Args& a) { a.depth = 0; }},
        AcceptedCase{"depth_max", {"--depth=18446744073709551615"}, [](Args& a) { a.depth = 18446744073709551615u; }},
        AcceptedCase{"negative_rows_after_equals", {"--ibkr-rows=-5"}, [](Args& a) { a.ibkr_rows = -5; }},
        AcceptedCase{"signed_plus_sign", {"--client-id=+12"}, [](Args& a) { a.client_id = 12; }},
        AcceptedCase{"signed_min", {"--client-id=-2147483648"}, [](Args& a) { a.client_id = -2147483648; }},
        AcceptedCase{"signed_max", {"--ibkr-rows", "2147483647"}, [](Args& a) { a.ibkr_rows = 2147483647; }},
        AcceptedCase{"port_bounds", {"--port", "65535"}, [](Args& a) { a.port = 65535; }},
        AcceptedCase{"port_zero_leading_zeros", {"--port=00000"}, [](Args& a) { a.port = 0; }},
        AcceptedCase{"luld_flag_alone", {"--luld-enabled"}, [](Args& a) { a.luld_enabled = true; }},
        AcceptedCase{"empty_value_after_equals", {"--host="}, [](Args& a) { a.host = ""; }},
        AcceptedCase{"empty_value_as_next_argument", {"--api-key", ""}, [](Args& a) { a.api_key = ""; }},
        AcceptedCase{"lone_dash_as_value", {"--log-file", "-"}, [](Args& a) { a.log_file = "-"; }},
        AcceptedCase{"dash_inside_equals_value", {"--api-key=--chart"}, [](Args& a) { a.api_key = "--chart"; }},
        AcceptedCase{
            "value_with_placeholder_text", {"--remote=ws://h/%value%"}, [](Args& a) { a.remote = "ws://h/%value%"; }},
        AcceptedCase{"utf8_text",
                     {"--log-level=n\xC3\xAFve \xE2\x80\x94 \xF0\x9F\x93\x88"},
                     [](Args& a) { a.log_level = "n\xC3\xAFve \xE2\x80\x94 \xF0\x9F\x93\x88"; }},
        AcceptedCase{"utf8_edges",
                     {"\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
                     [](Args& a) { a.symbol = "\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"; }},
        AcceptedCase{"after_terminator_all_free_standing",
                     {"--chart", "--", "--luld-enabled"},
                     [](Args& a) {
                         // A bare -- ends the options. What follows is free-standing even if it
                         // looks like one, so --luld-enabled becomes the symbol and luld_enabled
                         // keeps its default of false.
                         a.chart = true;
                         a.symbol = "--luld-enabled";
                     }},
        AcceptedCase{"terminator_alone", {"--"}, [](Args&) {}},
        AcceptedCase{"large_size", {"--large-size", "5000"}, [](Args& a) { a.large_size = 5000; }},
        AcceptedCase{"large_size_one_after_equals", {"--large-size=1"}, [](Args& a) { a.large_size = 1; }},
        AcceptedCase{"large_size_max",
                     {"--large-size=18446744073709551615"},
                     [](Args& a) { a.large_size = 18446744073709551615u; }},
        AcceptedCase{"large_size_beside_a_symbol",
                     {"ABAT", "--large-size", "007"},
                     [](Args& a) {
                         // Leading zeros are allowed and don't mean octal: 007 is 7. The option
                         // may also come after the symbol.
                         a.symbol = "ABAT";
                         a.large_size = 7;
                     }},
        AcceptedCase{"memory_minutes_lowest", {"--memory-minutes", "1"}, [](Args& a) { a.memory_minutes = 1; }},
        AcceptedCase{"memory_minutes_highest", {"--memory-minutes=240"}, [](Args& a) { a.memory_minutes = 240; }},
        AcceptedCase{"disk_cap_lowest", {"--disk-cap-mb", "64"}, [](Args& a) { a.disk_cap_mb = 64; }},
        AcceptedCase{"disk_cap_highest", {"--disk-cap-mb=1048576"}, [](Args& a) { a.disk_cap_mb = 1048576; }}),
    CaseName<AcceptedCase>);

// One command line that must fail, whether it is malformed or asks for help.
struct RejectedCase {
    const char* name;
    std::vector<std::string> args;
    // A fragment the message has to contain, usually the name of the option at fault. The few
    // longer ones also fix the wording of the allowed range, so changing a limit means changing
    // them too.
    const char* error_mentions;
};

// Prints a failed case by its name instead of its bytes, as for AcceptedCase.
void PrintTo(const RejectedCase& c, std::ostream* os) { *os << c.name; }

class ParseArgsRejects : public ::testing::TestWithParam<RejectedCase> {};

// Failing isn't enough: the message must point to the cause, or a line rejected for some unrelated
// reason would pass unnoticed.
TEST_P(ParseArgsRejects, WithAnErrorNamingTheProblem) {
    const RejectedCase& c = GetParam();

    const Expected<Args> parsed = parse_args(c.args);

    // Must be an ASSERT, since the error text may be read only when there is no value.
    ASSERT_FALSE(parsed.has_value());
    EXPECT_NE(parsed.error().find(c.error_mentions), std::string::npos) << parsed.error();
}

// Numbers must be plain decimal digits that use up the whole text, with a sign only where the
// field is signed, so 0x10, 5x and +80 for a port all fail. Limits are tested one step outside,
// like 241 minutes or 63 MiB. 4294967297 is 2^32 + 1 and would turn into a valid 1 if it were cut
// to 32 bits before the range check. An option given twice is an error even with equal values, and
// a value starting with a dash isn't taken from the next argument. Malformed UTF-8 is refused even
// after the terminator.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, ParseArgsRejects,
    ::testing::Values(RejectedCase{"unknown_option", {"--depth", "30", "--bogus"}, "--bogus"},
                      RejectedCase{"unknown_short_option", {"-d", "30"}, "-d"},
                      RejectedCase{"negative_number_as_free_argument", {"-5"}, "-5"},
                      RejectedCase{"no_prefix_guessing", {"--dep", "30"}, "--dep"},
                      RejectedCase{"options_are_case_sensitive", {"--Depth", "30"}, "--Depth"},
                      RejectedCase{"three_dashes", {"---h"}, "unrecognised option '---h'"},
                      RejectedCase{"symbol_is_not_an_option", {"--symbol", "ABAT"}, "--symbol"},
                      RejectedCase{"unknown_option_with_placeholder", {"--%canonical_option%"}, "unrecognised"},
                      RejectedCase{"short_unknown_with_placeholder", {"-%canonical_option%"}, "unrecognised"},
                      RejectedCase{"help_with_placeholder_value", {"-h%canonical_option%"}, "--help"},
                      RejectedCase{"port_too_large", {"--port", "70000"}, "--port"},
                      RejectedCase{"port_negative", {"--port=-1"}, "--port"},
                      RejectedCase{"port_with_sign", {"--port=+80"}, "--port"},
                      RejectedCase{"depth_negative", {"--depth=-1"}, "--depth"},
                      RejectedCase{"depth_plus_sign", {"--depth=+5"}, "--depth"},
                      RejectedCase{"depth_past_64_bits", {"--depth=18446744073709551616"}, "--depth"},
                      RejectedCase{"client_id_past_32_bits", {"--client-id=2147483648"}, "--client-id"},
                      RejectedCase{"rows_below_32_bits", {"--ibkr-rows=-2147483649"}, "--ibkr-rows"},
                      RejectedCase{"double_sign", {"--ibkr-rows=+-5"}, "--ibkr-rows"},
                      RejectedCase{"not_a_number", {"--depth", "ten"}, "--depth"},
                      RejectedCase{"hexadecimal", {"--depth", "0x10"}, "--depth"},
                      RejectedCase{"fraction", {"--port", "80.5"}, "--port"},
                      RejectedCase{"surrounding_space", {"--port", " 80"}, "--port"},
                      RejectedCase{"trailing_garbage", {"--client-id", "5x"}, "--client-id"},
                      RejectedCase{"empty_number", {"--port="}, "--port"},
                      RejectedCase{"negative_rows_as_next_argument", {"--ibkr-rows", "-5"}, "--ibkr-rows"},
                      RejectedCase{"option_as_next_argument", {"--remote", "--chart"}, "--remote"},
                      RejectedCase{"unknown_option_as_next_argument", {"--api-key", "--bogus"}, "--api-key"},
                      RejectedCase{"terminator_as_next_argument", {"--host", "--", "x"}, "--host"},
                      RejectedCase{"missing_value_at_end", {"--log-file"}, "--log-file"},
                      RejectedCase{"flag_with_value", {"--luld-enabled=yes"}, "--luld-enabled"},
                      RejectedCase{"flag_with_empty_value", {"--chart="}, "--chart"},
                      RejectedCase{"repeated_flag", {"--chart", "--chart"}, "--chart"},
                      RejectedCase{"repeated_option", {"--depth=1", "--depth", "2"}, "--depth"},
                      RejectedCase{"two_symbols", {"ABAT", "MSFT"}, "positional"},
                      RejectedCase{"second_symbol_after_terminator", {"ABAT", "--", "MSFT"}, "positional"},
                      RejectedCase{"stray_continuation_byte", {"AB\x80"}, "UTF-8"},
                      RejectedCase{"truncated_sequence", {"--host=\xE2\x80"}, "UTF-8"},
                      RejectedCase{"overlong_two_bytes", {"\xC0\xAF"}, "UTF-8"},
                      RejectedCase{"overlong_three_bytes", {"\xE0\x80\xAF"}, "UTF-8"},
                      RejectedCase{"overlong_four_bytes", {"\xF0\x80\x80\xAF"}, "UTF-8"},
                      RejectedCase{"surrogate", {"\xED\xA0\x80"}, "UTF-8"},
                      RejectedCase{"past_unicode_range", {"\xF4\x90\x80\x80"}, "UTF-8"},
                      RejectedCase{"invalid_lead_byte", {"\xFF"}, "UTF-8"},
                      RejectedCase{"invalid_after_terminator", {"--", "\xC3"}, "UTF-8"},
                      RejectedCase{"large_size_zero",
                                   {"--large-size", "0"},
                                   "--large-size' is invalid: expected a decimal integer from 1 to"},
                      RejectedCase{"large_size_zeros", {"--large-size=000"}, "--large-size"},
                      RejectedCase{"large_size_negative", {"--large-size=-100"}, "--large-size"},
                      RejectedCase{"large_size_negative_as_next_argument", {"--large-size", "-100"}, "--large-size"},
                      RejectedCase{"large_size_not_a_number", {"--large-size", "big"}, "--large-size"},
                      RejectedCase{"large_size_fraction", {"--large-size", "2.5"}, "--large-size"},
                      RejectedCase{"large_size_plus_sign", {"--large-size=+500"}, "--large-size"},
                      RejectedCase{"large_size_past_64_bits", {"--large-size=18446744073709551616"}, "--large-size"},
                      RejectedCase{"large_size_empty", {"--large-size="}, "--large-size"},
                      RejectedCase{"large_size_missing", {"--large-size"}, "--large-size"},
                      RejectedCase{"large_size_repeated", {"--large-size", "500", "--large-size=500"}, "--large-size"},
                      RejectedCase{"memory_minutes_zero",
                                   {"--memory-minutes", "0"},
                                   "--memory-minutes' is invalid: expected a decimal integer from 1 to 240"},
                      RejectedCase{"memory_minutes_past_four_hours", {"--memory-minutes=241"}, "--memory-minutes"},
                      RejectedCase{"memory_minutes_negative", {"--memory-minutes=-5"}, "--memory-minutes"},
                      RejectedCase{"memory_minutes_past_32_bits", {"--memory-minutes=4294967297"}, "--memory-minutes"},
                      RejectedCase{"memory_minutes_fraction", {"--memory-minutes", "1.5"}, "--memory-minutes"},
                      RejectedCase{"disk_cap_too_small",
                                   {"--disk-cap-mb", "63"},
                                   "--disk-cap-mb' is invalid: expected a decimal integer from 64 to 1048576"},
                      RejectedCase{"disk_cap_too_large", {"--disk-cap-mb=1048577"}, "--disk-cap-mb"},
                      RejectedCase{"disk_cap_with_unit", {"--disk-cap-mb=2G"}, "--disk-cap-mb"},
                      RejectedCase{"disk_cap_repeated", {"--disk-cap-mb=64", "--disk-cap-mb=64"}, "--disk-cap-mb"},
                      RejectedCase{"help_long", {"--help"}, "Usage: tessival"},
                      RejectedCase{"help_short", {"-h"}, "Usage: tessival"},
                      RejectedCase{"help_next_to_valid_options", {"--depth", "30", "--help"}, "Usage: tessival"}),
    CaseName<RejectedCase>);

// The defaults are written out here because the tables start from Args itself: if a default
// changed by accident, their expected values would change along with it and still match.
TEST(ParseArgs, EmptyCommandLineYieldsExactlyTheDefaults) {
    const Expected<Args> parsed = parse_args(std::vector<std::string>{});

    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    // An absent symbol is nullopt, not an empty string, so callers can tell that none was given.
    EXPECT_EQ(parsed->symbol, std::nullopt);
    EXPECT_EQ(parsed->host, "127.0.0.1");
    EXPECT_EQ(parsed->port, 30401);
    EXPECT_EQ(parsed->client_id, 1100);
    EXPECT_EQ(parsed->ibkr_rows, 10);
    EXPECT_EQ(parsed->depth, 15u);
    EXPECT_EQ(parsed->luld_ws_url, "ws://127.0.0.1:30083/api/ws/luld");
    EXPECT_FALSE(parsed->luld_enabled);
    EXPECT_FALSE(parsed->chart);
    EXPECT_EQ(parsed->remote, "ws://127.0.0.1:30083/api/ws/l2");
    // Also distinct from an empty key: --api-key followed by an empty argument yields an empty
    // string, as the accepted table shows.
    EXPECT_EQ(parsed->api_key, std::nullopt);
    EXPECT_EQ(parsed->log_level, "info");
    EXPECT_EQ(parsed->log_file, "/tmp/tessival-tui.log");
    // No default size exists. Since 0 is refused as a value, not given can only be expressed as
    // nullopt.
    EXPECT_EQ(parsed->large_size, std::nullopt);
}

// argc counts the program name too, so 4 stands for three real arguments. If the name weren't
// skipped, it would be taken as the symbol and ABAT would then be a second one, which is an error.
TEST(ParseArgs, ArgvOverloadSkipsTheProgramName) {
    const char* const argv[] = {"tessival", "--depth", "25", "ABAT"};

    const Expected<Args> parsed = parse_args(4, argv);

    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->symbol, "ABAT");
    EXPECT_EQ(parsed->depth, 25u);
}

// The smallest usual argc. With the name skipped nothing is left, and the result must equal a
// default Args in all fields.
TEST(ParseArgs, ArgvWithOnlyTheProgramNameYieldsTheDefaults) {
    const char* const argv[] = {"tessival"};

    const Expected<Args> parsed = parse_args(1, argv);

    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, Args{});
}

// Looks for fragments rather than the full text, so spacing and line breaks between them may
// change while names, wording and order may not.
TEST(HelpText, ListsEveryOptionInOrderWithItsHelpAndDefaults) {
    const std::string help = help_text();

    EXPECT_NE(help.find("tessival"), std::string::npos);
    EXPECT_NE(help.find("Level II market depth viewer"), std::string::npos);
    EXPECT_NE(help.find("[SYMBOL]"), std::string::npos);
    EXPECT_NE(help.find("Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted"), std::string::npos);
    // Options and their descriptions alternate in the order they must appear. Each piece has to
    // fit on one line of the output, since a line break inside it would stop the search from
    // finding it.
    const std::vector<std::string> in_order = {
        "--host HOST",
        "IBKR host",
        "--port PORT",
        "IBKR port",
        "--client-id CLIENT_ID",
        "IBKR client ID",
        "--ibkr-rows IBKR_ROWS",
        "Number of depth rows to request from IBKR",
        "--depth DEPTH",
        "Initial display depth (runtime-adjustable with +/- keys)",
        "--luld-ws-url LULD_WS_URL",
        "Vellmarch API LULD WebSocket URL (ws://host:port/api/ws/luld)",
        "--luld-enabled",
        "Enable LULD price band display on startup",
        "--chart",
        "Enable price chart on startup",
        "--remote REMOTE",
        "Remote WebSocket URL for L2 relay",
        "--api-key API_KEY",
        "API key for vellmarch-api WebSocket endpoints (LULD and remote L2) Can",
        "--log-level LOG_LEVEL",
        "Log level (trace, debug, info, warn, error)",
        "--log-file LOG_FILE",
        "Log file path",
        "--large-size LARGE_SIZE",
        "Mark ladder orders and Time & Sales prints of at least this size",
        "--memory-minutes MEMORY_MINUTES",
        "Minutes of the session kept in memory for rewind (1 to 240)",
        "--disk-cap-mb DISK_CAP_MB",
        "Largest size in MiB of the session's file on disk (64 to 1048576)",
        "--help",
    };
    // The position only moves forward: each search starts behind the previous match. A piece that
    // appears only earlier in the text therefore counts as missing, and this is what enforces the
    // order.
    std::size_t from = 0;
    for (const std::string& piece : in_order) {
        const std::size_t at = help.find(piece, from);
        // Must stop the test here, because npos plus the length of the piece would wrap round to a
        // small offset and make the later searches meaningless.
        ASSERT_NE(at, std::string::npos) << "missing or out of order: " << piece << "\n" << help;
        from = at + piece.size();
    }
    // These are looked up in the whole text, without regard to order. The last two include their
    // label, since a bare 30 would already be found inside 30401.
    for (const char* default_text :
         {"30401", "1100", "15", "false", "/tmp/tessival-tui.log", "[default: 30]", "[default: 2048]"}) {
        EXPECT_NE(help.find(default_text), std::string::npos) << default_text;
    }
}

// The rejected table checks only that the usage line is there. Here the whole error must equal
// help_text(), so a caller can print the error as it is, with nothing added in front of the help.
TEST(HelpText, IsWhatHelpFailsWith) {
    const Expected<Args> parsed = parse_args(std::vector<std::string>{"--help"});

    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), help_text());
}

}  // namespace
}  // namespace tessival::core
