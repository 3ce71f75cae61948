// The JavaScript side of the bridge and every text that crosses to it.
//
// The user script defines `window.tessival` (invoke, listen, listenBatch) and
// the event entries `window.__tessivalDispatch` (one event) and
// `window.__tessivalDispatchAll` (a delivery of many), all read-only, before
// any of the page's scripts run. An event reaches the page as JSON string
// literals (the event name and the payload text), which the page then
// parses: nothing of a payload is ever run as code.
// Commands arrive as the JSON text of {cmd, args}, passed to the back end
// as it came (the back end reads it, once); their results go back as JSON
// text that the bridge parses, so keys keep their declared order.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "tessival/app/command_answer.hpp"

namespace tessival::shell {

inline constexpr const char* kBridgeHandlerName = "tessival";
inline constexpr std::string_view kEventEntryName = "__tessivalDispatch";
inline constexpr std::string_view kDeliveryEntryName = "__tessivalDispatchAll";

// The user script injected into the top frame at document start.
[[nodiscard]] std::string_view bridge_user_script();

// The script that delivers one event to the page's listeners.
[[nodiscard]] std::string event_script(std::string_view event, std::string_view payload_json);

// The script that delivers events (name, payload JSON) in order, in one evaluation.
[[nodiscard]] std::string delivery_script(std::span<const std::pair<std::string_view, std::string_view>> events);

// A command result as JSON text; invalid UTF-8 in strings is replaced.
[[nodiscard]] std::string result_text(const nlohmann::ordered_json& result);
// A command's answer as JSON text: the text it wrote as it is, else its value's.
[[nodiscard]] std::string result_text(const app::CommandAnswer& answer);

}  // namespace tessival::shell
