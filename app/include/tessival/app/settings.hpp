// The saved connection settings: $HOME/.config/vellmarch/tessival-gui.json.
//
// Loading never fails: a missing, unreadable or malformed file (not UTF-8,
// not JSON, wrong shape or type, a repeated key, trailing text) gives all
// three values absent, whatever parts of it were well-formed. Saving writes
// the whole file anew: the text goes to a temporary file in the same
// directory (mode 0600), is flushed to disk and renamed over the old file, so
// a failed or interrupted save leaves the previous file as it was. Both read
// or write a few hundred bytes; nothing is cached in memory.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tessival/core/expected.hpp"

namespace tessival::app {

struct SavedSettings {
    std::optional<std::string> remote;
    std::optional<std::string> api_key;
    std::optional<std::string> luld_ws_url;

    friend bool operator==(const SavedSettings&, const SavedSettings&) = default;
};

// HOME/.config/vellmarch/tessival-gui.json; none when HOME is unset or not
// valid UTF-8, relative to the working directory when HOME is empty.
[[nodiscard]] std::optional<std::filesystem::path> config_path();

// Reads the file at config_path(); all absent without a path.
[[nodiscard]] SavedSettings load_settings();
[[nodiscard]] SavedSettings load_settings(const std::filesystem::path& file);

// Reads settings from JSON text: an object with any of the keys "remote",
// "api_key", "luld_ws_url" (others ignored), or an array of exactly those
// three values; each value a string or null.
[[nodiscard]] SavedSettings parse_settings(std::string_view text);

// Whether the two URLs of the settings dialog can work: each empty (allowed,
// as it always was) or a URL the feeds can read (net::parse_ws_url:
// ws:// or wss://, a host, a port from 1 to 65535, only characters a URL
// holds). The error names the save_settings argument and the reason, the L2
// URL first: "remote: the URL has no host". The file writers below take
// anything; the save_settings command checks first.
[[nodiscard]] core::Status check_setting_urls(std::string_view remote, std::string_view luld_ws_url);

// Writes the file at config_path(), creating missing directories; succeeds
// without writing when there is no path. A failure reports the system's
// error text, e.g. "Permission denied (os error 13)".
[[nodiscard]] core::Status save_settings(const std::string& remote, const std::optional<std::string>& api_key,
                                         const std::string& luld_ws_url);
[[nodiscard]] core::Status save_settings(const std::filesystem::path& file, const std::string& remote,
                                         const std::optional<std::string>& api_key, const std::string& luld_ws_url);

// The file's text: the three keys in order, two-space indent, null for a
// missing key, no line end after the closing brace.
[[nodiscard]] std::string settings_text(const std::string& remote, const std::optional<std::string>& api_key,
                                        const std::string& luld_ws_url);

}  // namespace tessival::app
