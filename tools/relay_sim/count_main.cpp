// tessival-relay-count: subscribes to a flooding tessival-relay-sim, counts
// what arrives until the flood's end, and prints the rate. See --help.
#include <cstdio>
#include <iostream>

#include <boost/program_options.hpp>

#include "tessival/relay_sim/counting_client.hpp"

namespace po = boost::program_options;
using tessival::relay_sim::CountMethod;
using tessival::relay_sim::CountOptions;

// Turns the options into one blocking count and a single result line. Exits with 0 for help or a
// flood seen to its end, 1 when the count fails or ends without flood_done, and 2 for a bad
// command line.
int main(int argc, char** argv) {
    po::options_description description("Usage: tessival-relay-count [options]");
    description.add_options()("help", "show this help and exit")(
        "host", po::value<std::string>()->default_value("127.0.0.1"), "loopback address of the simulator")(
        "port", po::value<long long>()->default_value(30083), "its port")(
        "path", po::value<std::string>()->default_value("/api/ws/l2"), "the upgrade target")(
        "symbol", po::value<std::string>()->default_value("FLOOD"), "the symbol to subscribe to")(
        "beast", "read whole messages with Beast instead of parsing frame headers");
    po::variables_map values;
    try {
        // Unknown options and values of the wrong type throw here, and the catch turns them into
        // exit code 2.
        po::store(po::command_line_parser(argc, argv).options(description).run(), values);
        po::notify(values);
    } catch (const po::error& error) {
        std::cerr << "tessival-relay-count: " << error.what() << " (see --help)" << std::endl;
        return 2;
    }
    // Tested before the port range, so --help with --port 0 still prints the usage.
    if (values.count("help")) {
        std::cout << description;
        return 0;
    }
    const auto port = values["port"].as<long long>();
    // Must precede the narrowing cast below, which would turn 70000 into 4464.
    if (port < 1 || port > 65535) {
        std::cerr << "tessival-relay-count: --port must be between 1 and 65535" << std::endl;
        return 2;
    }

    CountOptions options;
    options.host = values["host"].as<std::string>();
    options.port = static_cast<std::uint16_t>(port);
    options.target = values["path"].as<std::string>();
    options.symbol = values["symbol"].as<std::string>();
    // The option takes no value; its presence alone selects Beast.
    options.method = values.count("beast") ? CountMethod::BeastMessages : CountMethod::RawFrames;
    const auto report = tessival::relay_sim::count_flood(options);
    if (!report) {
        std::cerr << "tessival-relay-count: " << report.error() << std::endl;
        return 1;
    }

    // Keeps the divisions below from dividing by zero; the line still prints the measured time.
    const double seconds = report->seconds > 0 ? report->seconds : 1e-9;
    const double frames = static_cast<double>(report->text_frames + report->other_frames);
    // MB means 1e6 bytes: 3,000,000 frames and 600,000,000 bytes in 2 s print as 1500000 frames/s
    // and 300 MB/s. The temporary string behind c_str() lives until the whole printf call ends.
    std::printf("counted %llu text and %llu other frames (%s) in %.3f s: %.0f frames/s, %.0f MB/s\n",
                static_cast<unsigned long long>(report->text_frames),
                static_cast<unsigned long long>(report->other_frames),
                report->reported_depth_frames
                    ? ("flood reported " + std::to_string(*report->reported_depth_frames) + " depth frames").c_str()
                    : "no flood_done seen",
                report->seconds, frames / seconds, static_cast<double>(report->bytes) / seconds / 1e6);
    // The figures are printed either way, but a count without flood_done is reported to the shell
    // as a failure.
    return report->reported_depth_frames ? 0 : 1;
}
