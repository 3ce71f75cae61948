// Prints the command fuzz target's dictionary: JSON syntax and numbers at
// the edges of what the readers take, the message's two keys, then every
// command name and argument key of the command table, so a command or
// argument added to the table reaches the fuzzer.
#include <cstdio>
#include <set>
#include <string>
#include <string_view>

#include "tessival/app/command_table.hpp"

int main() {
    std::puts("# JSON syntax and edge numbers, the message's keys, then the page commands and their argument keys.");
    constexpr std::string_view kSyntax[] = {
        R"("{")",
        R"("}")",
        R"("[")",
        R"("]")",
        R"(":")",
        R"(",")",
        R"("\"")",
        R"("null")",
        R"("true")",
        R"("false")",
        R"("-0")",
        R"("1e400")",
        R"("18446744073709551616")",
        R"("9223372036854775808")",
        R"("-9223372036854775809")",
        R"("4294967297")",
        R"("0.5")",
        R"("1E-2")",
        R"("\\u0000")",
        R"("\\ud83d\\ude00")",
        R"("\"cmd\"")",
        R"("\"args\"")",
    };
    for (const std::string_view entry : kSyntax) std::printf("%.*s\n", static_cast<int>(entry.size()), entry.data());
    for (const auto& command : tessival::app::kCommands) {
        std::printf("\"\\\"%.*s\\\"\"\n", static_cast<int>(command.name().size()), command.name().data());
    }
    std::set<std::string_view> keys;
    for (const auto& command : tessival::app::kCommands) {
        for (const auto& argument : command.arguments()) {
            if (keys.insert(argument.key).second) {
                std::printf("\"\\\"%.*s\\\"\"\n", static_cast<int>(argument.key.size()), argument.key.data());
            }
        }
    }
    return 0;
}
