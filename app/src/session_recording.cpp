/*
 * Turns kept session records into recording text and puts that text into a new file created with
 * mode 0600. RecordingLines builds the text: add_opening comes first, because it sets the start
 * that later line times are counted from, and add_records can then run once per piece.
 * RecordingFile holds a directory and a file descriptor from create until finish, and an object
 * destroyed before finish deletes its partial file. recording_text and write_new_file do the same
 * work in one call when everything is already in memory.
 */
#include "tessival/app/session_recording.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <cstdlib>
#include <system_error>

#include "local_time.hpp"
#include "tessival/protocol/messages.hpp"
#include "tessival/protocol/recording.hpp"

namespace tessival::app {

namespace {

// Cuts at the last dot, so "a.b.jsonl" gives "a.b"; a name without a dot is all stem.
std::string_view file_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? name : name.substr(0, dot);
}

core::Unexpected os_error(std::string_view what, int error) {
    return core::unexpected(std::string(what) + ": " + std::generic_category().message(error));
}

}  // namespace

// On success the caller owns the returned descriptor and must close it. Type and owner are read
// from that descriptor, not from the path, so they describe the same directory that later openat
// calls use. `purpose` completes the sentence "Refusing to ...", as in "save in".
core::Expected<int> open_private_directory(const std::filesystem::path& directory, std::string_view purpose) {
    const std::string refusing = "Refusing to " + std::string(purpose) + " " + directory.string();
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error) return core::unexpected("Cannot create " + directory.string() + ": " + error.message());
    // O_NOFOLLOW concerns only the last part of the path; links among the parent directories are
    // still followed.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && (errno == ELOOP || errno == ENOTDIR)) {
        return core::unexpected(refusing + ": it is not a directory but a link or a file");
    }
    if (fd < 0) return os_error("Cannot open " + directory.string(), errno);
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        // Saved first, because close may overwrite errno.
        const int stat_error = errno;
        ::close(fd);
        return os_error("Cannot open " + directory.string(), stat_error);
    }
    if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        ::close(fd);
        return core::unexpected(refusing + ": it belongs to another user");
    }
    ::fchmod(fd, 0700);
    return fd;
}

// Times are whole milliseconds since from_, rounded down: a record 2.7 ms after the start is
// written as 2. Each line added here counts as a frame, which the header line, added without this
// method, does not.
void RecordingLines::add_line(std::string& text, core::SessionTime at, std::string message) {
    text += protocol::recording_line({(at - from_) / core::kNanosPerMilli, std::move(message)});
    text += '\n';
    ++frames_;
}

void RecordingLines::add_opening(const core::HistoryExcerpt& opening, std::string& text) {
    from_ = opening.from;
    text += protocol::recording_header_line();
    text += '\n';
    // Contract and book are stamped with from_ itself, so both stand at time 0.
    if (opening.contract) add_line(text, from_, protocol::contract_info_message(symbol_, *opening.contract));
    if (!opening.book_rows.empty()) {
        std::vector<core::DepthUpdate> bids, asks;
        for (const auto& row : opening.book_rows) (row.side == core::DepthSide::Bid ? bids : asks).push_back(row);
        add_line(text, from_, protocol::snapshot_message(symbol_, bids, asks));
    }
}

void RecordingLines::add_records(std::span<const core::KeptRecord> records, std::string& text) {
    for (const auto& record : records) {
        // Records keep the order they are given in; nothing is sorted here.
        switch (record.kind) {
            case core::KeptRecord::Kind::Depth:
                add_line(text, record.at, protocol::depth_message(record.depth));
                break;
            case core::KeptRecord::Kind::Trade:
                add_line(text, record.at, protocol::trade_message(record.trade));
                break;
            case core::KeptRecord::Kind::Volume:
                add_line(text, record.at, protocol::rt_volume_message(record.volume));
                break;
        }
    }
}

RecordingText recording_text(const core::HistoryExcerpt& excerpt, std::string_view symbol) {
    RecordingLines lines{std::string(symbol)};
    RecordingText out;
    lines.add_opening(excerpt, out.text);
    lines.add_records(excerpt.records, out.text);
    // An excerpt with a contract, a filled book and three trades gives 5 frames, with the header
    // on top.
    out.frames = lines.frames();
    return out;
}

std::optional<std::filesystem::path> recordings_directory() {
    std::filesystem::path data;
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // An unset, empty or relative XDG_DATA_HOME falls through to HOME.
    if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) {
        data = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home == '\0') return std::nullopt;
        data = std::filesystem::path(home) / ".local" / "share";
    }
    return data / "vellmarch" / "tessival" / "recordings";
}

std::string recording_file_name(std::string_view symbol, std::chrono::system_clock::time_point when) {
    std::string name;
    for (const char c : symbol) {
        // Judged byte by byte, so "A/B" becomes "A_B" and a two-byte UTF-8 character becomes two
        // underscores.
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '-' || c == '_';
        name += plain ? c : '_';
    }
    // A leading dot would make the file hidden, and an empty symbol would leave a name starting
    // with "-".
    if (name.empty() || name.front() == '.') name.insert(name.begin(), '_');
    return name + local_time_text(when, "-%Y%m%d-%H%M%S.jsonl");
}

core::Expected<RecordingFile> RecordingFile::create(const std::filesystem::path& directory, const std::string& name) {
    auto directory_fd = open_private_directory(directory, "save in");
    if (!directory_fd) return core::unexpected(directory_fd.error());

    // A new file, never one that is there already.
    constexpr int kMaxTries = 100;
    const std::string stem(file_stem(name));
    const std::string extension = name.substr(stem.size());
    // The first try takes the name as it is; later ones give "x-2.jsonl", "x-3.jsonl" and so on up
    // to "x-100.jsonl".
    for (int attempt = 1; attempt <= kMaxTries; ++attempt) {
        std::string file_name = name;
        if (attempt > 1) file_name.assign(stem).append("-").append(std::to_string(attempt)).append(extension);
        const int fd =
            ::openat(*directory_fd, file_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        // O_EXCL makes the existence check and the creation one step, so two saves at once cannot
        // share a file. Only a taken name leads to another try.
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0) {
            const int create_error = errno;
            ::close(*directory_fd);
            return os_error("Cannot create " + (directory / file_name).string(), create_error);
        }
        return RecordingFile(*directory_fd, fd, directory / file_name);
    }
    ::close(*directory_fd);
    return core::unexpected("Cannot create a new file for " + name + " in " + directory.string());
}

// The source is left with -1 in both descriptors, so its destructor neither closes them nor
// deletes the file.
RecordingFile::RecordingFile(RecordingFile&& other) noexcept
    : directory_fd_(std::exchange(other.directory_fd_, -1)),
      fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)) {}

RecordingFile::~RecordingFile() {
    // Never finished: the partial file goes.
    if (fd_ >= 0) {
        ::close(fd_);
        // Must come before the directory descriptor is closed, since the unlink goes through it.
        remove();
    }
    if (directory_fd_ >= 0) ::close(directory_fd_);
}

void RecordingFile::remove() noexcept { ::unlinkat(directory_fd_, path_.filename().c_str(), 0); }

core::Status RecordingFile::write(std::string_view text) {
    std::size_t written = 0;
    // One write call may take fewer bytes than asked, so the loop carries on from where it
    // stopped.
    while (written < text.size()) {
        const ssize_t n = ::write(fd_, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return os_error("Cannot write " + path_.string(), errno);
        written += static_cast<std::size_t>(n);
    }
    return core::ok();
}

core::Expected<std::filesystem::path> RecordingFile::finish() {
    // fd_ becomes -1 before the result is known, so the destructor will neither close it again nor
    // delete a finished file.
    const int closed = ::close(std::exchange(fd_, -1));
    if (closed != 0) {
        const int close_error = errno;
        // Needed here because the destructor skips the removal once fd_ is -1.
        remove();
        return os_error("Cannot write " + path_.string(), close_error);
    }
    return path_;
}

core::Expected<std::filesystem::path> write_new_file(const std::filesystem::path& directory, const std::string& name,
                                                     std::string_view text) {
    auto file = RecordingFile::create(directory, name);
    if (!file) return core::unexpected(file.error());
    // On failure `file` goes out of scope unfinished, which deletes what was written.
    if (auto written = file->write(text); !written) return core::unexpected(written.error());
    return file->finish();
}

}  // namespace tessival::app
