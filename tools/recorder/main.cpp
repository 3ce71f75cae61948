// tessival-record: captures a relay session into a file the relay simulator
// can replay (tessival-relay-sim --replay FILE).
//
//   tessival-record SYMBOL [--remote URL] [--api-key KEY] [--out FILE]
//
// Records until interrupted (SIGINT or SIGTERM), then flushes and exits.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/program_options.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "recorder.hpp"
#include "tessival/core/config.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/protocol/relay_protocol.hpp"

namespace po = boost::program_options;
namespace asio = boost::asio;

int main(int argc, char** argv) {
    po::options_description options("tessival-record: record a relay session for replay");
    std::string symbol;
    std::string remote = tessival::core::Args{}.remote;
    std::string api_key;
    std::string out;
    options.add_options()("help,h", "show this help")("symbol", po::value(&symbol), "stock symbol to record")(
        "remote", po::value(&remote), "relay WebSocket URL")(
        "api-key", po::value(&api_key), "API key appended as api_key")("out", po::value(&out),
                                                                       "file to write (standard output if omitted)");
    po::positional_options_description positional;
    positional.add("symbol", 1);
    po::variables_map values;
    try {
        po::store(po::command_line_parser(argc, argv).options(options).positional(positional).run(), values);
        po::notify(values);
    } catch (const std::exception& error) {
        std::cerr << "tessival-record: " << error.what() << "\n";
        return 2;
    }
    if (values.count("help") || symbol.empty()) {
        std::cerr << options << "\n";
        return values.count("help") ? 0 : 2;
    }

    // Lines go to the file (or standard output), flushed as they come.
    std::ofstream file;
    if (!out.empty()) {
        file.open(out, std::ios::out | std::ios::trunc);
        if (!file) {
            std::cerr << "tessival-record: cannot write " << out << "\n";
            return 1;
        }
    }
    std::ostream& sink = out.empty() ? std::cout : file;

    // Log lines go to standard error, so that standard output can carry the recording.
    tessival::core::ScopedLogSink log_to_stderr(
        tessival::core::make_console_sink(stderr, tessival::core::log_colours_from_environment()));
    asio::io_context context;
    const std::string url = tessival::protocol::relay_url_with_key(
        remote, api_key.empty() ? std::nullopt : std::optional<std::string>(api_key));
    asio::co_spawn(context,
                   tessival::recorder::record_relay({url, symbol},
                                                    [&](const std::string& line) {
                                                        sink << line << '\n';
                                                        sink.flush();
                                                        return static_cast<bool>(sink);
                                                    }),
                   [&](const std::exception_ptr&, std::uint64_t) { context.stop(); });

    // Stop on SIGINT or SIGTERM.
    asio::signal_set signals(context, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { context.stop(); });
    context.run();
    sink.flush();
    std::cerr << "tessival-record: stopped\n";
    return 0;
}
