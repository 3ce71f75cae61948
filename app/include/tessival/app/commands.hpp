// The commands the page calls, behind one dispatcher.
//
// A command takes a JSON object of arguments and returns a JSON result
// (null for "nothing") or an error text that the page shows. Arguments are
// read before any effect: a missing or mistyped one fails the command with a
// text naming the argument and the command. Each call runs as its own
// coroutine on the runtime, so commands may run concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessival/app/app_state.hpp"
#include "tessival/core/expected.hpp"

namespace tessival::app {

using CommandResult = core::Expected<nlohmann::ordered_json>;

// The command names, in the order the dispatcher tests them.
inline constexpr std::string_view kCommandNames[] = {
    "connect",          "disconnect", "set_depth",    "set_stats_visible", "set_always_on_top",
    "set_luld_enabled", "get_state",  "get_settings", "save_settings",     "close_window",
    "get_display_options"};

boost::asio::awaitable<CommandResult> dispatch_command(AppHandle app, std::shared_ptr<AppState> state,
                                                       std::string_view name, nlohmann::json args);

}  // namespace tessival::app
