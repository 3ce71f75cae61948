// Fuzzes parsing the viewer's command line.
//
// The input is split at NUL bytes into arguments, as a process receives
// them, and parsed through the argument-vector entry point the program uses.
// Per input: parsing never throws or crashes; a refusal says why; and an
// accepted command line holds only UTF-8 arguments, asks for no help, names
// no option twice and leaves every option it does not name at its default.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <simdjson.h>

#include "fuzz_check.hpp"
#include "tessival/core/config.hpp"

namespace {

using tessival::core::Args;
using tessival::fuzz::require;

std::vector<std::string> split_arguments(std::string_view bytes) {
    std::vector<std::string> args;
    if (bytes.empty()) return args;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = bytes.find('\0', start);
        args.emplace_back(bytes.substr(start, end - start));
        if (end == std::string_view::npos) return args;
        start = end + 1;
    }
}

// The options as typed; a field differs from its default only when its option is named.
struct OptionField {
    std::string_view option;
    std::function<bool(const Args&, const Args&)> same;
};

const std::vector<OptionField>& option_fields() {
    static const std::vector<OptionField> fields = {
        {"--host", [](const Args& a, const Args& b) { return a.host == b.host; }},
        {"--port", [](const Args& a, const Args& b) { return a.port == b.port; }},
        {"--client-id", [](const Args& a, const Args& b) { return a.client_id == b.client_id; }},
        {"--ibkr-rows", [](const Args& a, const Args& b) { return a.ibkr_rows == b.ibkr_rows; }},
        {"--depth", [](const Args& a, const Args& b) { return a.depth == b.depth; }},
        {"--luld-ws-url", [](const Args& a, const Args& b) { return a.luld_ws_url == b.luld_ws_url; }},
        {"--luld-enabled", [](const Args& a, const Args& b) { return a.luld_enabled == b.luld_enabled; }},
        {"--chart", [](const Args& a, const Args& b) { return a.chart == b.chart; }},
        {"--remote", [](const Args& a, const Args& b) { return a.remote == b.remote; }},
        {"--api-key", [](const Args& a, const Args& b) { return a.api_key == b.api_key; }},
        {"--log-level", [](const Args& a, const Args& b) { return a.log_level == b.log_level; }},
        {"--log-file", [](const Args& a, const Args& b) { return a.log_file == b.log_file; }},
        {"--large-size", [](const Args& a, const Args& b) { return a.large_size == b.large_size; }},
    };
    return fields;
}

// True when `arg` spells `option` itself, alone or followed by "=value".
bool names_option(std::string_view arg, std::string_view option) {
    return arg.starts_with(option) && (arg.size() == option.size() || arg[option.size()] == '=');
}

void check_accepted(const std::vector<std::string>& args, const Args& parsed) {
    for (const std::string& arg : args) {
        require(simdjson::validate_utf8(arg.data(), arg.size()), "accepted arguments are UTF-8");
    }
    // Options end at "--"; what follows is free-standing.
    const auto options_end = std::find(args.begin(), args.end(), "--");
    require(
        std::none_of(args.begin(), options_end, [](const std::string& arg) { return arg == "--help" || arg == "-h"; }),
        "a request for help is not accepted");

    const Args defaults;
    for (const OptionField& field : option_fields()) {
        const auto named = std::count_if(args.begin(), options_end,
                                         [&](const std::string& arg) { return names_option(arg, field.option); });
        require(named <= 1, "no option is accepted twice");
        const bool mentioned = std::any_of(args.begin(), args.end(), [&](const std::string& arg) {
            return std::string_view(arg).find(field.option) != std::string_view::npos;
        });
        if (!mentioned) require(field.same(parsed, defaults), "an option not given keeps its default");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::string> args = split_arguments(tessival::fuzz::as_text(data, size));

    // The arguments as a process receives them, behind the program name.
    std::vector<const char*> argv{"tessival"};
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    argv.push_back(nullptr);
    const auto parsed = tessival::core::parse_args(static_cast<int>(args.size() + 1), argv.data());

    if (!parsed) {
        require(!parsed.error().empty(), "a refusal says why");
        return 0;
    }
    check_accepted(args, *parsed);
    return 0;
}
