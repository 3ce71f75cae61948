/*
 * Keeps this window in step with the alert rules, settings and view files that other windows
 * write, by listening with inotify on the directory that holds them. watch_user_files gathers the
 * paths and spawns one detached coroutine, which waits for the directory to exist, turns batches
 * of events into a Heard and passes that to the take_ functions. The settings and view ones wait
 * for this window's own save, read the file again and emit an event if something differs. The
 * coroutine holds the application state weakly and ends once the state is gone or inotify fails.
 */
#include "tessival/app/user_files_watch.hpp"

#include <sys/inotify.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "tessival/app/alert_rules_file.hpp"
#include "tessival/app/settings.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/app/view_file.hpp"
#include "tessival/core/logging.hpp"
#include "user_file.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using core::log_target::gui;

namespace {

// IN_CLOSE_WRITE hears a file written in place and IN_MOVED_TO one renamed into place. IN_CREATE
// is left out, so a file still being written is not read early. IN_ONLYDIR makes the call fail
// when the path is not a directory.
constexpr std::uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kAncestorEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR;

// Which shared files changed in one batch of events, and whether the
// directory itself went.
struct Heard {
    bool alerts = false;
    bool settings = false;
    bool view = false;
    bool directory_gone = false;
};

struct WatchedFiles {
    std::filesystem::path directory;
    std::string alerts_name;
    std::string settings_name;
    std::string view_name;
};

using Descriptor = asio::posix::stream_descriptor;

// The next batch of events as bytes; none once the descriptor fails.
asio::awaitable<std::optional<std::vector<char>>> next_batch(Descriptor& events) {
    // A read returns whole events and fails if the next one does not fit. The longest name makes
    // an event of 16 + 256 bytes, so 4096 is ample.
    alignas(inotify_event) std::array<char, 4096> buffer{};
    boost::system::error_code error;
    const std::size_t count =
        co_await events.async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return std::nullopt;
    co_return std::vector<char>(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(count));
}

// Walks packed events, each a fixed header followed by event.len name bytes: a 16-byte header with
// len 32 moves `at` on by 48. Repeated events for one file set the same flag, so a batch leads to
// one read of it.
Heard heard_in(const std::vector<char>& batch, int directory_watch, const WatchedFiles& files) {
    Heard heard;
    for (std::size_t at = 0; at + sizeof(inotify_event) <= batch.size();) {
        inotify_event event{};
        std::memcpy(&event, batch.data() + at, sizeof event);
        const char* name = batch.data() + at + sizeof event;
        at += sizeof event + event.len;
        // Events from the ancestor watches, and the IN_IGNORED that follows their removal, may
        // still be queued; they carry other watch numbers.
        if (event.wd != directory_watch) continue;
        if ((event.mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) heard.directory_gone = true;
        if (event.len == 0) continue;
        // The kernel pads names with NULs, so len may be 32 for a name of 18 characters. With the
        // padding left in, the comparisons below would fail.
        const std::string_view file(name, ::strnlen(name, event.len));
        if (file == files.alerts_name) heard.alerts = true;
        if (file == files.settings_name) heard.settings = true;
        if (file == files.view_name) heard.view = true;
    }
    return heard;
}

// The nearest directory at or above `path` that exists.
std::filesystem::path nearest_directory(std::filesystem::path path) {
    std::error_code ignored;
    // With only /home/u present, /home/u/.config/app climbs to /home/u. The root is its own
    // parent, which ends the loop there; a relative path that runs out of components becomes ".".
    while (!path.empty() && !std::filesystem::is_directory(path, ignored)) {
        if (path == path.parent_path()) break;
        path = path.parent_path();
    }
    return path.empty() ? std::filesystem::path(".") : path;
}

// Watches the directory once it exists, waiting on its nearest ancestor
// until then. The watch, and whether it had to wait; none when the
// descriptor fails.
struct DirectoryWatch {
    int watch = -1;
    bool waited = false;
};

// When the directory cannot be watched, this watches the nearest existing ancestor, sleeps until
// something happens there and tries again, so the ancestor moves down as levels appear. The events
// that wake it are dropped unread, which is why `waited` makes the caller read the files afresh.
asio::awaitable<std::optional<DirectoryWatch>> watch_directory(Descriptor& events,
                                                               const std::filesystem::path& directory) {
    const int descriptor = events.native_handle();
    std::vector<int> ancestors;
    DirectoryWatch found;
    for (;;) {
        found.watch = ::inotify_add_watch(descriptor, directory.c_str(), kDirectoryEvents);
        if (found.watch >= 0) break;
        // Not there yet: wait for a change in the nearest directory above it.
        const auto ancestor = nearest_directory(directory.parent_path());
        const int ancestor_watch = ::inotify_add_watch(descriptor, ancestor.c_str(), kAncestorEvents);
        if (ancestor_watch < 0) {
            core::log::warn(gui, "Cannot watch {} for other windows' changes: {}", ancestor.string(),
                            std::strerror(errno));
            co_return std::nullopt;
        }
        ancestors.push_back(ancestor_watch);
        found.waited = true;
        // It may have come between the two watches.
        std::error_code ignored;
        // Finds the component directly under the ancestor: for /a/b/c with ancestor /a, that is
        // /a/b. If it appeared before the ancestor watch was set, no event will tell of it, so the
        // loop must try again instead of sleeping.
        auto below = directory;
        while (below.has_parent_path() && below.parent_path() != ancestor) below = below.parent_path();
        if (std::filesystem::is_directory(below, ignored)) continue;
        const auto woken = co_await next_batch(events);
        if (!woken) co_return std::nullopt;
    }
    for (const int ancestor : ancestors) {
        // inotify gives one number to one directory, so if an ancestor turned out to be the
        // directory itself, removing it would drop the new watch.
        if (ancestor != found.watch) ::inotify_rm_watch(descriptor, ancestor);
    }
    co_return found;
}

// Takes what `heard` names into the state; false once the state is gone.
asio::awaitable<bool> take_changes(const AppHandle& app, const std::weak_ptr<AppState>& weak,
                                   const AppSettings& command_line, Heard heard) {
    // Held strongly across the awaits of this call; between batches the watcher has just the weak
    // pointer and does not keep the state alive.
    const std::shared_ptr<AppState> state = weak.lock();
    if (!state) co_return false;
    if (heard.alerts) co_await take_alert_rules_file(app, state);
    if (heard.settings) co_await take_settings_file(app, state, command_line);
    if (heard.view) co_await take_view_file(app, state);
    co_return true;
}

asio::awaitable<void> watch_files(AppHandle app, std::weak_ptr<AppState> state, AppSettings command_line,
                                  WatchedFiles files) {
    const int descriptor = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (descriptor < 0) {
        core::log::warn(gui, "Cannot hear other windows' changes: {}", std::strerror(errno));
        co_return;
    }
    // Owns the inotify descriptor from here on, so each co_return below closes it and its watches
    // go with it.
    Descriptor events(co_await asio::this_coro::executor, descriptor);
    for (;;) {
        // The directory watched, once it exists.
        const auto watched = co_await watch_directory(events, files.directory);
        if (!watched) co_return;
        // What was written while there was no watch.
        if (watched->waited) {
            const bool running = co_await take_changes(app, state, command_line, Heard{true, true, true, false});
            if (!running) co_return;
        }
        // Each batch of changes, until the directory goes.
        for (;;) {
            const auto batch = co_await next_batch(events);
            if (!batch) co_return;
            const Heard heard = heard_in(*batch, watched->watch, files);
            const bool running = co_await take_changes(app, state, command_line, heard);
            if (!running) co_return;
            // The batch's file changes are taken first. A moved directory keeps its watch under
            // its new path, so the old watch is removed before the outer loop looks for the
            // configured path again.
            if (heard.directory_gone) {
                ::inotify_rm_watch(descriptor, watched->watch);
                break;
            }
        }
    }
}

}  // namespace

void watch_user_files(const AppHandle& app, std::weak_ptr<AppState> state, AppSettings command_line) {
    const auto directory = config_directory();
    const auto alerts = alert_rules_path();
    const auto settings = config_path();
    const auto view = view_file_path();
    if (!directory || !alerts || !settings || !view) return;
    WatchedFiles files{*directory, alerts->filename().string(), settings->filename().string(),
                       view->filename().string()};
    asio::co_spawn(app.executor, watch_files(app, std::move(state), std::move(command_line), std::move(files)),
                   asio::detached);
}

asio::awaitable<void> take_settings_file(AppHandle app, std::shared_ptr<AppState> state, AppSettings command_line) {
    // After any save of this window under way: its own file equals its live settings.
    auto saving = co_await state->settings_save_lock.lock();
    const auto path = config_path();
    if (!path || !read_whole_file(*path)) co_return;
    const AppSettings saved = merge_settings(load_settings(*path), command_line);
    {
        auto live = co_await state->settings.lock();
        // Also ends the round set off by this window's own save: nothing differs, so nothing is
        // logged or emitted.
        if (*live == saved) co_return;
        *live = saved;
    }
    core::log::info(gui, "The settings were changed by another window: new streams use the saved values");
    app.emit(SettingsChangedPayload{});
}

asio::awaitable<void> take_view_file(AppHandle app, std::shared_ptr<AppState> state) {
    // After any change of this window under way: its own write is then known.
    auto saving = co_await state->view_save_lock.lock();
    if (!state->view_file) co_return;
    const std::string known = co_await load(state->view_file_text);
    auto reloaded = reload_view_file(*state->view_file, known, std::chrono::system_clock::now());
    if (!reloaded) co_return;
    if (reloaded->problem) {
        // Gone aside: this window keeps the view it shows.
        core::log::warn(gui, "{}", *reloaded->problem);
        co_await store(state->view_file_text, std::string());
        co_return;
    }
    // Stored before the views are compared, so a file that differs just in its layout becomes the
    // known text and is not taken as news at the next event.
    co_await store(state->view_file_text, reloaded->text.value_or(""));
    const std::optional<std::string> symbol = co_await load(state->symbol);
    {
        auto view = co_await state->view.lock();
        if (*view == reloaded->view) co_return;
        *view = std::move(reloaded->view);
        // Emitted while the view is still locked, so no other change can come between storing the
        // view and announcing it.
        app.emit(ViewPayload{view_json(*view, symbol)});
        app.window->set_widths(least_window_width(view->choices), side_panel_width(view->choices));
    }
    state->refresh_requested.store(true);
}

}  // namespace tessival::app
