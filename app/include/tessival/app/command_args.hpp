// Reading the page's command messages and each command's arguments.
//
// Each reader names the argument and the command in its error text, the way
// the page shows it: "invalid args `depth` for command `set_depth`: ...".
// Keys the command does not read are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "tessival/app/command_table.hpp"
#include "tessival/core/expected.hpp"

namespace tessival::app {

class CommandArgs {
public:
    CommandArgs(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    // Whether the key is there with a value other than null.
    [[nodiscard]] bool has(std::string_view key) const;
    [[nodiscard]] core::Expected<std::string> string(std::string_view key) const;
    [[nodiscard]] core::Expected<bool> boolean(std::string_view key) const;
    // A JSON integer from 0 to 2^64 - 1, written without fraction or exponent.
    [[nodiscard]] core::Expected<std::uint64_t> unsigned_integer(std::string_view key) const;
    // A JSON number, integer or not (JSON has no infinities or NaN).
    [[nodiscard]] core::Expected<double> number(std::string_view key) const;
    // A JSON array, copied.
    [[nodiscard]] core::Expected<nlohmann::json> list(std::string_view key) const;

private:
    [[nodiscard]] const nlohmann::json* find(std::string_view key) const;
    [[nodiscard]] core::Unexpected missing(std::string_view key) const;
    [[nodiscard]] core::Unexpected invalid(std::string_view key, std::string_view expected) const;

    std::string_view command_;
    const nlohmann::json& args_;
};

// Checks the arguments against the command's rules, in the order listed; the
// first that fails is the error, in the reader's words.
[[nodiscard]] core::Status check_arguments(const CommandEntry& command, const CommandArgs& args);

// One message the page posted: the command's name and its arguments.
struct CommandMessage {
    std::string command;
    nlohmann::json args;  // an object; empty when the message has no `args`
};

// Reads the JSON text of one message the page posted, in one parse: an
// object with a string `cmd` and, when it has `args`, an object there.
// Anything else is "invalid bridge message" (": no command" when `cmd` is
// missing or not a string), or, for `args` other than an object, an error
// naming the command.
[[nodiscard]] core::Expected<CommandMessage> parse_command_message(std::string_view message_json);

}  // namespace tessival::app
