// Fuzzes reading a page command's JSON arguments.
//
// The first input byte picks one of the commands, the rest is the
// argument text the page sent. The text is parsed as the bridge parses it,
// then every argument the command reads is read with the reader the command
// uses. Per input: nothing throws or crashes; accepted text is blank or one
// JSON object to a second parser too; a refusal names the command
// (and the argument); an argument is accepted exactly when it is present
// with the right JSON type, and then with the value the JSON holds.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_check.hpp"
#include "second_opinion.hpp"
#include "tessival/app/command_args.hpp"

namespace {

using tessival::app::CommandArgs;
using tessival::fuzz::require;
using Json = nlohmann::json;

enum class Kind { String, Boolean, UnsignedInteger };

struct Argument {
    std::string_view key;
    Kind kind;
};

struct Command {
    std::string_view name;
    std::vector<Argument> arguments;
};

// Every command with the arguments it reads, in the order it reads them.
const std::vector<Command>& commands() {
    static const std::vector<Command> table = {
        {"connect", {{"symbol", Kind::String}, {"depth", Kind::UnsignedInteger}}},
        {"disconnect", {}},
        {"set_depth", {{"depth", Kind::UnsignedInteger}}},
        {"set_stats_visible", {{"visible", Kind::Boolean}}},
        {"set_always_on_top", {{"enabled", Kind::Boolean}}},
        {"set_luld_enabled", {{"enabled", Kind::Boolean}}},
        {"get_state", {}},
        {"get_settings", {}},
        {"save_settings", {{"remote", Kind::String}, {"apiKey", Kind::String}, {"luldWsUrl", Kind::String}}},
        {"close_window", {}},
        {"get_display_options", {}},
        {"get_feed_state", {}},
    };
    return table;
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

// Whether the JSON value is what the argument wants, read without the reader.
bool fits(const Json& value, Kind kind) {
    switch (kind) {
        case Kind::String: return value.is_string();
        case Kind::Boolean: return value.is_boolean();
        case Kind::UnsignedInteger:
            return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
    }
    return false;
}

template <class T>
void check_read(const tessival::core::Expected<T>& read, const Json& args, const Command& command,
                const Argument& argument) {
    const auto found = args.find(argument.key);
    const bool acceptable = found != args.end() && fits(*found, argument.kind);
    require(read.has_value() == acceptable, "an argument is accepted exactly when present with its type");
    if (!read) {
        const std::string prefix = "invalid args " + quoted(argument.key) + " for command " + quoted(command.name);
        require(read.error().starts_with(prefix), "a refused argument is named with its command");
        return;
    }
    require(*read == found->template get<T>(), "an accepted argument holds the JSON value");
}

void read_arguments(const Command& command, const Json& args) {
    const CommandArgs reader(command.name, args);
    for (const Argument& argument : command.arguments) {
        switch (argument.kind) {
            case Kind::String: check_read(reader.string(argument.key), args, command, argument); break;
            case Kind::Boolean: check_read(reader.boolean(argument.key), args, command, argument); break;
            case Kind::UnsignedInteger:
                check_read(reader.unsigned_integer(argument.key), args, command, argument);
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const Command& command = commands()[data[0] % commands().size()];
    const std::string_view text = tessival::fuzz::as_text(data + 1, size - 1);

    const auto args = tessival::app::parse_command_args(command.name, text);
    if (!args) {
        require(contains(args.error(), quoted(command.name)), "a refused argument text names its command");
        return 0;
    }
    require(args->is_object(), "accepted arguments are an object");
    require(blank(text) || !tessival::fuzz::refused_by_second_parser(text, tessival::fuzz::JsonShape::Object),
            "accepted argument text is one JSON object");
    read_arguments(command, *args);
    return 0;
}
