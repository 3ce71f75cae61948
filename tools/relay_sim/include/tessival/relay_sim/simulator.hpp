// The executable's body: the options turned into a running server with the
// scenario of each endpoint, one start line on standard output
// ("listening on 127.0.0.1:30083 (ws, live market, seed 42)"), one line per
// event after it, and a clean stop on SIGINT or SIGTERM.
#pragma once

#include "tessival/relay_sim/command_line.hpp"

namespace tessival::relay_sim {

// Runs until a signal; returns the process exit status (1 when the server
// cannot start or an input file is unusable, with one line on stderr).
[[nodiscard]] int run_simulator(const SimOptions& options);

}  // namespace tessival::relay_sim
