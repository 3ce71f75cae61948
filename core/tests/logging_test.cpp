/*
 * Checks what a log record looks like when it reaches a sink: one line with a UTC time, a padded
 * level, a target and a message in which control characters are escaped and long arguments cut.
 * The tests attach a LogCapture or a console sink on a temporary file, log through the different
 * entry points and compare the resulting text. Sinks receive records only between construction and
 * destruction, so the scopes in the tests decide what is seen. Environment variables are
 * process-wide too and must be set before the code that reads them runs. The last test installs
 * the global log, which succeeds only once per process.
 */
#include "tessival/core/logging.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <algorithm>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>

namespace tessival::core {
namespace {

using ::testing::IsEmpty;
using ::testing::MatchesRegex;

// Levels are five characters wide, so INFO and WARN carry a leading space. The time has six
// fraction digits and a literal Z, and the target may hold no spaces.
constexpr auto kLinePattern =
    R"(^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) [^ ]+: .*$)";

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    // A null value removes the variable for the test. The old value is copied before the change,
    // since the pointer from getenv may not survive a setenv.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value != nullptr) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // A copy would put the old value back a second time, possibly over a later change.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object; the string literals used
    // here do.
    const char* name_;
    // Empty when the variable was not set before, which the destructor must tell apart from a
    // variable set to an empty text.
    std::optional<std::string> old_;
};

// Reading a stream just written to needs the flush and the move to the start in between. Appending
// by count keeps NUL bytes, and the caller still has to close the file.
std::string read_all(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[512];
    while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) text.append(buffer, n);
    return text;
}

TEST(LogLine, HasTimestampPaddedLevelTargetAndMessage) {
    const LogCapture capture;
    log::info(log_target::gui, "Starting Tessival GUI ({})", "GTK");
    log::warn(log_target::ws_client, "Connection failed: {}", 42);
    log::error(log_target::gui, "boom");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 3U);
    for (const auto& line : lines) EXPECT_THAT(line, MatchesRegex(kLinePattern));
    // MatchesRegex must match the whole line, hence the leading wildcard. The two spaces before
    // INFO are the separator and the padding.
    EXPECT_THAT(lines[0], MatchesRegex(R"(.*Z  INFO tessival_gui: Starting Tessival GUI \(GTK\)$)"));
    EXPECT_THAT(lines[1], MatchesRegex(R"(.*Z  WARN tessival::ws_client: Connection failed: 42$)"));
    EXPECT_THAT(lines[2], MatchesRegex(R"(.*Z ERROR tessival_gui: boom$)"));
}

TEST(LogLine, TimestampIsUtcWhateverTheLocalZone) {
    // New York is hours away from UTC, so a line written in local time would miss the five-second
    // window below by far.
    const ScopedEnv zone("TZ", "America/New_York");
    ::tzset();
    const LogCapture capture;
    const auto before = std::chrono::system_clock::now();
    log::info(log_target::gui, "tick");
    ::tzset();

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1U);
    std::tm parsed{};
    ASSERT_NE(::strptime(lines[0].c_str(), "%Y-%m-%dT%H:%M:%S", &parsed), nullptr) << lines[0];
    // timegm takes the fields as UTC, where mktime would apply the local zone. The fraction of a
    // second is not parsed, so the result can lie slightly before the first clock reading, and the
    // difference is taken as absolute.
    const auto logged = std::chrono::system_clock::from_time_t(::timegm(&parsed));
    EXPECT_LT(std::chrono::abs(logged - before), std::chrono::seconds(5)) << lines[0];
}

// The threshold must hold both for the formatting helpers and for write_log, which takes finished
// text: of five records, the two at info and warn remain.
TEST(LogLevels, OnlyInfoAndAboveAreWritten) {
    const LogCapture capture;
    log::write(spdlog::level::trace, log_target::gui, "trace {}", 1);
    log::write(spdlog::level::debug, log_target::ws_client, "debug {}", 2);
    write_log(spdlog::level::debug, "glib", "debug from elsewhere");
    log::info(log_target::gui, "kept");
    write_log(spdlog::level::warn, "glib", "warning from elsewhere");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[0], MatchesRegex(".* INFO tessival_gui: kept$"));
    EXPECT_THAT(lines[1], MatchesRegex(".* WARN glib: warning from elsewhere$"));
    EXPECT_FALSE(log_enabled(spdlog::level::debug));
    EXPECT_TRUE(log_enabled(spdlog::level::info));
}

TEST(LogTargets, EachTargetHasOneLoggerNamedAfterIt) {
    const auto first = logger_for("tessival::depth");
    // Compares the pointers, not the names, so a second logger with an equal name would fail.
    EXPECT_EQ(first, logger_for("tessival::depth"));
    EXPECT_NE(first, logger_for(log_target::gui));
    EXPECT_EQ(first->name(), "tessival::depth");
}

TEST(LogCaptureSink, RecordsOnlyWhileAlive) {
    // Held in an optional so that the capture can end in the middle of the test. The other capture
    // starts after the first record and must go on receiving once this one is gone.
    std::optional<LogCapture> early(std::in_place);
    log::info(log_target::gui, "first");
    const LogCapture late;
    log::info(log_target::gui, "second with api_key=***");
    early.reset();
    log::info(log_target::gui, "third");

    const auto lines = late.lines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_THAT(lines[0], MatchesRegex(".*: second with api_key=\\*\\*\\*$"));
    EXPECT_THAT(lines[1], MatchesRegex(".*: third$"));
    EXPECT_TRUE(late.contains("api_key=***"));
    EXPECT_FALSE(late.contains("first"));
}

TEST(LogCaptureSink, StartsEmpty) {
    const LogCapture capture;
    EXPECT_THAT(capture.lines(), IsEmpty());
    EXPECT_FALSE(capture.contains(""));
}

struct ColourCase {
    // Null stands for an unset variable, as ScopedEnv takes it.
    const char* no_color;
    LogColours expected;
};

class LogColourEnvironment : public ::testing::TestWithParam<ColourCase> {};

TEST_P(LogColourEnvironment, ColoursUnlessNoColorIsNonEmpty) {
    const ScopedEnv env("NO_COLOR", GetParam().no_color);
    EXPECT_EQ(log_colours_from_environment(), GetParam().expected);
}

// The content of the variable does not matter: "0" turns colours off just as "1" does.
INSTANTIATE_TEST_SUITE_P(NoColor, LogColourEnvironment,
                         ::testing::Values(ColourCase{nullptr, LogColours::On}, ColourCase{"", LogColours::On},
                                           ColourCase{"1", LogColours::Off}, ColourCase{"0", LogColours::Off}));

TEST(ConsoleSink, ColouredLineWrapsTheLevelInAnsiCodes) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        // The inner scope detaches the sink before the file is read and closed, so no later record
        // can be written to a closed file.
        const ScopedLogSink attached(make_console_sink(file, LogColours::On));
        log::info(log_target::gui, "coloured");
    }
    const std::string text = read_all(file);
    std::fclose(file);

    // The first part of the pattern admits no escape byte, so the colour begins at the level. It
    // encloses the padding space as well and is reset before the target.
    EXPECT_THAT(text, MatchesRegex("^[^\x1b]*Z \x1b\\[32m INFO\x1b\\[m tessival_gui: coloured\n$"));
}

TEST(ConsoleSink, PlainLineHasNoEscapeSequences) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        const ScopedLogSink attached(make_console_sink(file, LogColours::Off));
        log::error(log_target::ws_client, "plain");
        log::write(spdlog::level::debug, log_target::ws_client, "dropped");
    }
    // Logged after the sink's scope has ended, to show that nothing reaches the file any more.
    log::info(log_target::gui, "after detaching");
    const std::string text = read_all(file);
    std::fclose(file);

    // Must stop the test when it fails, since back() and size() - 1 below need at least one
    // character.
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    EXPECT_THAT(text.substr(0, text.size() - 1), MatchesRegex(".*Z ERROR tessival::ws_client: plain$"));
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    EXPECT_EQ(text.find("after detaching"), std::string::npos);
}

// ---- texts from outside stay on their line ----

struct HostileText {
    const char* name;
    // A std::string rather than a C string, because one of the texts holds a NUL in its middle.
    std::string text;
    std::string shown;  // what the line holds after "said: "
};

// Needed for characters of more than one byte, as the string constructor with a count repeats only
// a single char.
std::string repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

std::vector<HostileText> hostile_texts() {
    using namespace std::string_literals;
    // The limit is 512 characters, counted before escaping. In the last text 511 letters and one
    // newline are kept, and that newline then takes two characters on the line. The long address
    // has 17 characters before the letters, so 495 of them fit. The s suffix keeps the text with
    // the NUL whole. Backslashes are not doubled, so an escaped newline and a written backslash-n
    // look alike.
    return {
        {"ForgedLine", "AB\nZZ 2026-01-01T00:00:00Z ERROR tessival_gui: fake line",
         R"(AB\nZZ 2026-01-01T00:00:00Z ERROR tessival_gui: fake line)"},
        {"CarriageReturnAndTab", "a\r\nb\tc\rd", R"(a\r\nb\tc\rd)"},
        {"TerminalEscapeSequence", "\x1b[31mred\x1b[0m", R"(\x1b[31mred\x1b[0m)"},
        {"NulDelAndOtherControls", "a\0b\x7f\x01\x1f"s, R"(a\x00b\x7f\x01\x1f)"},
        {"BackslashesAsTheyAre", R"(C:\path\n)", R"(C:\path\n)"},
        {"Utf8AsItIs", "Zürich 東京 € 😀", "Zürich 東京 € 😀"},
        {"ExactlyTheLimit", std::string(512, 'a'), std::string(512, 'a')},
        {"OneOverTheLimit", std::string(513, 'a'), std::string(512, 'a') + "…(513 characters)"},
        {"TwoHundredThousand", "ws://127.0.0.1:1/" + std::string(199'983, 'a'),
         "ws://127.0.0.1:1/" + std::string(495, 'a') + "…(200,000 characters)"},
        {"CutCountsCharactersNotBytes", repeated("é", 600), repeated("é", 512) + "…(600 characters)"},
        {"EscapedAfterTheCut", std::string(511, 'a') + "\n\n\n", std::string(511, 'a') + R"(\n…(514 characters))"},
    };
}

class LogHostileText : public ::testing::TestWithParam<HostileText> {};

// Sends the same text through five routes: as string, view, C string, beside a second argument,
// and as a finished message. For the C string the expected "a" fits only the one text that has a
// NUL; another such text with a different start would need its own value.
TEST_P(LogHostileText, EveryWayOfLoggingGivesOneLine) {
    const HostileText& c = GetParam();
    const LogCapture capture;
    log::warn(log_target::ws_client, "said: {}", c.text);
    log::warn(log_target::ws_client, "said: {}", std::string_view(c.text));
    log::warn(log_target::ws_client, "said: {}", c.text.c_str());
    log::warn(log_target::ws_client, "said: {} ({})", c.text, 7);
    write_log(spdlog::level::warn, "glib", c.text);

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 5U);
    const std::string prefix = " WARN tessival::ws_client: said: ";
    // A C string ends at its first NUL.
    const std::string c_string_shown = c.text.find('\0') == std::string::npos ? c.shown : "a";
    EXPECT_THAT(lines[0], ::testing::EndsWith(prefix + c.shown));
    EXPECT_THAT(lines[1], ::testing::EndsWith(prefix + c.shown));
    EXPECT_THAT(lines[2], ::testing::EndsWith(prefix + c_string_shown));
    EXPECT_THAT(lines[3], ::testing::EndsWith(prefix + c.shown + " (7)"));
    EXPECT_THAT(lines[4], ::testing::EndsWith(" WARN glib: " + c.shown));
    for (const auto& line : lines) {
        EXPECT_THAT(line, MatchesRegex(kLinePattern));
        // Looks for any one raw control byte from the set; the escaped forms consist of printable
        // characters and pass.
        EXPECT_EQ(line.find_first_of("\n\r\t\x1b\x7f"), std::string::npos) << line;
    }
}

// The names become test names, so they must differ from each other and hold no spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(Texts, LogHostileText, ::testing::ValuesIn(hostile_texts()),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST(LogLineOfHostileText, ARecordPastTheLogWritersIsEscapedByTheLineFormat) {
    // As the task runner's failure reports and libraries logging through
    // spdlog reach the line: no argument was wrapped on the way.
    const LogCapture capture;
    // The newline sits in an argument spdlog formats itself, so it is already part of the message
    // when the line is built, and must be escaped there.
    logger_for(log_target::gui)->error("Task ended with an error: {}", "bad\nERROR forged");

    const auto lines = capture.lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], ::testing::EndsWith(R"(ERROR tessival_gui: Task ended with an error: bad\nERROR forged)"));
}

TEST(LogLineOfHostileText, TheConsoleWritesOneLinePerRecord) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        const ScopedLogSink attached(make_console_sink(file, LogColours::Off));
        for (const HostileText& c : hostile_texts()) log::info(log_target::gui, "{}", c.text);
    }
    const std::string text = read_all(file);
    std::fclose(file);

    // Eleven texts must give eleven newlines; one raw newline from a text such as ForgedLine would
    // raise the count.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')), hostile_texts().size());
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

// The second argument is the number of characters kept. With 0 only the mark and the length
// remain, and the separator first appears at 1,000.
TEST(LogText, LengthsAreGroupedInThousands) {
    EXPECT_EQ(log_text(std::string(1'000, 'x'), 1), "x…(1,000 characters)");
    EXPECT_EQ(log_text(std::string(999, 'x'), 1), "x…(999 characters)");
    EXPECT_EQ(log_text(std::string(1'234'567, 'x'), 0), "…(1,234,567 characters)");
    EXPECT_EQ(log_text("kept whole", kLogTextUncut), "kept whole");
}

// The only test that installs the process-wide log.
TEST(InstallLogger, WritesToStandardOutputAndRefusesASecondInstall) {
    // Set before the install, so that no colour codes come between the time and the level, where
    // the pattern below expects only spaces.
    const ScopedEnv env("NO_COLOR", "1");
    ::testing::internal::CaptureStdout();
    install_logger();
    log::info(log_target::gui, "installed");
    // The install also replaces spdlog's default logger, so a plain spdlog call comes out under
    // the GUI target.
    spdlog::info("through the default logger");
    const std::string output = ::testing::internal::GetCapturedStdout();

    EXPECT_THAT(output, MatchesRegex("^[^\n]*Z  INFO tessival_gui: installed\n"
                                     "[^\n]*Z  INFO tessival_gui: through the default logger\n$"));
    // Caught by hand so that the message can be checked as well as the type. The first install
    // stays in force for the rest of the process.
    try {
        install_logger();
        FAIL() << "a second install succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Unable to install global subscriber");
    }
}

}  // namespace
}  // namespace tessival::core
