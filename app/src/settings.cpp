/*
 * Turns the settings file's JSON text into SavedSettings and back, and checks the two feed URLs.
 * Loading finds the path, reads the whole file and hands its text to parse_settings, which accepts
 * an object or a three-element array. Whatever goes wrong on the way gives settings with no field
 * set, so a caller can't tell a missing file from a broken one. Saving builds the full text first
 * and leaves the replacement of the file to write_user_file. The URL check stands apart: neither
 * loading nor saving runs it here.
 */
#include "tessival/app/settings.hpp"

#include "user_file.hpp"

#include <set>

#include <nlohmann/json.hpp>

#include "tessival/net/ws_url.hpp"

namespace tessival::app {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads a value that must be a string or null (absent).
bool read_text(const Json& value, std::optional<std::string>& out) {
    // Null gives the same result as a key that isn't there, so a saved "no key" reads back as
    // unset.
    if (value.is_null()) {
        out.reset();
        return true;
    }
    if (!value.is_string()) return false;
    out = value.get<std::string>();
    return true;
}

// Keys are looked up by name, so their order doesn't matter and unknown ones are ignored. A
// missing key leaves its field unset, but one wrong type rejects the whole document: {"remote": 5,
// "api_key": "k"} yields none, not settings with only the key.
std::optional<SavedSettings> read_object(const Json& document) {
    SavedSettings settings;
    const std::pair<const char*, std::optional<std::string>*> fields[] = {
        {"remote", &settings.remote},
        {"api_key", &settings.api_key},
        {"luld_ws_url", &settings.luld_ws_url},
    };
    for (const auto& [key, field] : fields) {
        const auto found = document.find(key);
        if (found != document.end() && !read_text(*found, *field)) return std::nullopt;
    }
    return settings;
}

// Here position decides the field: remote, then api_key, then luld_ws_url. An unset value has to
// be written as null to hold its place, since any length but three is refused.
std::optional<SavedSettings> read_array(const Json& document) {
    if (document.size() != 3) return std::nullopt;
    SavedSettings settings;
    if (!read_text(document[0], settings.remote) || !read_text(document[1], settings.api_key) ||
        !read_text(document[2], settings.luld_ws_url)) {
        return std::nullopt;
    }
    return settings;
}

// An empty URL, or one the feeds can read; else the argument's name and why.
core::Status check_setting_url(std::string_view argument, std::string_view url) {
    if (url.empty()) return core::ok();
    const auto parsed = net::parse_ws_url(url);
    if (!parsed) return core::unexpected(std::string(argument) + ": " + parsed.error());
    return core::ok();
}

}  // namespace

// The remote is checked first, so when both URLs are bad only its error is returned.
core::Status check_setting_urls(std::string_view remote, std::string_view luld_ws_url) {
    auto checked = check_setting_url("remote", remote);
    if (!checked) return checked;
    return check_setting_url("luldWsUrl", luld_ws_url);
}

std::optional<std::filesystem::path> config_path() {
    const auto directory = config_directory();
    if (!directory) return std::nullopt;
    return *directory / "tessival-gui.json";
}

SavedSettings parse_settings(std::string_view text) {
    // A byte-order mark is not white space.
    if (text.starts_with(kByteOrderMark)) return {};
    // The parser takes a NUL byte for the end of the text and would ignore
    // whatever follows; JSON has no raw NUL anywhere, so the file is broken.
    if (text.find('\0') != std::string_view::npos) return {};
    // The parser keeps the last of two equal keys; note any repeat at the top.
    std::set<std::string, std::less<>> top_level_keys;
    bool repeated_key = false;
    // Runs during parsing because the finished document no longer shows repeats. Depth 1 is a key
    // of the outermost object; keys nested deeper are not compared. For {"remote": "a", "remote":
    // "b"} the second insert fails and sets the flag. Returning true keeps every parsed value in
    // the document.
    const auto note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 &&
            !top_level_keys.insert(parsed.get<std::string>()).second) {
            repeated_key = true;
        }
        return true;
    };
    const Json document = Json::parse(text, note_keys, /*allow_exceptions=*/false, /*ignore_comments=*/false);
    // With exceptions off, a syntax error comes back as a discarded value, which has to be caught
    // before the document is used.
    if (document.is_discarded() || repeated_key) return {};
    std::optional<SavedSettings> settings;
    if (document.is_object()) settings = read_object(document);
    if (document.is_array()) settings = read_array(document);
    // A bare number, string or null is valid JSON but enters neither branch above, so it ends here
    // as unset settings too.
    return settings.value_or(SavedSettings{});
}

SavedSettings load_settings(const std::filesystem::path& file) {
    const auto content = read_whole_file(file);
    if (!content) return {};
    return parse_settings(*content);
}

SavedSettings load_settings() {
    const auto path = config_path();
    if (!path) return {};
    return load_settings(*path);
}

std::string settings_text(const std::string& remote, const std::optional<std::string>& api_key,
                          const std::string& luld_ws_url) {
    // The ordered type writes keys in the order they are added; the plain one would sort them by
    // name.
    nlohmann::ordered_json document = nlohmann::ordered_json::object();
    document["remote"] = remote;
    document["api_key"] = api_key ? nlohmann::ordered_json(*api_key) : nlohmann::ordered_json();
    document["luld_ws_url"] = luld_ws_url;
    // Indents by two spaces. Under the default handler, text that isn't valid UTF-8 would make
    // dump throw; with replace, the bad bytes become U+FFFD and the save goes on.
    return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

core::Status save_settings(const std::filesystem::path& file, const std::string& remote,
                           const std::optional<std::string>& api_key, const std::string& luld_ws_url) {
    return write_user_file(file, settings_text(remote, api_key, luld_ws_url));
}

core::Status save_settings(const std::string& remote, const std::optional<std::string>& api_key,
                           const std::string& luld_ws_url) {
    const auto path = config_path();
    // With no home directory to save under, nothing is written and the result is still ok.
    if (!path) return core::ok();
    return save_settings(*path, remote, api_key, luld_ws_url);
}

}  // namespace tessival::app
