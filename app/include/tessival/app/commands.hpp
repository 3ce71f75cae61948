// The commands the page calls, behind one dispatcher.
//
// A command takes a JSON object of arguments and returns a JSON result
// (null for "nothing"; a command with a large answer writes it as text,
// command_answer.hpp) or an error text that the page shows. Arguments are
// read before any effect: a missing or mistyped one fails the command with a
// text naming the argument and the command. Each call runs as its own
// coroutine on the runtime, so commands may run concurrently.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessival/app/app_state.hpp"
#include "tessival/app/command_answer.hpp"
#include "tessival/core/expected.hpp"

namespace tessival::app {

using CommandResult = core::Expected<nlohmann::ordered_json>;

// The command's answer as the page gets it.
boost::asio::awaitable<CommandOutcome> answer_command(AppHandle app, std::shared_ptr<AppState> state,
                                                      std::string_view name, nlohmann::json args);

// The same, the answer as a value (written text parsed), for callers that look into it.
boost::asio::awaitable<CommandResult> dispatch_command(AppHandle app, std::shared_ptr<AppState> state,
                                                       std::string_view name, nlohmann::json args);

}  // namespace tessival::app
