// The kept session saved as a relay recording, the format the relay
// simulator's --replay sends back.
//
// The recording opens, at offset 0, with the contract details when the
// session has them and a "snapshot" of the book as it stood at the start of
// the excerpt (so a replay begins from the same book), then one "depth",
// "trade" or "rt_volume" message per kept record at its arrival offset in
// milliseconds. Written with the relay's own message writers, one line at a
// time. Files go to the recordings directory under the user's data
// directory, named after the symbol and the local time, never replacing a
// file; no part of a name comes from the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"
#include "tessival/core/session_history.hpp"

namespace tessival::app {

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

// Creates the directory (owner only) and a new file named `name` in it, or
// "name-2", "name-3"... when taken, and writes the text. Returns the path.
[[nodiscard]] core::Expected<std::filesystem::path> write_new_file(const std::filesystem::path& directory,
                                                                   const std::string& name, std::string_view text);

}  // namespace tessival::app
