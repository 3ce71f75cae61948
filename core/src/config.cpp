#include "tessival/core/config.hpp"

#include <boost/program_options.hpp>

#include <charconv>
#include <concepts>
#include <cstddef>
#include <exception>
#include <limits>
#include <sstream>
#include <string_view>
#include <type_traits>
#include <vector>

namespace tessival::core {
namespace {

namespace po = boost::program_options;
namespace style = boost::program_options::command_line_style;

constexpr std::string_view end_of_options = "--";
constexpr unsigned help_line_length = 1000;

// Long options with a value taken either after '=' or as the next argument;
// no guessing from prefixes, and the one short option is -h.
constexpr int parser_style = style::allow_long | style::long_allow_adjacent | style::long_allow_next |
                             style::allow_short | style::allow_dash_for_short | style::short_allow_next;

// True when `text` is well-formed UTF-8: no stray continuation bytes, no
// truncated sequences, no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;   // bounds of the second byte, which rule out
        unsigned char high = 0xBF;  // overlongs, surrogates and values past U+10FFFF
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(text[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if (next < 0x80 || next > 0xBF) return false;
        }
        i += length;
    }
    return true;
}

std::string with_default(const char* help, const std::string& default_text) {
    return std::string(help) + " [default: " + default_text + "]";
}

void add_valued(po::options_description& options, const char* name, const char* value_name, const char* help) {
    options.add_options()(name, po::value<std::string>()->value_name(value_name), help);
}

void add_valued(po::options_description& options, const char* name, const char* value_name, const char* help,
                const std::string& default_text) {
    options.add_options()(name, po::value<std::string>()->value_name(value_name),
                          with_default(help, default_text).c_str());
}

void add_flag(po::options_description& options, const char* name, const char* help) {
    options.add_options()(name, po::bool_switch(), with_default(help, "false").c_str());
}

// The options a user can type, in the order help lists them.
po::options_description visible_options() {
    const Args defaults;
    // Wide enough that no help text is wrapped mid-sentence.
    po::options_description options("Options", help_line_length, help_line_length / 2);
    add_valued(options, "host", "HOST", "IBKR host", defaults.host);
    add_valued(options, "port", "PORT", "IBKR port", std::to_string(defaults.port));
    add_valued(options, "client-id", "CLIENT_ID", "IBKR client ID", std::to_string(defaults.client_id));
    add_valued(options, "ibkr-rows", "IBKR_ROWS", "Number of depth rows to request from IBKR",
               std::to_string(defaults.ibkr_rows));
    add_valued(options, "depth", "DEPTH", "Initial display depth (runtime-adjustable with +/- keys)",
               std::to_string(defaults.depth));
    add_valued(options, "luld-ws-url", "LULD_WS_URL", "Vellmarch API LULD WebSocket URL (ws://host:port/api/ws/luld)",
               defaults.luld_ws_url);
    add_flag(options, "luld-enabled", "Enable LULD price band display on startup");
    add_flag(options, "chart", "Enable price chart on startup");
    add_valued(options, "remote", "REMOTE", "Remote WebSocket URL for L2 relay", defaults.remote);
    add_valued(options, "api-key", "API_KEY",
               "API key for vellmarch-api WebSocket endpoints (LULD and remote L2) Can also embed in the URL as "
               "?api_key=<key>");
    add_valued(options, "log-level", "LOG_LEVEL", "Log level (trace, debug, info, warn, error)", defaults.log_level);
    add_valued(options, "log-file", "LOG_FILE", "Log file path", defaults.log_file);
    add_valued(options, "large-size", "LARGE_SIZE",
               "Mark ladder orders and Time & Sales prints of at least this size (a whole number from 1) "
               "[default: 4 x the median size shown]");
    add_valued(options, "memory-minutes", "MEMORY_MINUTES",
               "Minutes of the session kept in memory for rewind (1 to 240); older parts go to disk",
               std::to_string(defaults.memory_minutes));
    add_valued(options, "disk-cap-mb", "DISK_CAP_MB",
               "Largest size in MiB of the session's file on disk (64 to 1048576); past it the oldest part goes",
               std::to_string(defaults.disk_cap_mb));
    options.add_options()("help,h", "Print help");
    return options;
}

constexpr const char* symbol_help = "Stock symbol (e.g. ABAT). Optional for GUI — prompts if omitted";

std::string help_from(const po::options_description& options) {
    std::ostringstream text;
    text << "Level II market depth viewer\n\n"
         << "Usage: tessival [OPTIONS] [SYMBOL]\n\n"
         << "Arguments:\n"
         << "  [SYMBOL]  " << symbol_help << "\n\n"
         << options;
    return text.str();
}

// Turns the arguments into the parser's tokens, reporting what the parser
// lets through or cannot report safely. Its messages substitute '%name%'
// placeholders in a loop, so an unknown option spelled with one (say
// `--%canonical_option%`) would never finish; unknown options are therefore
// reported here. A separate argument that begins with a dash is read as an
// option, never as the value of the option before it. The parser refuses an
// empty value after '=', so `--host=` is handed over as `--host ""`.
// Everything after "--" is free-standing and passed on untouched.
Expected<std::vector<std::string>> tokens_for_parser(std::span<const std::string> args,
                                                     const po::options_description& options) {
    std::vector<std::string> tokens;
    tokens.reserve(args.size() + 1);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        if (arg == end_of_options) {
            tokens.insert(tokens.end(), args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
            return tokens;
        }
        tokens.emplace_back(arg);
        if (arg.size() < 2 || arg[0] != '-') continue;  // free-standing, or a lone "-"
        if (arg[1] != '-') {
            if (arg[1] != 'h') return unexpected("unrecognised option '" + std::string(arg) + "'");
            continue;
        }
        const std::size_t equals = arg.find('=');
        const std::string_view spelled = arg.substr(0, equals);
        const std::string_view name = spelled.substr(2);
        // A long name never begins with a dash: "---h" must not find -h.
        const po::option_description* option =
            name.starts_with('-') ? nullptr : options.find_nothrow(std::string(name), false);
        if (option == nullptr) return unexpected("unrecognised option '" + std::string(spelled) + "'");
        if (option->semantic()->max_tokens() == 0) continue;  // a flag; the parser refuses any value
        if (equals == std::string_view::npos) {
            const bool value_follows = i + 1 < args.size() && (args[i + 1] == "-" || !args[i + 1].starts_with('-'));
            if (!value_follows) {
                return unexpected("the required argument for option '" + std::string(arg) + "' is missing");
            }
            tokens.push_back(args[++i]);  // the value, whatever it looks like
        } else if (equals + 1 == arg.size()) {
            tokens.back() = std::string(spelled);
            tokens.emplace_back();
        }
    }
    return tokens;
}

template <std::integral Int>
std::optional<Int> parse_decimal(std::string_view text) {
    if constexpr (std::is_signed_v<Int>) {
        // An explicit plus sign is allowed for signed values, not "+-5".
        if (text.starts_with('+')) {
            text.remove_prefix(1);
            if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
        }
    }
    Int value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

const std::string* given(const po::variables_map& values, const char* name) {
    const auto found = values.find(name);
    return found == values.end() ? nullptr : &found->second.as<std::string>();
}

// Reads option `name` into `field` when it was given; fails on a value that
// is not a decimal integer from `lowest` to `highest` (by default the
// largest the field holds).
template <std::integral Int>
Status read_number(const po::variables_map& values, const char* name, Int& field,
                   Int lowest = std::numeric_limits<Int>::min(), Int highest = std::numeric_limits<Int>::max()) {
    const std::string* text = given(values, name);
    if (text == nullptr) return ok();
    const auto number = parse_decimal<Int>(*text);
    if (!number || *number < lowest || *number > highest) {
        return unexpected("the argument ('" + *text + "') for option '--" + name +
                          "' is invalid: expected a decimal integer from " + std::to_string(lowest) + " to " +
                          std::to_string(highest));
    }
    field = *number;
    return ok();
}

// The same for a field that stays absent unless the option was given.
template <std::integral Int>
Status read_number(const po::variables_map& values, const char* name, std::optional<Int>& field, Int lowest) {
    if (given(values, name) == nullptr) return ok();
    Int number{};
    if (auto status = read_number(values, name, number, lowest); !status) return status;
    field = number;
    return ok();
}

void read_text(const po::variables_map& values, const char* name, std::string& field) {
    if (const std::string* text = given(values, name)) field = *text;
}

void read_text(const po::variables_map& values, const char* name, std::optional<std::string>& field) {
    if (const std::string* text = given(values, name)) field = *text;
}

Expected<Args> parse_checked(std::span<const std::string> args) {
    // Every argument must be UTF-8, whatever its role.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (!is_valid_utf8(args[i])) return unexpected("argument " + std::to_string(i + 1) + " is not valid UTF-8");
    }

    // Unknown options and options robbed of their value, before the parser sees them.
    const po::options_description visible = visible_options();
    Expected<std::vector<std::string>> tokens = tokens_for_parser(args, visible);
    if (!tokens) return unexpected(tokens.error());

    // The parser: long options, one free-standing symbol, no option twice.
    po::options_description all;
    all.add(visible).add_options()("symbol", po::value<std::string>());
    po::positional_options_description positional;
    positional.add("symbol", 1);
    po::variables_map values;
    po::store(po::command_line_parser(*tokens).options(all).positional(positional).style(parser_style).run(), values);

    // Help is a failure that carries the help text.
    if (values.count("help") != 0) return unexpected(help_from(visible));

    // The values, checked one by one; untouched fields keep their defaults.
    Args result;
    read_text(values, "symbol", result.symbol);
    read_text(values, "host", result.host);
    if (auto status = read_number(values, "port", result.port); !status) return unexpected(status.error());
    if (auto status = read_number(values, "client-id", result.client_id); !status) return unexpected(status.error());
    if (auto status = read_number(values, "ibkr-rows", result.ibkr_rows); !status) return unexpected(status.error());
    if (auto status = read_number(values, "depth", result.depth); !status) return unexpected(status.error());
    read_text(values, "luld-ws-url", result.luld_ws_url);
    result.luld_enabled = values["luld-enabled"].as<bool>();
    result.chart = values["chart"].as<bool>();
    read_text(values, "remote", result.remote);
    read_text(values, "api-key", result.api_key);
    read_text(values, "log-level", result.log_level);
    read_text(values, "log-file", result.log_file);
    if (auto status = read_number(values, "large-size", result.large_size, std::uint64_t{1}); !status) {
        return unexpected(status.error());
    }
    if (auto status =
            read_number(values, "memory-minutes", result.memory_minutes, std::uint32_t{1}, std::uint32_t{240});
        !status) {
        return unexpected(status.error());
    }
    if (auto status = read_number(values, "disk-cap-mb", result.disk_cap_mb, std::uint64_t{64}, std::uint64_t{1} << 20);
        !status) {
        return unexpected(status.error());
    }
    return result;
}

}  // namespace

Expected<Args> parse_args(std::span<const std::string> args) {
    try {
        return parse_checked(args);
    } catch (const std::exception& error) {
        return unexpected(error.what());
    }
}

Expected<Args> parse_args(int argc, const char* const* argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; ++i) args.emplace_back(argv[i]);
    return parse_args(args);
}

std::string help_text() { return help_from(visible_options()); }

}  // namespace tessival::core
