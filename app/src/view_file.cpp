#include "tessival/app/view_file.hpp"

#include <cerrno>

#include "user_file.hpp"
#include "user_file_lock.hpp"

namespace tessival::app {

namespace {

bool missing(const std::filesystem::path& file) {
    std::error_code ignored;
    return std::filesystem::symlink_status(file, ignored).type() == std::filesystem::file_type::not_found;
}

core::Expected<ViewState> parse_view(const std::string& content) {
    // JSON has no raw NUL, and the parser could take one for the end of the text.
    if (content.find('\0') != std::string::npos) return core::unexpected("not a JSON object");
    const nlohmann::json document = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded() || !document.is_object()) return core::unexpected("not a JSON object");
    return view_from_file_json(document);
}

// Moves the file aside and says why and where.
std::string set_aside(const std::filesystem::path& file, std::chrono::system_clock::time_point now,
                      const std::string& why) {
    const auto aside = unreadable_aside_name(file, now);
    std::error_code error;
    std::filesystem::rename(file, aside, error);
    const std::string name = file.filename().string();
    if (error) {
        return "The view file " + name + " could not be read (" + why + ") nor moved aside (" +
               os_error(error).message + "); the default view is used";
    }
    return "The view file " + name + " could not be read (" + why + "); it was moved to " + aside.filename().string() +
           " and the default view is used";
}

}  // namespace

std::optional<std::filesystem::path> view_file_path() {
    const auto directory = config_directory();
    if (!directory) return std::nullopt;
    return *directory / "tessival-view.json";
}

std::string view_file_text(const ViewState& view) {
    return view_file_json(view).dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

LoadedView load_view_file(const std::filesystem::path& file, std::chrono::system_clock::time_point now) {
    if (missing(file)) return {};
    auto content = read_whole_file(file);
    if (!content) return LoadedView{{}, std::nullopt, set_aside(file, now, os_error(errno).message)};
    auto view = parse_view(*content);
    if (!view) return LoadedView{{}, std::nullopt, set_aside(file, now, view.error())};
    return LoadedView{std::move(*view), std::move(*content), std::nullopt};
}

core::Expected<LoadedView> merge_view_change(const std::filesystem::path& file, const CommandArgs& args,
                                             const std::optional<std::string>& symbol, const ViewState& known,
                                             std::chrono::system_clock::time_point now) {
    LoadedView merged;
    const auto merge = [&]() -> core::Expected<std::optional<std::string>> {
        // The file as it stands, under the lock; the window's own view where there is none to read.
        LoadedView loaded = load_view_file(file, now);
        merged.problem = std::move(loaded.problem);
        merged.view = loaded.text ? loaded.view : known;
        if (auto applied = apply_view_change(merged.view, args, symbol); !applied) {
            return core::unexpected(applied.error());
        }
        merged.text = view_file_text(merged.view);
        if (loaded.text == merged.text) return std::optional<std::string>();
        return std::optional<std::string>(*merged.text);
    };
    if (auto written = merge_user_file(file, merge); !written) return core::unexpected(written.error());
    return merged;
}

std::optional<LoadedView> reload_view_file(const std::filesystem::path& file, const std::string& known_text,
                                           std::chrono::system_clock::time_point now) {
    // No file is no news (and no lock file is made for it).
    if (missing(file)) return std::nullopt;
    std::optional<std::string> content;
    {
        // Read whole between two writers.
        auto reading = UserFileLock::take(file, FileLockMode::Shared);
        if (!reading || missing(file)) return std::nullopt;
        content = read_whole_file(file);
    }
    if (content == known_text) return std::nullopt;
    if (content) {
        if (auto view = parse_view(*content)) return LoadedView{std::move(*view), std::move(*content), std::nullopt};
    }
    // Unreadable: moved aside under the exclusive lock, by the first window
    // that finds it so; the others then find no file, or a good one.
    auto setting_aside = UserFileLock::take(file, FileLockMode::Exclusive);
    if (!setting_aside) return std::nullopt;
    LoadedView loaded = load_view_file(file, now);
    if (!loaded.problem && (!loaded.text || loaded.text == known_text)) return std::nullopt;
    return loaded;
}

}  // namespace tessival::app
