// Fuzzes reading a page command message and its arguments.
//
// The input is the message's text as the page posts it ({cmd, args}). It is
// read as the back end reads it; when it names a command of the table, the
// arguments are checked against the command's rules as the dispatcher checks
// them, then every argument of the command is read with the reader. Per
// input: nothing throws or crashes; an accepted message is one JSON object to
// a second parser too, its arguments an object; a refusal says why (the
// message, or the command whose arguments are not an object, or the
// argument); the check accepts exactly when every rule holds; an argument is
// read exactly when it is present with the right JSON type, and then with
// the value the JSON holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "second_opinion.hpp"
#include "tessival/app/command_args.hpp"

namespace {

using tessival::app::CommandArgs;
using tessival::fuzz::require;
using Json = nlohmann::json;

using tessival::app::ArgumentKind;
using tessival::app::ArgumentRule;
using tessival::app::CommandEntry;
using tessival::app::kCommands;
using tessival::app::Need;

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Whether the JSON value is what the argument wants, read without the reader.
bool fits(const Json& value, ArgumentKind kind) {
    switch (kind) {
        case ArgumentKind::String:
            return value.is_string();
        case ArgumentKind::Boolean:
            return value.is_boolean();
        case ArgumentKind::UnsignedInteger:
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
        case ArgumentKind::Number:
            return value.is_number();
        case ArgumentKind::List:
            return value.is_array();
    }
    return false;
}

bool present(const Json& args, std::string_view key) {
    const auto found = args.find(key);
    return found != args.end() && !found->is_null();
}

// Whether the rule holds of the arguments, judged without the reader.
bool satisfied(const Json& args, const ArgumentRule& rule) {
    if (rule.need == Need::Optional && !present(args, rule.key)) return true;
    if (rule.need == Need::WithoutOther && present(args, rule.other)) return true;
    const auto found = args.find(rule.key);
    return found != args.end() && fits(*found, rule.kind);
}

template <class T>
void check_read(const tessival::core::Expected<T>& read, const Json& args, const CommandEntry& command,
                const ArgumentRule& argument) {
    const auto found = args.find(argument.key);
    const bool acceptable = found != args.end() && fits(*found, argument.kind);
    require(read.has_value() == acceptable, "an argument is accepted exactly when present with its type");
    if (!read) {
        const std::string prefix = "invalid args " + quoted(argument.key) + " for command " + quoted(command.name());
        require(read.error().starts_with(prefix), "a refused argument is named with its command");
        return;
    }
    require(*read == found->template get<T>(), "an accepted argument holds the JSON value");
}

// The command's check accepts exactly when every rule holds, else names the
// first rule that fails; then each argument reads as its kind says.
void read_arguments(const CommandEntry& command, const Json& args) {
    const CommandArgs reader(command.name(), args);
    const auto checked = tessival::app::check_arguments(command, reader);
    const ArgumentRule* first_failing = nullptr;
    for (const ArgumentRule& rule : command.arguments()) {
        if (!satisfied(args, rule)) {
            first_failing = &rule;
            break;
        }
    }
    require(checked.has_value() == (first_failing == nullptr), "the check accepts exactly when every rule holds");
    if (first_failing != nullptr) {
        const std::string prefix =
            "invalid args " + quoted(first_failing->key) + " for command " + quoted(command.name());
        require(checked.error().starts_with(prefix), "a refusal names the first argument that fails");
    }
    for (const ArgumentRule& argument : command.arguments()) {
        switch (argument.kind) {
            case ArgumentKind::String:
                check_read(reader.string(argument.key), args, command, argument);
                break;
            case ArgumentKind::Boolean:
                check_read(reader.boolean(argument.key), args, command, argument);
                break;
            case ArgumentKind::UnsignedInteger:
                check_read(reader.unsigned_integer(argument.key), args, command, argument);
                break;
            case ArgumentKind::Number:
                check_read(reader.number(argument.key), args, command, argument);
                break;
            case ArgumentKind::List:
                check_read(reader.list(argument.key), args, command, argument);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = tessival::fuzz::as_text(data, size);

    const auto message = tessival::app::parse_command_message(text);
    if (!message) {
        require(message.error().starts_with("invalid bridge message") ||
                    (message.error().starts_with("invalid args for command `") &&
                     message.error().ends_with("`: expected a JSON object")),
                "a refused message says why");
        return 0;
    }
    require(message->args.is_object(), "accepted arguments are an object");
    require(!tessival::fuzz::refused_by_second_parser(text, tessival::fuzz::JsonShape::Object),
            "an accepted message is one JSON object");
    const auto found = tessival::app::find_command(message->command);
    if (!found) return 0;
    read_arguments(kCommands[*found], message->args);
    return 0;
}
