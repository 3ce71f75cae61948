// tessival-relay-sim: a local L2 relay and LULD feed for the demo, the tests
// and the benchmarks. See --help.
#include <iostream>

#include "tessival/relay_sim/command_line.hpp"
#include "tessival/relay_sim/simulator.hpp"

int main(int argc, char** argv) {
    const auto command_line = tessival::relay_sim::parse_command_line(argc, argv);
    if (!command_line) {
        std::cerr << "tessival-relay-sim: " << command_line.error() << " (see --help)" << std::endl;
        return 2;
    }
    if (command_line->help) {
        std::cout << *command_line->help;
        return 0;
    }
    return tessival::relay_sim::run_simulator(command_line->options);
}
