/*
 * Checks how parse_command_line turns arguments into options: the defaults with no arguments, a
 * long command line that sets many options at once, the help text, and the exact error for each of
 * a table of bad command lines. The tests go through a small helper that builds the argument
 * array, and they look into the result only after asserting that it holds a value or an error.
 */
#include "tessival/relay_sim/command_line.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace tessival::relay_sim {
namespace {

using namespace std::chrono_literals;

// Puts a program name in front, because argv[0] is the program and its options start at index 1.
// The vector is taken by value, so the insert changes this copy alone. No null pointer ends the
// array, as one would in main, so the parser has to go by the count.
core::Expected<CommandLine> parse(std::vector<const char*> args) {
    args.insert(args.begin(), "tessival-relay-sim");
    return parse_command_line(static_cast<int>(args.size()), args.data());
}

TEST(CommandLine, DefaultsServeTheLiveMarketOnThePortOfTheDefaultUrls) {
    const auto parsed = parse({});
    // Must stop the test on failure, since the lines below read through the parsed value.
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_FALSE(parsed->help);
    const auto& options = parsed->options;
    EXPECT_EQ(options.host, "127.0.0.1");
    EXPECT_EQ(options.port, 30083);
    EXPECT_EQ(options.mode, SimMode::Live);
    EXPECT_FALSE(options.seed);
    EXPECT_FALSE(options.api_key);
    EXPECT_FALSE(options.refuse_status);
    EXPECT_FALSE(options.faults.close_after_frames);
    // A duration has no conversion to bool, so this asks whether a stall was configured at all; an
    // explicit 0ms would be a different answer from none.
    EXPECT_FALSE(options.faults.stall_after);
}

TEST(CommandLine, ReadsEveryKindOfOption) {
    const auto parsed = parse({"--host",
                               "127.0.0.2",
                               "--port",
                               "0",
                               "--api-key",
                               "k",
                               "--seed",
                               "9",
                               "--flood",
                               "100",
                               "--malformed-ratio",
                               "0.25",
                               "--close-after-frames",
                               "10",
                               "--close-after-ms",
                               "1500",
                               "--close-style",
                               "drop",
                               "--refuse-status",
                               "503",
                               "--ping-interval",
                               "0",
                               "--stop-reading-after-ms",
                               "0",
                               "--stall-after",
                               "250",
                               "--record-sent",
                               "/tmp/sent.jsonl"});
    ASSERT_TRUE(parsed) << parsed.error();
    const auto& options = parsed->options;
    EXPECT_EQ(options.host, "127.0.0.2");
    // Port 0 is the lowest accepted value and must not be replaced by the default 30083.
    EXPECT_EQ(options.port, 0);
    EXPECT_EQ(options.api_key, "k");
    EXPECT_EQ(options.seed, 9U);
    // No option names the mode: giving --flood selects it, and the option's argument becomes the
    // number of depth frames.
    EXPECT_EQ(options.mode, SimMode::Flood);
    EXPECT_EQ(options.flood_depth_frames, 100U);
    // 0.25 has an exact binary form, so plain equality is enough here.
    EXPECT_EQ(options.malformed_ratio, 0.25);
    EXPECT_EQ(options.faults.close_after_frames, 10U);
    // The bare number on the command line counts milliseconds: "1500" becomes 1500ms.
    EXPECT_EQ(options.faults.close_after, 1500ms);
    EXPECT_EQ(options.faults.close_style, CloseStyle::Drop);
    // Zero has to arrive as a value of its own and not be taken for a missing option.
    EXPECT_EQ(options.faults.stop_reading_after, 0ms);
    EXPECT_EQ(options.faults.stall_after, 250ms);
    EXPECT_EQ(options.refuse_status, 503U);
    EXPECT_EQ(options.ping_interval, 0ms);
    EXPECT_EQ(options.record_sent_path, "/tmp/sent.jsonl");
}

TEST(CommandLine, HelpDescribesTheOptions) {
    const auto parsed = parse({"--help"});
    ASSERT_TRUE(parsed);
    // Asking for help is a successful parse, not an error; the text to print comes back in this
    // field.
    ASSERT_TRUE(parsed->help);
    // Samples two option names, so the rest of the text can change without breaking the test.
    for (const char* option : {"--flood", "--stall-after"})
        EXPECT_NE(parsed->help->find(option), std::string::npos) << option;
}

// A command line without the program name, and the full error text it must produce.
struct BadArguments {
    std::vector<const char*> args;
    const char* error;
};

class CommandLineErrors : public ::testing::TestWithParam<BadArguments> {};

// Compares the whole message, so rewording an error in the parser means changing its row in the
// table below.
TEST_P(CommandLineErrors, AreOneClearLine) {
    const auto parsed = parse(GetParam().args);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), GetParam().error);
}

// The rows cover numbers outside their range (70000 is above 65535), text where a number belongs,
// options that need or exclude each other, a missing argument, an unknown option and a stray
// positional. A number that parses but is out of range gets a message naming the limits, while
// "http" gets the message for an invalid argument. "localhost" is refused because the host has to
// be an address, not a name.
INSTANTIATE_TEST_SUITE_P(
    Options, CommandLineErrors,
    ::testing::Values(
        BadArguments{{"--port", "70000"}, "--port must be between 0 and 65535"},
        BadArguments{{"--port", "-1"}, "--port must be between 0 and 65535"},
        BadArguments{{"--port", "http"}, "the argument ('http') for option '--port' is invalid"},
        BadArguments{{"--host", "203.0.113.10"},
                     "--host must be a loopback address (127.x.x.x or ::1), not 203.0.113.10"},
        BadArguments{{"--host", "localhost"}, "--host: not an IP address: localhost"},
        BadArguments{{"--tls-cert", "cert.pem"}, "--tls-cert and --tls-key go together"},
        BadArguments{{"--flood", "10", "--replay", "x.jsonl"}, "choose at most one of --flood, --script and --replay"},
        BadArguments{{"--flood", "0"}, "--flood must be at least 1"},
        BadArguments{{"--speed", "0"}, "--speed must be above 0"},
        BadArguments{{"--depth-rate", "-5"}, "--depth-rate must be 0 or more"},
        BadArguments{{"--malformed-ratio", "1.5"}, "--malformed-ratio must be between 0 and 1"},
        BadArguments{{"--close-style", "slam"}, "--close-style must be close or drop"},
        BadArguments{{"--refuse-status", "101"}, "--refuse-status must be an HTTP status from 200 to 599"},
        BadArguments{{"--ws-ping-interval", "-1"}, "--ws-ping-interval must be 0 or more"},
        BadArguments{{"--stall-after", "-1"}, "--stall-after must be 0 or more"},
        BadArguments{{"--stall-after", "soon"}, "the argument ('soon') for option '--stall-after' is invalid"},
        BadArguments{{"--stall-after"}, "the required argument for option '--stall-after' is missing"},
        BadArguments{{"--frobnicate"}, "unrecognised option '--frobnicate'"},
        BadArguments{{"extra"}, "too many positional options have been specified on the command line"}));

}  // namespace
}  // namespace tessival::relay_sim
