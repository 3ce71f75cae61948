#include "user_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <utility>

#include <simdjson.h>

#include "local_time.hpp"

namespace tessival::app {

std::filesystem::path unreadable_aside_name(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now) {
    const std::string base = file.string() + ".unreadable-" + local_time_text(now, "%Y%m%d-%H%M%S");
    std::filesystem::path candidate = base;
    std::error_code ignored;
    for (int n = 2; std::filesystem::exists(candidate, ignored); ++n) candidate = base + "-" + std::to_string(n);
    return candidate;
}

// "<description> (os error <number>)", as the user sees a failed save.
core::Unexpected os_error(const std::error_code& error) {
    return core::unexpected(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

core::Unexpected os_error(int error_number) { return os_error(std::error_code(error_number, std::generic_category())); }

// Plain system calls: file streams throw on some read errors.
std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return std::nullopt;
    std::string content;
    std::array<char, 4096> chunk{};
    for (;;) {
        const ::ssize_t count = ::read(descriptor, chunk.data(), chunk.size());
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) {
            ::close(descriptor);
            if (count < 0) return std::nullopt;
            return content;
        }
        content.append(chunk.data(), static_cast<std::size_t>(count));
    }
}

namespace {

constexpr ::mode_t kFileMode = 0600;

// Removes the temporary file unless it was put in place.
class TemporaryFile {
public:
    TemporaryFile(std::string path, int descriptor) : path_(std::move(path)), descriptor_(descriptor) {}
    ~TemporaryFile() {
        if (descriptor_ >= 0) ::close(descriptor_);
        if (!renamed_) ::unlink(path_.c_str());
    }
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    [[nodiscard]] int descriptor() const noexcept { return descriptor_; }
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

    // Closes the descriptor; false (errno set) when the data may not have
    // reached the file.
    bool close() {
        const int descriptor = std::exchange(descriptor_, -1);
        return ::close(descriptor) == 0;
    }

    void mark_renamed() noexcept { renamed_ = true; }

private:
    std::string path_;
    int descriptor_;
    bool renamed_ = false;
};

core::Status write_all(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ::ssize_t written = ::write(descriptor, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return core::ok();
}

// Flushes a directory's entries, making a rename inside it durable. Best
// effort: the file is in place whether or not this succeeds.
void sync_directory(const std::filesystem::path& directory) {
    const auto name = directory.empty() ? std::filesystem::path(".") : directory;
    const int descriptor = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0) return;
    ::fsync(descriptor);
    ::close(descriptor);
}

// Replaces `file` with `text` in one step: a reader sees the old content or
// the new, never a part, and a failure leaves the old file untouched.
core::Status replace_file(const std::filesystem::path& file, std::string_view text) {
    const auto directory = file.parent_path();
    // Create a private temporary file with a fresh name beside the target.
    std::string temporary_name = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
    const int descriptor = ::mkostemp(temporary_name.data(), O_CLOEXEC);
    if (descriptor < 0) return os_error(errno);
    TemporaryFile temporary(std::move(temporary_name), descriptor);
    // Owner read and write only, whatever the file-creation mask; a failure
    // here is not worth failing the save for.
    ::fchmod(temporary.descriptor(), kFileMode);
    // Write the whole text and push it to the disk.
    if (auto written = write_all(temporary.descriptor(), text); !written) return written;
    if (::fsync(temporary.descriptor()) != 0) return os_error(errno);
    if (!temporary.close()) return os_error(errno);
    // Put it in place of the old file.
    if (::rename(temporary.path().c_str(), file.c_str()) != 0) return os_error(errno);
    temporary.mark_renamed();
    // Make the rename survive a crash.
    sync_directory(directory);
    return core::ok();
}

}  // namespace

std::optional<std::filesystem::path> config_directory() {
    const char* home = std::getenv("HOME");
    if (home == nullptr) return std::nullopt;
    const std::string_view home_text(home);
    if (!simdjson::validate_utf8(home_text.data(), home_text.size())) return std::nullopt;
    return std::filesystem::path(home_text) / ".config" / "vellmarch";
}

core::Status write_user_file(const std::filesystem::path& file, std::string_view text) {
    // Create the directory and every missing one above it.
    if (const auto directory = file.parent_path(); !directory.empty()) {
        std::error_code error;
        std::filesystem::create_directories(directory, error);
        if (error) return os_error(error);
    }
    // Through a symbolic link, replace the file it points to and keep the link.
    std::error_code link_error;
    const bool is_link = std::filesystem::is_symlink(file, link_error);
    const auto target = is_link ? std::filesystem::weakly_canonical(file, link_error) : file;
    if (is_link && link_error) return os_error(link_error);
    return replace_file(target, text);
}

}  // namespace tessival::app
