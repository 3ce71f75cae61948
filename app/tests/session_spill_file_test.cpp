// The session's spill file: where it may be made, its mode and lock, what a
// failed write leaves, and which files the start-up sweep removes.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tessival/app/session_spill_file.hpp"

namespace tessival::app {
namespace {

namespace fs = std::filesystem;

std::vector<std::byte> frame_of(std::size_t size, unsigned char fill) {
    return std::vector<std::byte>(size, std::byte{fill});
}

unsigned mode_of(const fs::path& path) {
    struct stat status {};
    // `lstat` does not follow a symbolic link, so a link would show its own mode. A failed call
    // gives 0, which matches none of the modes expected below.
    if (::lstat(path.c_str(), &status) != 0) return 0;
    return status.st_mode & 0777u;
}

class SpillFiles : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("tessival-spill-files-" + std::to_string(::getpid()));
        fs::remove_all(root_);
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }

    // Directory iteration has no fixed order, so the bare names are sorted before they are
    // compared with a literal list.
    std::vector<fs::path> listing(const fs::path& directory) const {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    fs::path root_;
};

TEST_F(SpillFiles, AFileOfItsOwnerAloneThatGivesBackWhatWasWrittenUntilItsStreamEnds) {
    const fs::path directory = root_ / "cache" / "sessions";
    auto created = SessionSpillFile::create(directory, "BRK.B");
    ASSERT_TRUE(created) << created.error();
    // The first star unwraps the result, the second the pointer in it; `created` must outlive this
    // reference.
    auto& file = **created;
    EXPECT_EQ(mode_of(directory), 0700u);
    EXPECT_EQ(mode_of(file.path()), 0600u);
    EXPECT_EQ(file.path().extension(), ".spill");
    EXPECT_EQ(listing(directory), std::vector<fs::path>{file.path().filename()});  // no temporary left

    // Two different sizes and fill bytes, so a wrong offset or a mixed-up frame shows in the
    // comparison.
    const auto first = frame_of(5000, 0xab), second = frame_of(70'000, 0x5c);
    const auto at_first = file.append(first), at_second = file.append(second);
    ASSERT_TRUE(at_first && at_second);
    EXPECT_EQ(*at_first, 0u);
    // `append` returns the offset where the frame begins: the second follows the first 5000 bytes
    // directly.
    EXPECT_EQ(*at_second, 5000u);
    std::vector<std::byte> back(second.size());
    ASSERT_TRUE(file.read(*at_second, back));
    // Starting one byte late, the 70,000 bytes asked for run one past the end at 75,000; a short
    // read has to count as a failure.
    EXPECT_EQ(back, second);
    // Past the end: an error, not bytes that were never written.
    EXPECT_FALSE(file.read(*at_second + 1, back));

    // A frame given up reads back as nothing it held.
    file.release(*at_first, first.size());
    // The buffer starts as zeros while the frame was 0xab throughout. The read must still succeed
    // after the release, as the offsets of later frames do not move.
    std::vector<std::byte> released(first.size());
    ASSERT_TRUE(file.read(*at_first, released));
    EXPECT_NE(released, first);

    // The stream ended: the name goes, the frames stay readable.
    file.end();
    EXPECT_TRUE(listing(directory).empty());
    // The offset from before `end()` still works although the directory no longer lists the file,
    // so reading cannot depend on reopening it by name.
    ASSERT_TRUE(file.read(*at_second, back));
    EXPECT_EQ(back, second);
}

TEST_F(SpillFiles, ALinkInPlaceOfTheDirectoryIsRefused) {
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "sessions");
    const auto created = SessionSpillFile::create(root_ / "sessions", "ABAT");
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().rfind("Refusing to keep the session in ", 0), 0u) << created.error();
    // The refusal comes before anything is created through the link.
    EXPECT_TRUE(fs::is_empty(root_ / "elsewhere"));
}

TEST_F(SpillFiles, AFailedWriteIsCutOffSoTheNextFrameLandsWhereItShould) {
    auto created = SessionSpillFile::create(root_ / "sessions", "ABAT");
    ASSERT_TRUE(created) << created.error();
    auto& file = **created;
    // With the limit at 8192, `first` fits at 3000 bytes and `too_big` would end at 23,000, so at
    // most 5192 of its bytes can reach the file.
    const auto first = frame_of(3000, 0x11), too_big = frame_of(20'000, 0x22), after = frame_of(500, 0x33);
    ASSERT_TRUE(file.append(first));

    // A file size limit makes the write fail part way (EFBIG, its signal ignored).
    struct rlimit previous {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = previous;
    small.rlim_cur = 8192;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is kept and checked once the limit is back, since a failed ASSERT would
    // otherwise leave the whole process limited.
    const auto failed = file.append(too_big);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, old_handler);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().rfind("Cannot write ", 0), 0u) << failed.error();

    const auto at_after = file.append(after);
    ASSERT_TRUE(at_after);
    // 3000, the end of the last good frame. Had the partial frame stayed, this one would start
    // further on.
    EXPECT_EQ(*at_after, first.size());
    // 3000 + 500 = 3500 bytes: no remains of the failed frame lie between the two or behind them.
    EXPECT_EQ(fs::file_size(file.path()), first.size() + after.size());
}

TEST_F(SpillFiles, TheStartUpSweepRemovesOnlyFilesWhoseWriterIsGone) {
    const fs::path directory = root_ / "sessions";
    // `live` stays in scope through the sweep, so its file still has a writer.
    auto live = SessionSpillFile::create(directory, "LIVE");
    ASSERT_TRUE(live) << live.error();
    ASSERT_TRUE((*live)->append(frame_of(1000, 1)));
    {
        // Made by a plain stream that is closed at the end of this block: a spill by name that
        // nobody holds.
        std::ofstream stale(directory / "DEAD-1-1.spill", std::ios::binary);
        stale << std::string(10'000, 's');
    }
    std::ofstream(root_ / "target.spill") << "not ours to remove";
    // The link has the right extension but points outside the directory. The sweep must neither
    // remove it nor follow it to its target.
    fs::create_symlink(root_ / "target.spill", directory / "LINK-1-1.spill");
    std::ofstream(directory / "notes.txt") << "not a spill";

    const auto swept = remove_stale_spills(directory);
    ASSERT_TRUE(swept) << swept.error();
    // One of the four entries qualifies: the live file, the link and the text file are passed
    // over.
    EXPECT_EQ(swept->files, 1u);
    EXPECT_GE(swept->bytes, 10'000u);
    // Sorted by byte value: LINK comes before LIVE because N precedes V, and capitals come before
    // the small n of notes.txt.
    EXPECT_EQ(listing(directory), (std::vector<fs::path>{"LINK-1-1.spill", (*live)->path().filename(), "notes.txt"}));
    EXPECT_TRUE(fs::exists(root_ / "target.spill"));

    // A missing directory holds nothing stale.
    const auto none = remove_stale_spills(root_ / "missing");
    // Absence is a success with a count of zero, so a first start without the directory is no
    // error.
    ASSERT_TRUE(none);
    EXPECT_EQ(none->files, 0u);
}

TEST_F(SpillFiles, TheDirectoryIsUnderTheCacheHome) {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    // The text is copied because a later `setenv` or `unsetenv` may invalidate what `getenv`
    // returned; afterwards the old pointers serve only to tell set from unset.
    const std::string saved_xdg = xdg ? xdg : "";
    const char* home = std::getenv("HOME");
    const std::string saved_home = home ? home : "";
    ::setenv("HOME", "/home/trader", 1);
    ::setenv("XDG_CACHE_HOME", "/var/cache/trader", 1);
    // An absolute XDG_CACHE_HOME wins over HOME and takes no `.cache` component.
    EXPECT_EQ(sessions_directory(), fs::path("/var/cache/trader/vellmarch/tessival/sessions"));
    ::setenv("XDG_CACHE_HOME", "relative", 1);
    // A relative value counts as unset, so the path falls back to `.cache` under HOME.
    EXPECT_EQ(sessions_directory(), fs::path("/home/trader/.cache/vellmarch/tessival/sessions"));
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(sessions_directory(), fs::path("/home/trader/.cache/vellmarch/tessival/sessions"));
    ::unsetenv("HOME");
    // With neither variable there is no directory at all, rather than one relative to the working
    // directory.
    EXPECT_EQ(sessions_directory(), std::nullopt);
    // Both variables are unset by now, so one that was unset at the start needs no step here.
    if (xdg) ::setenv("XDG_CACHE_HOME", saved_xdg.c_str(), 1);
    if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
}  // namespace tessival::app
