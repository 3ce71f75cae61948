// Recording files: where they may be created, with what mode, and what is
// left when writing fails.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "tessival/app/session_recording.hpp"

namespace tessival::app {
namespace {

namespace fs = std::filesystem;

// Each test works under one root named after the process id, so test processes running at the same
// time do not share files.
class RecordingFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tessival-recording-files-" + std::to_string(::getpid()));
        // Clears what an earlier run with the same process id may have left after being killed
        // before TearDown.
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
};

TEST_F(RecordingFiles, OnlyAnOwnedRealDirectoryTakesAnOwnerOnlyFile) {
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path&)> prepare;  // returns the directory to save in
        const char* error;                                 // empty: saved
    };
    // The first two cases must save and the last two must be refused; the missing directory lacks
    // its parent `a` too, so both levels have to be made.
    const Case cases[] = {
        {"missing directory", [](const fs::path& root) { return root / "a" / "recordings"; }, ""},
        {"existing directory",
         [](const fs::path& root) {
             fs::create_directories(root / "recordings");
             return root / "recordings";
         },
         ""},
        {"symbolic link to a directory",
         [](const fs::path& root) {
             fs::create_directories(root / "elsewhere");
             fs::create_directory_symlink(root / "elsewhere", root / "recordings");
             return root / "recordings";
         },
         "Refusing to save in "},
        {"directory of another user",
         [](const fs::path& root) {
             fs::create_directories(root / "recordings");
             if (::geteuid() == 0 && ::chown((root / "recordings").c_str(), 12345, 12345) != 0) ADD_FAILURE();
             return root / "recordings";
         },
         "Refusing to save in "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from an empty root, since three of them prepare the same name
        // `recordings`.
        fs::remove_all(root_);
        fs::create_directories(root_);
        if (std::string_view(c.name) == "directory of another user" && ::geteuid() != 0) {
            continue;  // only root can give a directory away
        }
        const fs::path directory = c.prepare(root_);
        const auto saved = write_new_file(directory, "ABAT-1.jsonl", "{}\n");
        if (*c.error == '\0') {
            ASSERT_TRUE(saved) << saved.error();
            struct stat status {};
            ASSERT_EQ(::stat(saved->c_str(), &status), 0);
            // The mask 07777 takes in the set-id and sticky bits, so the mode must be exactly
            // 0600.
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            EXPECT_EQ(*saved, directory / "ABAT-1.jsonl");
        } else {
            ASSERT_FALSE(saved);
            // `rfind` with position 0 matches at the start alone: a prefix test that leaves the
            // rest of the message free.
            EXPECT_EQ(saved.error().rfind(c.error, 0), 0u) << saved.error();
            // `canonical` follows the link, so in the link case it is `elsewhere` that must have
            // stayed empty.
            EXPECT_TRUE(fs::is_empty(fs::canonical(directory)));
        }
    }
}

TEST_F(RecordingFiles, AWriteThatFailsLeavesNoFile) {
    // A file size limit makes the write fail part way (EFBIG, its signal ignored).
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    // Copying keeps the hard limit; only the soft one is lowered, so an ordinary user can raise it
    // again.
    struct rlimit small = previous;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // 100,000 bytes against a limit of 4096. The result is checked after limit and handler are
    // restored, because a failed ASSERT returns at once and would leave both in force for later
    // tests.
    const auto saved = write_new_file(root_ / "recordings", "ABAT-1.jsonl", std::string(100'000, 'x'));
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().rfind("Cannot write ", 0), 0u) << saved.error();
    EXPECT_TRUE(fs::is_empty(root_ / "recordings"));
}

}  // namespace
}  // namespace tessival::app
