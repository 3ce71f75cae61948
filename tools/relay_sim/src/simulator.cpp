/*
 * Turns a SimOptions into a running server and blocks until a signal ends it. run_simulator
 * settles the seed, builds one handler for each of the two paths, hands both to Server::start and
 * then waits on a signal set. Everything that reads an input file comes before the start, so an
 * unusable script, recording or TLS file ends the run with status 1 before a port is opened.
 * Errors travel up as core::Expected, and fail prints them to stderr.
 */
#include "tessival/relay_sim/simulator.hpp"

#include <csignal>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"

namespace tessival::relay_sim {

using protocol::read_recording;

namespace {

constexpr std::string_view kL2Path = "/api/ws/l2";
constexpr std::string_view kLuldPath = "/api/ws/luld";

// Lines from any thread, whole and in order.
void print_line(std::string_view line) {
    // One mutex for all callers: the server logs through this function while the main thread
    // prints its own lines.
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

int fail(std::string_view message) {
    std::cerr << "tessival-relay-sim: " << message << std::endl;
    return 1;
}

std::string_view mode_name(SimMode mode) {
    switch (mode) {
        case SimMode::Live:
            return "live market";
        case SimMode::Flood:
            return "flood";
        case SimMode::Script:
            return "script";
        case SimMode::Replay:
            return "replay";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "live market";
}

// A file that takes whole lines from any thread, in the order they come.
class SentRecord {
public:
    explicit SentRecord(const std::string& path) : file_(path, std::ios::app) {}
    bool is_open() const { return file_.is_open(); }
    void add(std::string_view line) {
        const std::lock_guard lock(mutex_);
        file_ << line << '\n';
        // Flushed line by line, still under the lock, so the file can be followed while the
        // simulator runs.
        file_.flush();
    }

private:
    std::mutex mutex_;
    std::ofstream file_;
};

// The L2 endpoint's scenario for the mode, or why its input is unusable.
core::Expected<Handler> l2_handler(const SimOptions& options, std::uint64_t seed,
                                   const std::shared_ptr<PriceBoard>& board) {
    switch (options.mode) {
        case SimMode::Flood:
            return flood_handler(FloodOptions{options.flood_depth_frames, seed, options.malformed_ratio});
        case SimMode::Script: {
            auto script = script::load_script(options.script_path);
            if (!script) return core::unexpected(script.error());
            return script_handler(std::move(script.value()));
        }
        case SimMode::Replay: {
            // Binary mode keeps the recorded bytes free of newline translation.
            std::ifstream file(options.replay_path, std::ios::binary);
            if (!file) return core::unexpected("cannot read recording " + options.replay_path);
            auto frames = read_recording(file);
            if (!frames) return core::unexpected(options.replay_path + ": " + frames.error());
            return replay_handler(std::move(frames.value()), options.replay_speed);
        }
        case SimMode::Live:
            break;
    }
    // Stays empty without a record path. Only live mode gets this far, so the other modes never
    // open the record file.
    std::function<void(std::string_view)> sent;
    if (options.record_sent_path) {
        // Shared because std::function needs a copyable callable and SentRecord holds a mutex; the
        // file stays open as long as a copy of the callback lives.
        auto record = std::make_shared<SentRecord>(*options.record_sent_path);
        if (!record->is_open()) return core::unexpected("cannot write " + *options.record_sent_path);
        sent = [record](std::string_view text) { record->add(text); };
    }
    return live_l2_handler(LiveMarketOptions{seed, options.depth_rate, options.trade_rate, options.burst_factor,
                                             options.ping_interval, options.ws_ping_interval, options.malformed_ratio,
                                             board, std::move(sent)});
}

core::Expected<Handler> luld_endpoint_handler(const SimOptions& options, std::uint64_t seed,
                                              const std::shared_ptr<PriceBoard>& board) {
    // The mode plays no part here: only the script path decides. The board is the one the live L2
    // handler gets; in the other modes no L2 handler holds it.
    if (!options.luld_script_path)
        return luld_handler(LuldOptions{seed, options.ping_interval, options.luld_interval, board});
    auto script = script::load_script(*options.luld_script_path);
    if (!script) return core::unexpected(script.error());
    return script_handler(std::move(script.value()));
}

}  // namespace

int run_simulator(const SimOptions& options) {
    // The start line prints the seed, so a drawn one can be passed back through options.seed to
    // repeat a run.
    const std::uint64_t seed = options.seed.value_or(std::random_device{}());

    // The server's options and the scenario of each endpoint.
    ServerOptions server_options;
    server_options.host = options.host;
    server_options.port = options.port;
    server_options.api_key = options.api_key;
    server_options.refuse_status = options.refuse_status;
    server_options.faults = options.faults;
    server_options.log = print_line;
    if (options.tls_certificate) {
        auto tls = load_tls_files(*options.tls_certificate, *options.tls_key);
        if (!tls) return fail(tls.error());
        server_options.tls = std::move(tls.value());
    }
    const auto board = std::make_shared<PriceBoard>();
    auto l2 = l2_handler(options, seed, board);
    if (!l2) return fail(l2.error());
    auto luld = luld_endpoint_handler(options, seed, board);
    if (!luld) return fail(luld.error());
    server_options.routes.emplace(kL2Path, std::move(l2.value()));
    server_options.routes.emplace(kLuldPath, std::move(luld.value()));

    // Listen, and say where.
    auto server = Server::start(std::move(server_options));
    if (!server) return fail(server.error());
    const auto url = (*server)->url("");
    print_line("listening on " + url.substr(url.find("://") + 3) + " (" + url.substr(0, url.find(':')) + ", " +
               std::string(mode_name(options.mode)) + ", seed " + std::to_string(seed) + ")");

    // Serve until SIGINT or SIGTERM.
    boost::asio::io_context signals_context;
    boost::asio::signal_set signals(signals_context, SIGINT, SIGTERM);
    signals.async_wait([](const boost::system::error_code&, int signal_number) {
        print_line(std::string("stopping on ") + (signal_number == SIGINT ? "SIGINT" : "SIGTERM"));
    });
    // Blocks this thread. The one signal wait is the context's only work, so run returns after the
    // first signal and the server is stopped next.
    signals_context.run();
    (*server)->stop();
    return 0;
}

}  // namespace tessival::relay_sim
