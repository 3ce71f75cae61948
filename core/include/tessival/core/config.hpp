// The command line of the viewer: one record, `Args`, with its option table,
// defaults and value checks.
//
// Invariants: a successful parse yields a record whose every field not named
// on the command line holds the default written below; a failed parse yields
// only an error text (the parser's message, or the help text when help was
// asked for) and never throws. Every argument is checked to be UTF-8, every
// number is decimal and range-checked (`large_size` from 1, `memory_minutes`
// from 1 to 240, `disk_cap_mb` from 64 to 1,048,576), and no option
// may appear twice.
// Cost: one pass over the arguments plus building the option table per call;
// meant to run once at start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tessival/core/expected.hpp"

namespace tessival::core {

// Address of the relay server used when the command line names none.
inline constexpr const char* default_relay_host = "127.0.0.1";

struct Args {
    std::optional<std::string> symbol;
    std::string host = default_relay_host;
    std::uint16_t port = 30401;
    std::int32_t client_id = 1100;
    std::int32_t ibkr_rows = 10;
    std::uint64_t depth = 15;
    std::string luld_ws_url = std::string("ws://") + default_relay_host + ":30083/api/ws/luld";
    bool luld_enabled = false;
    bool chart = false;
    std::string remote = std::string("ws://") + default_relay_host + ":30083/api/ws/l2";
    std::optional<std::string> api_key;
    std::string log_level = "info";
    std::string log_file = "/tmp/tessival-tui.log";
    // Orders and prints of at least this size count as large; absent, the
    // viewer works the threshold out from the sizes it shows. Never zero.
    std::optional<std::uint64_t> large_size;
    // How much of the kept session stays in memory, in minutes (1 to 240);
    // older parts go to the session's file on disk.
    std::uint32_t memory_minutes = 30;
    // The cap on the session's file on disk, in MiB (64 to 1,048,576).
    std::uint64_t disk_cap_mb = 2048;

    friend bool operator==(const Args&, const Args&) = default;
};

// Parses the arguments that follow the program name.
Expected<Args> parse_args(std::span<const std::string> args);

// Parses a process's argument vector; argv[0] (the program name) is skipped.
Expected<Args> parse_args(int argc, const char* const* argv);

// The text that `--help` produces.
std::string help_text();

}  // namespace tessival::core
