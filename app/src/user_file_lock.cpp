/*
 * Implements the lock on files shared between windows, and the read, merge and write done under
 * it. A UserFileLock owns one open descriptor of the lock file, and the flock lasts as long as
 * that descriptor does. Both ways of taking it open the lock file first and differ only in whether
 * they wait.
 */
#include "user_file_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "user_file.hpp"

namespace tessival::app {
namespace {

// The lock file, open; created 0600 with missing directories.
core::Expected<int> open_lock_file(const std::filesystem::path& file) {
    if (const auto directory = file.parent_path(); !directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) return os_error(error);
    }
    const auto path = UserFileLock::lock_path(file);
    // An existing lock file is opened as it is, so all windows meet on the same inode. O_CLOEXEC
    // matters because a descriptor inherited by another program would keep the lock held after
    // this one is closed.
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (descriptor < 0) return os_error(errno);
    return descriptor;
}

int flock_operation(FileLockMode mode) { return mode == FileLockMode::Shared ? LOCK_SH : LOCK_EX; }

}  // namespace

std::filesystem::path UserFileLock::lock_path(const std::filesystem::path& file) {
    return std::filesystem::path(file.string() + ".lock");
}

core::Expected<UserFileLock> UserFileLock::take(const std::filesystem::path& file, FileLockMode mode) {
    const auto descriptor = open_lock_file(file);
    if (!descriptor) return core::unexpected(descriptor.error());
    // Owns the descriptor from here on, so the error returns below close it.
    UserFileLock lock(*descriptor);
    // A signal can interrupt the wait; that is no failure, so the call is repeated.
    while (::flock(*descriptor, flock_operation(mode)) != 0) {
        if (errno != EINTR) return os_error(errno);
    }
    return lock;
}

core::Expected<std::optional<UserFileLock>> UserFileLock::try_take(const std::filesystem::path& file,
                                                                   FileLockMode mode) {
    const auto descriptor = open_lock_file(file);
    if (!descriptor) return core::unexpected(descriptor.error());
    UserFileLock lock(*descriptor);
    while (::flock(*descriptor, flock_operation(mode) | LOCK_NB) != 0) {
        // Held by another: an empty optional, not an error, so callers must test both levels of
        // the result.
        if (errno == EWOULDBLOCK) return std::optional<UserFileLock>();
        if (errno != EINTR) return os_error(errno);
    }
    return std::optional<UserFileLock>(std::move(lock));
}

// The source is left with -1, so its destructor closes nothing and the lock survives the move.
UserFileLock::UserFileLock(UserFileLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

UserFileLock& UserFileLock::operator=(UserFileLock&& other) noexcept {
    // Without this test, assigning a lock to itself would close its descriptor and then keep the
    // closed number.
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

// Closing the lock file's only descriptor lets the lock go.
UserFileLock::~UserFileLock() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

// The merge must not take this file's lock itself: it would open a second descriptor and wait for
// ever on the one held here.
core::Status merge_user_file(const std::filesystem::path& file, const UserFileMerge& merge) {
    // Hold the lock from the read to the rename.
    auto lock = UserFileLock::take(file, FileLockMode::Exclusive);
    if (!lock) return core::unexpected(lock.error());
    // The file as it stands, merged with the change.
    auto text = merge();
    if (!text) return core::unexpected(text.error());
    // The merge succeeded but has nothing to write, so the file is not touched.
    if (!*text) return core::ok();
    // In its place in one step, before the lock goes.
    return write_user_file(file, **text);
}

}  // namespace tessival::app
