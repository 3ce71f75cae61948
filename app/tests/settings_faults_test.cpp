// The settings file under faults: a directory the process may not write,
// a save killed at any moment, and the file replaced while a reader holds it.
// Each leaves the previous file or the new one, whole, never a broken one.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tessival/app/settings.hpp"

namespace tessival::app {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned permission_bits(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777U;
}

std::vector<std::string> names_in(const fs::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
    return names;
}

// HOME is a fresh directory for each test and is put back afterwards.
class SettingsFaults : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* home = std::getenv("HOME")) old_home_ = home;
        std::string pattern = (fs::temp_directory_path() / "tessival-settings-faults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        home_ = pattern;
        ::setenv("HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (old_home_) {
            ::setenv("HOME", old_home_->c_str(), 1);
        } else {
            ::unsetenv("HOME");
        }
        std::error_code ignored;
        fs::permissions(directory(), fs::perms::owner_all, ignored);
        fs::remove_all(home_, ignored);
    }

    [[nodiscard]] fs::path directory() const { return home_ / ".config" / "vellmarch"; }
    [[nodiscard]] fs::path file() const { return directory() / "tessival-gui.json"; }

    fs::path home_;

private:
    std::optional<std::string> old_home_;
};

// Runs `body` in a child process and returns what it wrote to `out`.
template <class Body>
std::string in_child(Body body) {
    std::array<int, 2> pipe_ends{};
    EXPECT_EQ(::pipe(pipe_ends.data()), 0);
    const ::pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe_ends[0]);
        const std::string text = body();
        const auto written = ::write(pipe_ends[1], text.data(), text.size());
        ::_exit(written == static_cast<::ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string text;
    std::array<char, 256> chunk{};
    for (;;) {
        const ::ssize_t count = ::read(pipe_ends[0], chunk.data(), chunk.size());
        if (count <= 0) break;
        text.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return text;
}

TEST_F(SettingsFaults, ADirectoryThatMayNotBeWrittenReportsTheSystemErrorAndKeepsTheOldFile) {
    ASSERT_TRUE(save_settings("ws://127.0.0.1:1/old", "old-key", "ws://127.0.0.1:1/luld"));
    const std::string old_text = read_file(file());
    // Readable and searchable by all, writable by nobody but root. The save
    // runs as an ordinary user (root may write anywhere), so the directory
    // really is closed to it.
    fs::permissions(home_, fs::perms(0755));
    fs::permissions(home_ / ".config", fs::perms(0755));
    fs::permissions(directory(), fs::perms(0555));

    const std::string outcome = in_child([] {
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("cannot drop root");
        const auto saved = save_settings("ws://127.0.0.1:1/new", "new-key", "ws://127.0.0.1:1/luld");
        return saved ? std::string("saved") : saved.error();
    });

    EXPECT_EQ(outcome, "Permission denied (os error 13)");
    EXPECT_EQ(read_file(file()), old_text);
    EXPECT_EQ(names_in(directory()), std::vector<std::string>{"tessival-gui.json"});
    EXPECT_EQ(load_settings(), (SavedSettings{"ws://127.0.0.1:1/old", "old-key", "ws://127.0.0.1:1/luld"}));
}

// Reads up to `wanted` bytes from `descriptor`, waiting for them; returns how
// many arrived before the other end closed.
int read_reports(int descriptor, int wanted) {
    int count = 0;
    char report = 0;
    while (count < wanted && ::read(descriptor, &report, 1) == 1) ++count;
    return count;
}

// A child saves two settings in turn without pause and reports each save it
// completes through a pipe; it is killed many times over, each time after a
// chosen number of completed saves and at a random moment within the next.
// After each kill the file is exactly the one the completed saves left, or
// the one the interrupted save was writing. The kill points are set by the
// child's own reports, not by the clock, so a slow or busy machine only moves
// the moment within a save.
TEST_F(SettingsFaults, ASaveKilledAtAnyMomentLeavesTheOldOrTheNewFileWhole) {
    constexpr std::uint32_t kSeed = 6'020'611;
    constexpr int kKills = 120;
    SCOPED_TRACE("seed " + std::to_string(kSeed));
    const SavedSettings first{"ws://127.0.0.1:1/first", "first-key", "ws://127.0.0.1:1/luld-first"};
    const SavedSettings second{"wss://127.0.0.1:2/second-" + std::string(2000, 's'), std::nullopt,
                               "ws://127.0.0.1:2/l"};
    const std::string first_text = settings_text(*first.remote, first.api_key, *first.luld_ws_url);
    const std::string second_text = settings_text(*second.remote, second.api_key, *second.luld_ws_url);
    ASSERT_TRUE(save_settings(*first.remote, first.api_key, *first.luld_ws_url));

    // How long one save takes in this build bounds the pause within a save.
    const auto save_started = std::chrono::steady_clock::now();
    ASSERT_TRUE(save_settings(*first.remote, first.api_key, *first.luld_ws_url));
    const auto one_save =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - save_started);
    const int longest_pause = static_cast<int>(std::max<std::int64_t>(1, one_save.count()));

    std::mt19937 random(kSeed);
    int seen_first = 0;
    int seen_second = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        // Every save of the child changes the file: the k-th completed save
        // leaves the text it started from when k is even, the other when odd.
        const std::string& start_text = read_file(file()) == first_text ? first_text : second_text;
        const std::string& other_text = &start_text == &first_text ? second_text : first_text;
        const auto text_after = [&](int saves) -> const std::string& {
            return saves % 2 == 0 ? start_text : other_text;
        };

        std::array<int, 2> reports{};
        ASSERT_EQ(::pipe(reports.data()), 0);
        const ::pid_t child = ::fork();
        if (child == 0) {
            ::close(reports[0]);
            const bool holds_first = &start_text == &first_text;
            for (int n = 0;; ++n) {
                const SavedSettings& next = (n % 2 == 0) == holds_first ? second : first;
                (void)save_settings(*next.remote, next.api_key, *next.luld_ws_url);
                if (::write(reports[1], "s", 1) != 1) ::_exit(1);
            }
        }
        ASSERT_GT(child, 0);
        ::close(reports[1]);
        // Alternate the parity of the completed saves, so both texts are left.
        const int wait_for = kill % 4;
        ASSERT_EQ(read_reports(reports[0], wait_for), wait_for) << "the child stopped saving";
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, longest_pause)(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        const int completed = wait_for + read_reports(reports[0], std::numeric_limits<int>::max());
        ::close(reports[0]);

        const std::string text = read_file(file());
        ASSERT_TRUE(text == text_after(completed) || text == text_after(completed + 1))
            << "after kill " << kill << " and " << completed << " completed saves: " << text.size() << " bytes";
        (text == first_text ? seen_first : seen_second) += 1;
        EXPECT_EQ(permission_bits(file()), 0600U);
        const SavedSettings loaded = load_settings();
        EXPECT_TRUE(loaded == first || loaded == second);
    }
    // The kills left both texts.
    EXPECT_GT(seen_first, 0);
    EXPECT_GT(seen_second, 0);
    // A killed save may leave its private temporary file behind, never anything readable by others.
    for (const std::string& name : names_in(directory())) {
        if (name == "tessival-gui.json") continue;
        EXPECT_EQ(name.rfind(".tessival-gui.json.", 0), 0u) << name;
        EXPECT_EQ(permission_bits(directory() / name) & 077U, 0U) << name;
    }
}

TEST_F(SettingsFaults, TheFileIsReplacedNotRewrittenInPlace) {
    ASSERT_TRUE(save_settings("ws://127.0.0.1:1/old", "old-key", "l"));
    const std::string old_text = read_file(file());
    struct stat before {};
    ASSERT_EQ(::stat(file().c_str(), &before), 0);
    const int reader = ::open(file().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    ASSERT_TRUE(save_settings("ws://127.0.0.1:1/new", std::nullopt, "l"));

    // A reader that opened the old file still reads it whole; the name now
    // leads to a new file, private from its first byte.
    std::string held(old_text.size() + 16, '\0');
    const ::ssize_t count = ::pread(reader, held.data(), held.size(), 0);
    ::close(reader);
    ASSERT_GE(count, 0);
    held.resize(static_cast<std::size_t>(count));
    EXPECT_EQ(held, old_text);
    struct stat after {};
    ASSERT_EQ(::stat(file().c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777U, 0600U);
    EXPECT_EQ(load_settings(), (SavedSettings{"ws://127.0.0.1:1/new", std::nullopt, "l"}));
}

}  // namespace
}  // namespace tessival::app
