/*
 * Checks how the settings are located, saved, loaded and parsed, using real files under a
 * temporary HOME. The fixture swaps HOME before each test, and the code under test finds its file
 * through that variable, so a test changes the location just by setting it again. Most tests save
 * and then look at the outcome from two sides: the values `load_settings` gives back, and the raw
 * bytes, mode bits and directory entries on disk. The parameterised suite at the end feeds fixed
 * texts both through the file and straight to the parser. Environment, working directory, creation
 * mask and size limit belong to the whole process, so each change has to be undone.
 */
#include "tessival/app/settings.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessival::app {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes around `save_settings`, so a test can plant old, malformed or openly readable content.
// The temporary stream closes at the end of the statement, so the text is on file before the next
// step.
void write_file(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

// Follows symbolic links and keeps the set-id and sticky bits along with the nine permission bits.
unsigned permission_bits(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777U;
}

// The order is whatever the directory yields, so callers compare it with lists of a single name.
// Such a comparison also shows that no temporary file was left behind.
std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

// Every test runs with HOME set to a fresh temporary directory and the
// working directory unchanged; both are put back afterwards.
class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // `old_home_` stays empty when HOME was not set, which lets TearDown tell an unset
        // variable from an empty one.
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        old_working_directory_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "tessival-settings-XXXXXX").string();
        // `mkdtemp` replaces the six X characters in the buffer itself, so `pattern` holds the
        // real name afterwards; it needs a writable string.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        // Leaves the temporary directory before it is removed, since some tests make it the
        // working directory.
        fs::current_path(old_working_directory_);
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        fs::remove_all(home_);
    }

    // Spelled out from `home_` rather than asked of `config_path`, so the two can be checked
    // against each other. It does not follow later changes of HOME.
    [[nodiscard]] fs::path settings_file() const { return home_ / ".config" / "vellmarch" / "tessival-gui.json"; }

    fs::path home_;

private:
    std::optional<std::string> old_home_;
    fs::path old_working_directory_;
};

TEST_F(SettingsFile, PathIsBuiltFromHome) {
    EXPECT_EQ(config_path(), settings_file());

    ::setenv("HOME", "", 1);
    // An empty HOME is not a missing one: it yields a path relative to the working directory.
    EXPECT_EQ(config_path(), fs::path(".config/vellmarch/tessival-gui.json"));

    ::setenv("HOME", "/home/caf\xc3\xa9", 1);
    // The two bytes c3 a9 are é in UTF-8 and pass through unchanged.
    EXPECT_EQ(config_path(), fs::path("/home/caf\xc3\xa9/.config/vellmarch/tessival-gui.json"));

    ::setenv("HOME", "/home/caf\xe9", 1);
    // A lone e9 byte is not valid UTF-8, and such a HOME gives no path, the same as an unset one.
    EXPECT_EQ(config_path(), std::nullopt);

    ::unsetenv("HOME");
    EXPECT_EQ(config_path(), std::nullopt);
}

TEST_F(SettingsFile, SaveThenLoadGivesTheSameValues) {
    ASSERT_TRUE(save_settings("wss://relay.example/ws", "secret", "ws://127.0.0.1:9001"));
    EXPECT_EQ(load_settings(), (SavedSettings{"wss://relay.example/ws", "secret", "ws://127.0.0.1:9001"}));

    // A missing key is stored as null and read back as absent; empty URLs stay.
    ASSERT_TRUE(save_settings("", std::nullopt, " spaced "));
    // Empty text and absent are different values: `remote` comes back as "" while the key comes
    // back as nullopt. Surrounding spaces are not trimmed.
    EXPECT_EQ(load_settings(), (SavedSettings{"", std::nullopt, " spaced "}));
}

TEST_F(SettingsFile, WritesTheExactText) {
    ASSERT_TRUE(save_settings("wss://relay.example/ws", std::nullopt, "wss://luld.example/ws"));
    // Fixes the layout byte for byte: two-space indent, this key order, and no newline after the
    // closing brace.
    EXPECT_EQ(read_file(settings_file()),
              "{\n"
              "  \"remote\": \"wss://relay.example/ws\",\n"
              "  \"api_key\": null,\n"
              "  \"luld_ws_url\": \"wss://luld.example/ws\"\n"
              "}");

    ASSERT_TRUE(save_settings("ws://h/\"q\"", "k\u00e9y", ""));
    EXPECT_EQ(read_file(settings_file()),
              "{\n"
              "  \"remote\": \"ws://h/\\\"q\\\"\",\n"
              "  \"api_key\": \"k\u00e9y\",\n"
              "  \"luld_ws_url\": \"\"\n"
              "}");
}

TEST_F(SettingsFile, FileIsPrivateEvenWhenTheOldOneWasNot) {
    write_file(settings_file(), R"({"remote":"old"})");
    // Makes the old file readable by all, so that keeping its mode on a save would show up below
    // as 0644.
    fs::permissions(settings_file(), fs::perms(0644));
    ASSERT_EQ(permission_bits(settings_file()), 0644U);

    ASSERT_TRUE(save_settings("new", "k", "l"));
    EXPECT_EQ(permission_bits(settings_file()), 0600U);
    EXPECT_EQ(load_settings().remote, "new");
}

TEST_F(SettingsFile, NewFileIsPrivateWhateverTheCreationMask) {
    // A mask of 0 takes nothing away from the mode asked for, so 0600 must come from the save
    // itself. The old mask is restored before the first check that could end the test.
    const ::mode_t old_mask = ::umask(0);
    const auto saved = save_settings("r", "k", "l");
    ::umask(old_mask);
    ASSERT_TRUE(saved);
    EXPECT_EQ(permission_bits(settings_file()), 0600U);
}

TEST_F(SettingsFile, SaveThroughASymbolicLinkReplacesItsTarget) {
    const fs::path target = home_ / "dotfiles" / "tessival-gui.json";
    // The real file lies in another directory, as when a settings file is linked from a collection
    // kept elsewhere.
    write_file(target, R"({"remote":"old"})");
    fs::create_directories(settings_file().parent_path());
    fs::create_symlink(target, settings_file());

    ASSERT_TRUE(save_settings("new", std::nullopt, "l"));
    // The link must survive: replacing the name itself would leave a regular file here and the old
    // text in the target.
    EXPECT_TRUE(fs::is_symlink(settings_file()));
    EXPECT_EQ(load_settings(), (SavedSettings{"new", std::nullopt, "l"}));
    EXPECT_EQ(permission_bits(target), 0600U);
    // The target's directory must hold no leftover temporary file either.
    EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"tessival-gui.json"});
}

TEST_F(SettingsFile, SaveCreatesMissingDirectories) {
    // Neither `a` nor `b` exists yet, so the save has to create HOME itself as well as the
    // directories below it.
    const fs::path nested_home = home_ / "a" / "b";
    ::setenv("HOME", nested_home.c_str(), 1);
    ASSERT_TRUE(save_settings("r", std::nullopt, "l"));
    EXPECT_TRUE(fs::is_regular_file(nested_home / ".config/vellmarch/tessival-gui.json"));
    EXPECT_EQ(names_in(nested_home / ".config/vellmarch"), std::vector<std::string>{"tessival-gui.json"});
}

TEST_F(SettingsFile, EmptyHomeUsesTheWorkingDirectory) {
    // With the working directory at `home_`, the relative path from an empty HOME ends at the same
    // place as `settings_file()`.
    fs::current_path(home_);
    ::setenv("HOME", "", 1);
    ASSERT_TRUE(save_settings("relative", std::nullopt, "l"));
    EXPECT_TRUE(fs::is_regular_file(settings_file()));
    EXPECT_EQ(load_settings().remote, "relative");
}

TEST_F(SettingsFile, WithoutHomeNothingIsReadOrWritten) {
    write_file(settings_file(), R"({"remote":"r"})");
    // If an unset HOME were treated like an empty one, the relative path would now reach the file
    // just written, and the checks below would see it read or changed.
    fs::current_path(home_);
    ::unsetenv("HOME");

    EXPECT_EQ(load_settings(), SavedSettings{});
    // Saving without a HOME reports success although nothing is stored; a caller cannot learn from
    // the result that the values were dropped.
    EXPECT_TRUE(save_settings("r2", "k", "l"));
    EXPECT_EQ(names_in(home_), std::vector<std::string>{".config"});
    EXPECT_EQ(read_file(settings_file()), R"({"remote":"r"})");
}

TEST_F(SettingsFile, MissingFileOrDirectoryInItsPlaceLoadsNothing) {
    EXPECT_EQ(load_settings(), SavedSettings{});
    // Creates a directory with the settings file's own name. Loading gives empty settings, just as
    // for a missing file, and reports no error.
    fs::create_directories(settings_file());
    EXPECT_EQ(load_settings(), SavedSettings{});
}

TEST_F(SettingsFile, UncreatableDirectoryReportsTheSystemError) {
    // A regular file where the directory should be: even root cannot mkdir.
    write_file(home_ / ".config", "not a directory");
    const auto saved = save_settings("r", "k", "l");
    ASSERT_FALSE(saved);
    // The text is the system's message followed by its number; 20 is ENOTDIR on Linux.
    EXPECT_EQ(saved.error(), "Not a directory (os error 20)");
}

TEST_F(SettingsFile, DirectoryInTheFilesPlaceReportsTheSystemError) {
    // A directory in the file's place cannot be replaced by a file.
    const fs::path blocked_home = home_ / "blocked";
    // The innermost directory makes the one in the file's place non-empty.
    fs::create_directories(blocked_home / ".config/vellmarch/tessival-gui.json/inside");
    ::setenv("HOME", blocked_home.c_str(), 1);

    const auto saved = save_settings("r", "k", "l");
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "Is a directory (os error 21)");
    // The failure comes with the obstacle still in place and no temporary file beside it.
    EXPECT_EQ(names_in(blocked_home / ".config/vellmarch"), std::vector<std::string>{"tessival-gui.json"});
}

TEST_F(SettingsFile, FailedWriteLeavesTheOldFileAndNoTemporary) {
    // Already longer than 16 bytes, which does no harm: the limit stops writes beyond it, not the
    // existence or reading of a larger file.
    const std::string old_text = R"({"remote":"old","api_key":"old-key","luld_ws_url":"l"})";
    write_file(settings_file(), old_text);

    // Files may not grow past 16 bytes: the write fails midway.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    // Unless ignored, SIGXFSZ ends the process; ignored, the write returns EFBIG, the error 27
    // expected below.
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small_limit = old_limit;
    small_limit.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small_limit), 0);
    const auto saved = save_settings("a-new-remote-that-does-not-fit", "new-key", "l");
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error(), "File too large (os error 27)");
    // The old text is intact, so the failed write cannot have gone into the settings file itself.
    EXPECT_EQ(read_file(settings_file()), old_text);
    EXPECT_EQ(names_in(settings_file().parent_path()), std::vector<std::string>{"tessival-gui.json"});
    EXPECT_EQ(load_settings(), (SavedSettings{"old", "old-key", "l"}));
}

struct LoadCase {
    const char* name;
    // A std::string rather than a C string, because some cases contain NUL bytes.
    std::string text;
    SavedSettings expected;
};

// GoogleTest finds this by its name and argument type and uses it to show a parameter in messages;
// the case name is clearer than a dump of the struct.
void PrintTo(const LoadCase& load_case, std::ostream* out) { *out << load_case.name; }

// Takes the temporary HOME from `SettingsFile` and adds the parameter, so each case gets its own
// directory.
class SettingsText : public SettingsFile, public ::testing::WithParamInterface<LoadCase> {};

TEST_P(SettingsText, LoadsAsExpected) {
    write_file(settings_file(), GetParam().text);
    EXPECT_EQ(load_settings(), GetParam().expected);
    // The same text without the file in between: loading and direct parsing must agree, also on
    // malformed input.
    EXPECT_EQ(parse_settings(GetParam().text), GetParam().expected);
}

// What every rejected text yields: all three fields absent, with no part of the input kept.
const SavedSettings kNone{};

// An array is read by position as remote, key and LULD address, and needs exactly three entries.
// One fault rejects the whole text: a number as `remote` also drops a valid `api_key`, and bad
// UTF-8 counts even under an ignored key. Repeated keys are refused at the top level but allowed
// inside an ignored value. The explicit lengths keep the NUL bytes, where a C string would stop:
// the object takes 14 bytes, so newline, NUL and ff make 17, and one NUL inside the string makes
// 15.
INSTANTIATE_TEST_SUITE_P(
    Formats, SettingsText,
    ::testing::Values(
        LoadCase{"ObjectWithAllKeys", R"({"remote":"r","api_key":"k","luld_ws_url":"l"})", {"r", "k", "l"}},
        LoadCase{"KeysInAnyOrder", R"({"luld_ws_url":"l","remote":"r","api_key":"k"})", {"r", "k", "l"}},
        LoadCase{"OnlyApiKey", R"({"api_key":"k"})", {std::nullopt, "k", std::nullopt}},
        LoadCase{"EmptyObject", "{}", kNone},
        LoadCase{
            "NullValues", R"({"remote":null,"api_key":null,"luld_ws_url":"l"})", {std::nullopt, std::nullopt, "l"}},
        LoadCase{"EmptyAndSpacedTextKept", R"({"remote":"","api_key":"  k  "})", {"", "  k  ", std::nullopt}},
        LoadCase{
            "EscapesDecoded", R"({"remote":"caf\u00e9 \"q\""})", {"caf\xc3\xa9 \"q\"", std::nullopt, std::nullopt}},
        LoadCase{"OtherKeysIgnored",
                 R"({"remote":"r","theme":{"a":[1,{"b":null}]},"api_key":"k","luld_ws_url":"l","n":3})",
                 {"r", "k", "l"}},
        LoadCase{
            "RepeatInsideAnIgnoredValue", R"({"other":{"a":1,"a":2},"remote":"r"})", {"r", std::nullopt, std::nullopt}},
        LoadCase{"WhiteSpaceAround", " \r\n\t{ \"remote\" : \"r\" }\n\n ", {"r", std::nullopt, std::nullopt}},
        LoadCase{"ArrayOfThree", R"(["r","k","l"])", {"r", "k", "l"}},
        LoadCase{"ArrayWithNulls", R"([null,"k",null])", {std::nullopt, "k", std::nullopt}},
        LoadCase{"ArrayOfTwo", R"(["r","k"])", kNone}, LoadCase{"ArrayOfFour", R"(["r","k","l","x"])", kNone},
        LoadCase{"ArrayWithANumber", R"(["r",1,"l"])", kNone},
        LoadCase{"NumberRemoteSpoilsValidKey", R"({"remote":5,"api_key":"k"})", kNone},
        LoadCase{"BooleanKey", R"({"remote":"r","api_key":true})", kNone},
        LoadCase{"ObjectValue", R"({"luld_ws_url":{},"remote":"r"})", kNone},
        LoadCase{"RepeatedKnownKey", R"({"remote":"a","remote":"b"})", kNone},
        LoadCase{"RepeatedOtherKey", R"({"x":1,"remote":"r","x":2})", kNone},
        LoadCase{"TrailingText", R"({"remote":"r"} x)", kNone}, LoadCase{"SecondValue", R"({"remote":"r"}{})", kNone},
        LoadCase{"InvalidUtf8InValue", "{\"remote\":\"r\xff\"}", kNone},
        LoadCase{"InvalidUtf8InIgnoredValue", "{\"remote\":\"r\",\"x\":\"\xc3\"}", kNone},
        LoadCase{"LoneSurrogateEscape", R"({"remote":"\ud800"})", kNone},
        LoadCase{"ByteOrderMark", "\xEF\xBB\xBF{\"remote\":\"r\"}", kNone},
        LoadCase{"Comment", "{\"remote\":\"r\" /* note */}", kNone}, LoadCase{"TopLevelString", R"("r")", kNone},
        LoadCase{"Empty", "", kNone}, LoadCase{"Truncated", R"({"remote":"r")", kNone},
        LoadCase{"NulAfterTheValue", std::string("{\"remote\":\"r\"}\n\0\xff", 17), kNone},
        LoadCase{"NulInsideAString", std::string("{\"remote\":\"r\0\"}", 15), kNone}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

}  // namespace
}  // namespace tessival::app
