/*
 * Keeps byte frames of a session in a file on disk: append returns the offset that read and
 * release later take. An exclusive flock marks the file as in use; create takes it and the object
 * holds it until its descriptor closes, so remove_stale_spills can tell abandoned files by being
 * able to lock them. Calling end removes only the file's name, and the open descriptor still
 * serves append and read until the destructor closes it.
 */
#include "tessival/app/session_spill_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "tessival/app/session_recording.hpp"

namespace tessival::app {

namespace {

constexpr std::string_view kSpillExtension = ".spill";

core::Unexpected os_error(std::string_view what, int error) {
    return core::unexpected(std::string(what) + ": " + std::generic_category().message(error));
}

// Letters, digits, '.', '-' and '_' of the symbol; the rest as '_'.
std::string plain_symbol(std::string_view symbol) {
    std::string name;
    for (const char c : symbol) {
        const bool plain =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        name += plain ? c : '_';
    }
    return name.empty() ? "_" : name;
}

// A name no other stream of any window takes: the process and a count.
std::string unique_stem(std::string_view symbol) {
    // Shared by all threads of the process and raised before use: process 4021 gives "X-4021-1",
    // then "X-4021-2" for symbol "X".
    static std::atomic<std::uint64_t> streams{0};
    return plain_symbol(symbol) + "-" + std::to_string(::getpid()) + "-" + std::to_string(++streams);
}

bool ends_with_spill(std::string_view name) {
    // The name must be longer than the extension, so a file called just ".spill" is passed over.
    return name.size() > kSpillExtension.size() && name.ends_with(kSpillExtension);
}

}  // namespace

std::optional<std::filesystem::path> sessions_directory() {
    std::filesystem::path cache;
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        cache = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        cache = std::filesystem::path(home) / ".cache";
    }
    return cache / "vellmarch" / "tessival" / "sessions";
}

// Both descriptors pass to the returned object; each failing path closes what was opened so far.
core::Expected<std::shared_ptr<SessionSpillFile>> SessionSpillFile::create(const std::filesystem::path& directory,
                                                                           std::string_view symbol) {
    auto directory_fd = open_private_directory(directory, "keep the session in");
    if (!directory_fd) return core::unexpected(directory_fd.error());
    const std::string stem = unique_stem(symbol);
    // Ends in ".new", so the sweep ignores the file while it is not yet locked.
    const std::string temporary = "." + stem + ".new";
    const std::string name = stem + std::string(kSpillExtension);
    // For failures once the temporary file exists. Callers save errno and close the file's
    // descriptor first; this removes the temporary name and closes the directory.
    const auto fail = [&](std::string_view what, int error) {
        ::unlinkat(*directory_fd, temporary.c_str(), 0);
        ::close(*directory_fd);
        return os_error(std::string(what) + " " + (directory / name).string(), error);
    };
    const int fd = ::openat(*directory_fd, temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        ::close(*directory_fd);
        return os_error("Cannot create " + (directory / name).string(), error);
    }
    // Locked before it has the name the stale-file sweep looks for.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::renameat(*directory_fd, temporary.c_str(), *directory_fd, name.c_str()) != 0) {
        // Reached when either step fails; a failed lock skips the rename, so an unlocked file
        // never gets the final name.
        const int error = errno;
        ::close(fd);
        return fail("Cannot create", error);
    }
    return std::shared_ptr<SessionSpillFile>(new SessionSpillFile(*directory_fd, fd, directory / name));
}

SessionSpillFile::~SessionSpillFile() {
    // Runs while directory_fd_ is still open, because the unlink needs it.
    end();
    ::close(fd_);
    ::close(directory_fd_);
}

void SessionSpillFile::end() noexcept {
    // Makes a second call harmless, such as the destructor's after an explicit end.
    if (!named_) return;
    named_ = false;
    ::unlinkat(directory_fd_, path_.filename().c_str(), 0);
}

// end_ moves only after the whole frame is in. With end_ at 100, a 50-byte frame returns 100 and
// leaves end_ at 150, while a failed one leaves it at 100.
core::Expected<std::uint64_t> SessionSpillFile::append(std::span<const std::byte> frame) {
    std::size_t written = 0;
    while (written < frame.size()) {
        const ssize_t n =
            ::pwrite(fd_, frame.data() + written, frame.size() - written, static_cast<off_t>(end_ + written));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes sets no errno, so it is reported as a full disk instead of
            // being tried forever.
            const int error = n < 0 ? errno : ENOSPC;
            // The part written goes again: the next frame starts where this one did.
            if (::ftruncate(fd_, static_cast<off_t>(end_)) != 0) {
                // Left as it is: the next frame overwrites it.
            }
            return os_error("Cannot write " + path_.string(), error);
        }
        written += static_cast<std::size_t>(n);
    }
    const std::uint64_t offset = end_;
    end_ += frame.size();
    return offset;
}

// Fills all of `into` or returns an error. pread takes its own offset and leaves the file position
// alone.
core::Status SessionSpillFile::read(std::uint64_t offset, std::span<std::byte> into) const {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::pread(fd_, into.data() + done, into.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("Cannot read " + path_.string(), errno);
        // Zero means the end of the file was reached with bytes still wanted; without this exit
        // the loop would never finish.
        if (n == 0) return core::unexpected("Cannot read " + path_.string() + ": it is shorter than was written");
        done += static_cast<std::size_t>(n);
    }
    return core::ok();
}

// KEEP_SIZE leaves the file's length unchanged, so offsets of other frames stay valid. A range
// that was punched out reads back as zeros.
void SessionSpillFile::release(std::uint64_t offset, std::uint64_t size) {
    // Freed where the file system can; elsewhere the bytes stay until the file goes.
    ::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(size));
}

core::Expected<StaleSpills> remove_stale_spills(const std::filesystem::path& directory) {
    StaleSpills removed;
    const int directory_fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // No directory means there is nothing to sweep, so the counts stay at zero.
    if (directory_fd < 0 && errno == ENOENT) return removed;
    if (directory_fd < 0) return os_error("Cannot open " + directory.string(), errno);
    // On success the listing owns directory_fd and closedir closes it; only the failing branch
    // closes it directly.
    DIR* listing = ::fdopendir(directory_fd);
    if (listing == nullptr) {
        const int error = errno;
        ::close(directory_fd);
        return os_error("Cannot list " + directory.string(), error);
    }
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        if (!ends_with_spill(name)) continue;
        // O_NONBLOCK keeps the open from waiting on a named pipe, and O_NOFOLLOW turns links away.
        // A file that cannot be opened is skipped without failing the sweep.
        const int fd = ::openat(directory_fd, entry->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat status {};
        // Only a regular file of this user whose writer is gone.
        if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(directory_fd, entry->d_name, 0) == 0) {
            ++removed.files;
            // st_blocks counts 512-byte units actually allocated, so punched holes are left out:
            // 16 blocks add 8192 bytes, whatever the file's length.
            removed.bytes += static_cast<std::uint64_t>(status.st_blocks) * 512;
        }
        ::close(fd);
    }
    ::closedir(listing);
    return removed;
}

}  // namespace tessival::app
