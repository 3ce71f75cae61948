// The lock every window takes on a user file that several windows share
// (the alert rules): an flock on "<file>.lock" beside it, created private to
// its owner, never on the file itself, which is replaced by rename and so is
// a new inode after each save.
//
// A change goes through merge_user_file: under the exclusive lock the file
// is read as it stands, the caller's merge turns it into the new text, the
// new text replaces the file in one step, and only then is the lock let go.
// So two windows changing the file at the same instant each apply their
// change to what the other wrote, and neither loses anything. A reader takes
// the shared lock and never sees a file between two writers.
//
// Costs: one open and one flock per step. Taking a lock waits (blocking its
// thread) while another window holds it, which it does for a read and a
// write of a few kilobytes; hold no asynchronous lock that others need
// meanwhile. flock locks belong to the open file, so two back ends in one
// process exclude each other as two processes do.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::app {

enum class FileLockMode { Shared, Exclusive };

class UserFileLock {
public:
    // Waits until the lock of `file` is held; creates the lock file and
    // missing directories.
    [[nodiscard]] static core::Expected<UserFileLock> take(const std::filesystem::path& file, FileLockMode mode);
    // The lock when it is free now; none while another holds it.
    [[nodiscard]] static core::Expected<std::optional<UserFileLock>> try_take(const std::filesystem::path& file,
                                                                              FileLockMode mode);

    UserFileLock(UserFileLock&& other) noexcept;
    UserFileLock& operator=(UserFileLock&& other) noexcept;
    UserFileLock(const UserFileLock&) = delete;
    UserFileLock& operator=(const UserFileLock&) = delete;
    ~UserFileLock();

    // "<file>.lock".
    [[nodiscard]] static std::filesystem::path lock_path(const std::filesystem::path& file);

private:
    explicit UserFileLock(int descriptor) noexcept : descriptor_(descriptor) {}
    int descriptor_ = -1;
};

// What a merge asks to write: the new text, or none to leave the file as it is.
using UserFileMerge = std::function<core::Expected<std::optional<std::string>>()>;

// Under the exclusive lock of `file`: runs `merge` (which reads the file as
// it stands now) and puts the text it returns in place of the file. An error
// of the merge or of the write is returned; the lock goes in every case.
[[nodiscard]] core::Status merge_user_file(const std::filesystem::path& file, const UserFileMerge& merge);

}  // namespace tessival::app
