// The view file: $HOME/.config/vellmarch/tessival-view.json, the trader's
// view kept across restarts and shared by the user's windows.
//
// Its form is view_file_json() (view.hpp): the user's choices and each
// symbol's grouping. It is replaced in one step (0600) under the exclusive
// lock of tessival-view.json.lock, and a change is merged into the file as
// it stands then: only the members a set_view names are changed, so what
// another window changed meanwhile stays. A file that cannot be read is
// moved aside (tessival-view.json.unreadable-YYYYMMDD-HHMMSS, under the
// same lock, by the first window that finds it so) and the defaults, or the
// window's own view, are used. Reads of another window's change take the
// shared lock, so no half-written file is ever read.
//
// Costs: a read and a parse of a file of a few hundred bytes at start-up,
// at each change in this window and at each change another window makes.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

#include "tessival/app/command_args.hpp"
#include "tessival/app/view.hpp"
#include "tessival/core/expected.hpp"

namespace tessival::app {

// HOME/.config/vellmarch/tessival-view.json; none without a home directory.
[[nodiscard]] std::optional<std::filesystem::path> view_file_path();

// The file's text for a view.
[[nodiscard]] std::string view_file_text(const ViewState& view);

// The file read at start-up, or after another window changed it.
struct LoadedView {
    ViewState view;
    // The file's text as read; none when there was no file or it went aside.
    std::optional<std::string> text;
    // Why the file went aside (or could not), for one WARN.
    std::optional<std::string> problem;
};

// The view in the file; the defaults when there is none, or when it cannot
// be read (it is then moved aside; take the exclusive lock around it).
[[nodiscard]] LoadedView load_view_file(const std::filesystem::path& file, std::chrono::system_clock::time_point now);

// The change of a set_view applied to the file as it stands (or to `known`,
// the window's own view, when there is none to read), written when it
// changes the text; the view and text now in the file. `args` was checked.
[[nodiscard]] core::Expected<LoadedView> merge_view_change(const std::filesystem::path& file, const CommandArgs& args,
                                                           const std::optional<std::string>& symbol,
                                                           const ViewState& known,
                                                           std::chrono::system_clock::time_point now);

// What another window left in the file: nothing new when its text is
// `known_text` or there is no file; else the view read, or the file moved
// aside.
[[nodiscard]] std::optional<LoadedView> reload_view_file(const std::filesystem::path& file,
                                                         const std::string& known_text,
                                                         std::chrono::system_clock::time_point now);

}  // namespace tessival::app
