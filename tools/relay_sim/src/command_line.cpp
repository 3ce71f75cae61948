#include "tessival/relay_sim/command_line.hpp"

#include <cmath>
#include <sstream>

#include <boost/asio/ip/address.hpp>
#include <boost/program_options.hpp>

namespace tessival::relay_sim {

namespace {

namespace po = boost::program_options;

po::options_description describe_options() {
    po::options_description general("General");
    general.add_options()("help", "show this help and exit")(
        "host", po::value<std::string>()->default_value("127.0.0.1"), "loopback address to listen on")(
        "port", po::value<long long>()->default_value(30083), "port to listen on; 0 picks a free one")(
        "api-key", po::value<std::string>(), "turn away (401) upgrades whose query lacks api_key=KEY")(
        "tls-cert", po::value<std::string>(), "PEM certificate chain: serve wss:// (with --tls-key)")(
        "tls-key", po::value<std::string>(), "PEM private key of --tls-cert")(
        "seed", po::value<unsigned long long>(), "seed of the simulated markets (default: random)");

    po::options_description market("Live market (the default mode)");
    market.add_options()("depth-rate", po::value<double>()->default_value(400.0),
                         "depth changes a second outside bursts")("trade-rate", po::value<double>()->default_value(5.0),
                                                                  "trades a second outside bursts")(
        "burst-factor", po::value<double>()->default_value(5.0), "both rates multiplied during a burst")(
        "ping-interval", po::value<long long>()->default_value(5000), "ms between \"Ping\" messages; 0: none")(
        "ws-ping-interval", po::value<long long>()->default_value(15000), "ms between WebSocket ping frames; 0: none")(
        "luld-interval", po::value<long long>()->default_value(1000), "ms between LULD band evaluations")(
        "record-sent", po::value<std::string>(),
        "append every data frame the L2 endpoint sends to this file, one line each, in the order sent");

    po::options_description modes("Other modes of the L2 endpoint (at most one)");
    modes.add_options()("flood", po::value<long long>(),
                        "after the subscribe request, send N depth changes as fast as possible")(
        "script", po::value<std::string>(), "play this script file on each connection")(
        "replay", po::value<std::string>(), "replay this recording on each connection")(
        "speed", po::value<double>()->default_value(1.0), "replay speed; 2 plays twice as fast")(
        "luld-script", po::value<std::string>(), "play this script file on the LULD endpoint instead");

    po::options_description faults("Faults");
    faults.add_options()("close-after-frames", po::value<long long>(), "end each connection after N data frames")(
        "close-after-ms", po::value<long long>(), "end each connection N ms after the upgrade")(
        "close-style", po::value<std::string>()->default_value("close"), "how a fault ends it: close | drop")(
        "refuse-status", po::value<long long>(), "answer every upgrade with this HTTP status (200-599)")(
        "malformed-ratio", po::value<double>()->default_value(0.0),
        "malformed frames mixed in per data frame, 0 to 1 (live and flood)")(
        "stop-reading-after-ms", po::value<long long>(), "read nothing from a client N ms after the upgrade")(
        "stall-after", po::value<long long>(),
        "N ms after the upgrade, send and read nothing more, not even a pong, and keep the connection open");

    po::options_description all("Usage: tessival-relay-sim [options]");
    all.add(general).add(market).add(modes).add(faults);
    return all;
}

// T must be exactly the type declared in describe_options(): as<T>() does not convert, and throws
// on another type or on an option that is absent and has no default. That exception would be
// thrown outside the try block of parse_command_line().
template <class T>
T get(const po::variables_map& values, const char* name) {
    return values[name].as<T>();
}

// Zero passes, because for several options it has a meaning of its own; a caller that cannot
// accept it checks again.
core::Expected<std::chrono::milliseconds> milliseconds(const po::variables_map& values, const char* name) {
    const auto value = get<long long>(values, name);
    if (value < 0) return core::unexpected(std::string("--") + name + " must be 0 or more");
    return std::chrono::milliseconds(value);
}

core::Expected<double> non_negative(const po::variables_map& values, const char* name) {
    const auto value = get<double>(values, name);
    // The isfinite() test is needed for NaN, which compares false with everything and would pass
    // the `value < 0.0` test; it also stops infinity.
    if (!std::isfinite(value) || value < 0.0) return core::unexpected(std::string("--") + name + " must be 0 or more");
    return value;
}

core::Status check_host(const std::string& host) {
    boost::system::error_code error;
    const auto address = boost::asio::ip::make_address(host, error);
    if (error) return core::unexpected("--host: not an IP address: " + host);
    if (!address.is_loopback())
        return core::unexpected("--host must be a loopback address (127.x.x.x or ::1), not " + host);
    return core::ok();
}

// Every value checked; the first problem is the answer.
core::Expected<SimOptions> read_options(const po::variables_map& values) {
    SimOptions options;
    options.host = get<std::string>(values, "host");
    if (auto host = check_host(options.host); !host) return core::unexpected(host.error());
    const auto port = get<long long>(values, "port");
    if (port < 0 || port > 65535) return core::unexpected("--port must be between 0 and 65535");
    options.port = static_cast<std::uint16_t>(port);
    if (values.count("api-key")) options.api_key = get<std::string>(values, "api-key");
    if (values.count("tls-cert") != values.count("tls-key"))
        return core::unexpected("--tls-cert and --tls-key go together");
    if (values.count("tls-cert")) {
        options.tls_certificate = get<std::string>(values, "tls-cert");
        options.tls_key = get<std::string>(values, "tls-key");
    }
    if (values.count("seed")) options.seed = get<unsigned long long>(values, "seed");

    // Rates and intervals.
    for (auto [name, target] :
         {std::pair{"depth-rate", &options.depth_rate}, std::pair{"trade-rate", &options.trade_rate},
          std::pair{"burst-factor", &options.burst_factor}}) {
        auto value = non_negative(values, name);
        if (!value) return core::unexpected(value.error());
        *target = *value;
    }
    for (auto [name, target] :
         {std::pair{"ping-interval", &options.ping_interval}, std::pair{"ws-ping-interval", &options.ws_ping_interval},
          std::pair{"luld-interval", &options.luld_interval}}) {
        auto value = milliseconds(values, name);
        if (!value) return core::unexpected(value.error());
        *target = *value;
    }
    if (options.luld_interval.count() == 0) return core::unexpected("--luld-interval must be above 0");
    if (values.count("record-sent")) options.record_sent_path = get<std::string>(values, "record-sent");

    // The mode: at most one of them.
    if (values.count("flood") + values.count("script") + values.count("replay") > 1) {
        return core::unexpected("choose at most one of --flood, --script and --replay");
    }
    if (values.count("flood")) {
        const auto frames = get<long long>(values, "flood");
        if (frames < 1) return core::unexpected("--flood must be at least 1");
        options.mode = SimMode::Flood;
        options.flood_depth_frames = static_cast<std::uint64_t>(frames);
    }
    if (values.count("script")) {
        options.mode = SimMode::Script;
        options.script_path = get<std::string>(values, "script");
    }
    if (values.count("replay")) {
        options.mode = SimMode::Replay;
        options.replay_path = get<std::string>(values, "replay");
    }
    options.replay_speed = get<double>(values, "speed");
    if (!std::isfinite(options.replay_speed) || options.replay_speed <= 0.0)
        return core::unexpected("--speed must be above 0");
    if (values.count("luld-script")) options.luld_script_path = get<std::string>(values, "luld-script");

    // Faults.
    if (values.count("close-after-frames")) {
        const auto frames = get<long long>(values, "close-after-frames");
        if (frames < 1) return core::unexpected("--close-after-frames must be at least 1");
        options.faults.close_after_frames = static_cast<std::uint64_t>(frames);
    }
    if (values.count("close-after-ms")) {
        auto after = milliseconds(values, "close-after-ms");
        if (!after) return core::unexpected(after.error());
        options.faults.close_after = *after;
    }
    if (values.count("stop-reading-after-ms")) {
        auto after = milliseconds(values, "stop-reading-after-ms");
        if (!after) return core::unexpected(after.error());
        options.faults.stop_reading_after = *after;
    }
    if (values.count("stall-after")) {
        auto after = milliseconds(values, "stall-after");
        if (!after) return core::unexpected(after.error());
        options.faults.stall_after = *after;
    }
    const auto style = get<std::string>(values, "close-style");
    if (style != "close" && style != "drop") return core::unexpected("--close-style must be close or drop");
    options.faults.close_style = style == "drop" ? CloseStyle::Drop : CloseStyle::Handshake;
    if (values.count("refuse-status")) {
        const auto status = get<long long>(values, "refuse-status");
        if (status < 200 || status > 599)
            return core::unexpected("--refuse-status must be an HTTP status from 200 to 599");
        options.refuse_status = static_cast<unsigned>(status);
    }
    options.malformed_ratio = get<double>(values, "malformed-ratio");
    if (!(options.malformed_ratio >= 0.0 && options.malformed_ratio <= 1.0)) {
        return core::unexpected("--malformed-ratio must be between 0 and 1");
    }
    return options;
}

}  // namespace

// Help is handled between parsing and validation. So --help --port=70000 prints the help, because
// the range check has not run, while --help --port=abc is an error, because the conversion to a
// number fails while parsing.
core::Expected<CommandLine> parse_command_line(int argc, const char* const* argv) {
    const auto description = describe_options();
    po::variables_map values;
    try {
        // The empty positional description makes a stray word an error; without it, store() would
        // skip words that belong to no option.
        const po::positional_options_description no_positionals;
        po::store(po::command_line_parser(argc, argv).options(description).positional(no_positionals).run(), values);
        po::notify(values);
    } catch (const po::error& error) {
        // po::error is the base of the library's parsing errors, such as an unknown option, a
        // malformed value or a repeated option, so one handler covers them.
        return core::unexpected(error.what());
    }
    if (values.count("help")) {
        std::ostringstream usage;
        usage << description;
        // The options stay at their defaults here, so a caller must look at help before using
        // them.
        return CommandLine{usage.str(), {}};
    }
    auto options = read_options(values);
    if (!options) return core::unexpected(options.error());
    return CommandLine{std::nullopt, std::move(options.value())};
}

}  // namespace tessival::relay_sim
