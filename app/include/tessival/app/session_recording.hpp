// The kept session saved as a relay recording, the format the relay
// simulator's --replay sends back.
//
// The recording opens, at offset 0, with the contract details when the
// session has them and a "snapshot" of the book as it stood at the start of
// the excerpt (so a replay begins from the same book), then one "depth",
// "trade" or "rt_volume" message per kept record at its arrival offset in
// milliseconds. Written with the relay's own message writers, one line at a
// time, so a long recording is written as it is made, never held whole.
// Files go to the recordings directory under the user's data directory,
// named after the symbol and the local time, never replacing a file, never
// through a symbolic link, readable by the user alone; no part of a name
// comes from the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"
#include "tessival/core/session_history.hpp"

namespace tessival::app {

// A recording's lines, made a piece of the excerpt at a time: the format
// line and the opening with the first piece, then each piece's records.
class RecordingLines {
public:
    explicit RecordingLines(std::string symbol) : symbol_(std::move(symbol)) {}

    // The format line, the contract details and the snapshot of the book at
    // the excerpt's start, appended to `text`.
    void add_opening(const core::HistoryExcerpt& opening, std::string& text);
    // One line per record, at its offset from the excerpt's start.
    void add_records(std::span<const core::KeptRecord> records, std::string& text);

    [[nodiscard]] std::uint64_t frames() const noexcept { return frames_; }

private:
    void add_line(std::string& text, core::SessionTime at, std::string message);

    std::string symbol_;
    core::SessionTime from_ = 0;
    std::uint64_t frames_ = 0;
};

// The recording's text: a format line, then one line per frame, each ending in a newline.
struct RecordingText {
    std::string text;
    std::uint64_t frames = 0;
};
[[nodiscard]] RecordingText recording_text(const core::HistoryExcerpt& excerpt, std::string_view symbol);

// $XDG_DATA_HOME (when absolute) or $HOME/.local/share, then
// vellmarch/tessival/recordings; none without either.
[[nodiscard]] std::optional<std::filesystem::path> recordings_directory();

// "<SYMBOL>-<YYYYmmdd-HHMMSS>.jsonl" in local time; characters of the
// symbol other than letters, digits, '.', '-' and '_' become '_'.
[[nodiscard]] std::string recording_file_name(std::string_view symbol, std::chrono::system_clock::time_point when);

// Opens `directory` (created, owner only, when missing) without following a
// symbolic link; only a real directory of this user will do. The refusal
// reads "Refusing to <purpose> <directory>: ...". Returns its descriptor.
[[nodiscard]] core::Expected<int> open_private_directory(const std::filesystem::path& directory,
                                                         std::string_view purpose);

// A new recording file being written. The directory is created (owner
// only) when missing; it must be a real directory, not a symbolic link,
// owned by this user. The file is a new one named `name`, or "name-2",
// "name-3"... when taken, readable by its owner alone (0600). A write or
// close that fails, or a file never finished, is removed.
class RecordingFile {
public:
    [[nodiscard]] static core::Expected<RecordingFile> create(const std::filesystem::path& directory,
                                                              const std::string& name);
    RecordingFile(RecordingFile&& other) noexcept;
    RecordingFile& operator=(RecordingFile&&) = delete;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    ~RecordingFile();

    [[nodiscard]] core::Status write(std::string_view text);
    // Closes the file; its path, or why it failed (the file then removed).
    [[nodiscard]] core::Expected<std::filesystem::path> finish();

private:
    RecordingFile(int directory_fd, int fd, std::filesystem::path path) noexcept
        : directory_fd_(directory_fd), fd_(fd), path_(std::move(path)) {}
    void remove() noexcept;

    int directory_fd_ = -1;
    int fd_ = -1;
    std::filesystem::path path_;
};

// A new file in `directory` (as RecordingFile) holding `text`. Returns the path.
[[nodiscard]] core::Expected<std::filesystem::path> write_new_file(const std::filesystem::path& directory,
                                                                   const std::string& name, std::string_view text);

}  // namespace tessival::app
