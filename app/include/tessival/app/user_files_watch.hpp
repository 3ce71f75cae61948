// Hears what other windows of the same user write into the shared files of
// $HOME/.config/vellmarch, and takes it into this window.
//
// One task per window watches the directory with inotify (through an Asio
// stream descriptor, so it waits like any other task): files are replaced
// by rename, so the directory is watched for the files' names, not the
// files. tessival-alerts.json: its rules are taken (take_alert_rules_file;
// this window's own writes are recognised by their text and change
// nothing). tessival-gui.json: its values become the live settings, merged
// with the command line as at start (the file wins), without a reconnect,
// and "settings-changed" tells the page, whose settings dialog says so when
// it next opens; this window's own saves equal its live settings and change
// nothing. tessival-view.json: its view becomes this window's (take_view_file;
// its own writes are recognised by their text). A directory that does not exist yet is waited for: its nearest
// existing ancestor is watched until it appears, and the files are then
// looked at once, for what was written before the watch began.
//
// Costs: one inotify descriptor and one task per window; a few bytes read
// per change of any file in the directory, a read of a small file for each
// change of a shared one.
#pragma once

#include <memory>

#include "tessival/app/app_state.hpp"

namespace tessival::app {

// Starts the task on the app's runtime. It holds the state only while it
// takes a change, and ends when the state is gone at the next change.
void watch_user_files(const AppHandle& app, std::weak_ptr<AppState> state, AppSettings command_line);

// The settings file as another window left it, taken into the live
// settings (see above).
boost::asio::awaitable<void> take_settings_file(AppHandle app, std::shared_ptr<AppState> state,
                                                AppSettings command_line);

// The view file as another window left it: its view becomes this window's
// and the page hears "view"; a file that cannot be read goes aside (one
// WARN) and the window keeps the view it shows.
boost::asio::awaitable<void> take_view_file(AppHandle app, std::shared_ptr<AppState> state);

}  // namespace tessival::app
