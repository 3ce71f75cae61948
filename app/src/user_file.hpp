// The user's own files under $HOME/.config/vellmarch (settings, alert
// rules): where they live, reading one whole, and replacing one in a single
// step, private to its owner.
//
// A file is replaced by writing a temporary file beside it (mode 0600),
// flushing it to disk and renaming it over the old one, so a failed or
// interrupted write leaves the previous file as it was; through a symbolic
// link the file it points to is replaced and the link kept. Errors read as
// the user sees them: "Permission denied (os error 13)".
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tessival/core/expected.hpp"

namespace tessival::app {

// HOME/.config/vellmarch; none when HOME is unset or not valid UTF-8,
// relative to the working directory when HOME is empty.
[[nodiscard]] std::optional<std::filesystem::path> config_directory();

// The file's bytes, or none when it cannot be opened or read (a directory included).
[[nodiscard]] std::optional<std::string> read_whole_file(const std::filesystem::path& file);

// Puts `text` in place of `file`, creating missing directories.
[[nodiscard]] core::Status write_user_file(const std::filesystem::path& file, std::string_view text);

// Where an unreadable `file` is moved: "tessival-alerts.json.unreadable-20261218-094107",
// local time, beside it; "-2", "-3" after it when that name is taken.
[[nodiscard]] std::filesystem::path unreadable_aside_name(const std::filesystem::path& file,
                                                          std::chrono::system_clock::time_point now);

// "<description> (os error <number>)".
[[nodiscard]] core::Unexpected os_error(const std::error_code& error);
[[nodiscard]] core::Unexpected os_error(int error_number);

}  // namespace tessival::app
