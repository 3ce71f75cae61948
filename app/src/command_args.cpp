/*
 * Turns a JSON message into a command name with its arguments and reads those arguments by type,
 * with errors that name the command and the key. parse_command_message accepts the outer shape,
 * check_arguments then tests the arguments against the command's rules, and a handler reads the
 * values through the same typed readers. These readers share find for the lookup, and missing and
 * invalid for the wording. Nothing is converted from one JSON type to another except between kinds
 * of number.
 */
#include "tessival/app/command_args.hpp"

#include <optional>

namespace tessival::app {

namespace {

// Booleans and numbers are quoted with their value, such as "integer `5`". Strings, arrays and
// objects are named by type alone, which keeps their contents out of the error text.
std::string describe(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null:
            return "null";
        case nlohmann::json::value_t::boolean:
            return "boolean `" + value.dump() + "`";
        case nlohmann::json::value_t::number_integer:  // NOLINT(bugprone-branch-clone): both are integers to the caller
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + value.dump() + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + value.dump() + "`";
        case nlohmann::json::value_t::string:
            return "string";
        case nlohmann::json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

core::Unexpected not_an_object(std::string_view command) {
    return core::unexpected("invalid args for command `" + std::string(command) + "`: expected a JSON object");
}

}  // namespace

// Null stands both for an absent key and for arguments that are no object. A key holding JSON null
// is found, so callers test for that separately. The pointer leads into args_ and is good as long
// as that value is unchanged.
const nlohmann::json* CommandArgs::find(std::string_view key) const {
    if (!args_.is_object()) return nullptr;
    const auto it = args_.find(key);
    return it == args_.end() ? nullptr : &*it;
}

core::Unexpected CommandArgs::missing(std::string_view key) const {
    return core::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                            "`: command " + std::string(command_) + " missing required key " + std::string(key));
}

// The key must exist, because the result of find is dereferenced unchecked; the readers call
// missing first. For -3 read as unsigned the text ends in "invalid type: integer `-3`, expected a
// non-negative integer".
core::Unexpected CommandArgs::invalid(std::string_view key, std::string_view expected) const {
    return core::unexpected("invalid args `" + std::string(key) + "` for command `" + std::string(command_) +
                            "`: invalid type: " + describe(*find(key)) + ", expected " + std::string(expected));
}

core::Expected<std::string> CommandArgs::string(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    if (!value->is_string()) return invalid(key, "a string");
    return value->get<std::string>();
}

core::Expected<bool> CommandArgs::boolean(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    if (!value->is_boolean()) return invalid(key, "a boolean");
    return value->get<bool>();
}

// Treats JSON null as absent, just as the readers do, so a key that has refuses is one they report
// as missing.
bool CommandArgs::has(std::string_view key) const {
    const nlohmann::json* value = find(key);
    return value != nullptr && !value->is_null();
}

core::Expected<std::uint64_t> CommandArgs::unsigned_integer(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    // The parser stores non-negative integers as unsigned, so parsed input such as 5 returns here.
    // The signed branch below serves values built in code from a signed integer; -1 fails it, and
    // so does 2.0, which is a float.
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
        return static_cast<std::uint64_t>(value->get<std::int64_t>());
    }
    return invalid(key, "a non-negative integer");
}

core::Expected<double> CommandArgs::number(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    if (!value->is_number()) return invalid(key, "a number");
    // Integers are accepted as well; beyond 2^53 they may be rounded.
    return value->get<double>();
}

// Returns a copy of the array; its elements are not checked here.
core::Expected<nlohmann::json> CommandArgs::list(std::string_view key) const {
    const nlohmann::json* value = find(key);
    if (value == nullptr || value->is_null()) return missing(key);
    if (!value->is_array()) return invalid(key, "a sequence");
    return *value;
}

core::Status check_arguments(const CommandEntry& command, const CommandArgs& args) {
    for (const ArgumentRule& rule : command.arguments()) {
        // An optional argument may be left out or null, but one that is given must have the right
        // type.
        if (rule.need == Need::Optional && !args.has(rule.key)) continue;
        // Needed just when the other key is absent; with the other given, this one is not looked
        // at.
        if (rule.need == Need::WithoutOther && args.has(rule.other)) continue;
        std::optional<std::string> refused;
        switch (rule.kind) {
            case ArgumentKind::String:
                // The value read is dropped; the check keeps the error alone. The first refusal
                // ends the loop, so one call reports one argument.
                if (auto read = args.string(rule.key); !read) refused = read.error();
                break;
            case ArgumentKind::Boolean:
                if (auto read = args.boolean(rule.key); !read) refused = read.error();
                break;
            case ArgumentKind::UnsignedInteger:
                if (auto read = args.unsigned_integer(rule.key); !read) refused = read.error();
                break;
            case ArgumentKind::Number:
                if (auto read = args.number(rule.key); !read) refused = read.error();
                break;
            case ArgumentKind::List:
                if (auto read = args.list(rule.key); !read) refused = read.error();
                break;
        }
        if (refused) return core::unexpected(std::move(*refused));
    }
    return core::ok();
}

core::Expected<CommandMessage> parse_command_message(std::string_view message_json) {
    // The parser stops at a NUL byte as at the end of the text and would
    // ignore whatever follows; JSON has no raw NUL anywhere.
    if (message_json.find('\0') != std::string_view::npos) return core::unexpected("invalid bridge message");
    // With exceptions turned off, malformed text gives a discarded value, which the next line
    // tests.
    nlohmann::json message = nlohmann::json::parse(message_json, nullptr, false);
    if (message.is_discarded() || !message.is_object()) return core::unexpected("invalid bridge message");
    const auto command = message.find("cmd");
    if (command == message.end() || !command->is_string())
        return core::unexpected("invalid bridge message: no command");
    // Starts with an empty object, so a message without "args" still works for commands that need
    // none. An "args" that is present must be an object; null is refused.
    CommandMessage read{command->get<std::string>(), nlohmann::json::object()};
    if (const auto args = message.find("args"); args != message.end()) {
        if (!args->is_object()) return not_an_object(read.command);
        read.args = std::move(*args);
    }
    return read;
}

}  // namespace tessival::app
