// The command line of tessival-relay-sim: every option, its default, and
// the checks that turn a bad value into one clear line of error.
//
// Parsing touches nothing outside the arguments: files named by options are
// read later, when the simulator starts.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "tessival/core/expected.hpp"
#include "tessival/relay_sim/session.hpp"

namespace tessival::relay_sim {

enum class SimMode : std::uint8_t { Live, Flood, Script, Replay };

struct SimOptions {
    std::string host = "127.0.0.1";
    std::uint16_t port = 30083;
    std::optional<std::string> api_key;
    std::optional<std::string> tls_certificate;
    std::optional<std::string> tls_key;
    std::optional<std::uint64_t> seed;  // none: a random seed, printed at start

    // The live market.
    double depth_rate = 400.0;
    double trade_rate = 5.0;
    double burst_factor = 5.0;
    std::chrono::milliseconds ping_interval{5000};
    std::chrono::milliseconds ws_ping_interval{15000};
    std::chrono::milliseconds luld_interval{1000};
    std::optional<std::string> record_sent_path;  // every data frame the live L2 endpoint sends

    // The mode of the L2 endpoint and its inputs.
    SimMode mode = SimMode::Live;
    std::uint64_t flood_depth_frames = 0;
    std::string script_path;
    std::string replay_path;
    double replay_speed = 1.0;
    std::optional<std::string> luld_script_path;

    // Faults.
    SessionFaults faults;
    std::optional<unsigned> refuse_status;
    double malformed_ratio = 0.0;
};

struct CommandLine {
    std::optional<std::string> help;  // set when --help asked for the usage text
    SimOptions options;
};

// The options of argv[1..argc), or one line saying what is wrong.
[[nodiscard]] core::Expected<CommandLine> parse_command_line(int argc, const char* const* argv);

}  // namespace tessival::relay_sim
