// End-to-end ingest: a flooding relay simulator feeds a running back end over
// loopback (relay client -> depth queue -> depth task -> book), as the viewer
// runs when connected at depth 50, with the 100 ms "depth-update" events going
// to a window that only counts them.
//
//   tessival_ingest_bench [DEPTH_FRAMES] [--remote URL] [--json FILE]
//
// Without --remote the simulator runs in this process on its own thread and
// floods DEPTH_FRAMES depth changes (default 20,000,000); with --remote the
// back end subscribes to URL, a `tessival-relay-sim --flood N` started by the
// caller; give N as DEPTH_FRAMES so that the run ends when all is in. A count
// that stands still for 10 s before then is reported as a stall (exit 1).
// INGEST_THREADS sets the back end's runtime threads (default 2, as on the
// target machine). Prints depth records applied per second and the
// resident memory through the run to show it stays flat; --json also writes
// the figures as one JSON object.
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <boost/program_options.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/events.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/expected.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"

namespace {

using namespace tessival;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace po = boost::program_options;

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

unsigned runtime_threads() {
    const char* text = std::getenv("INGEST_THREADS");
    if (text == nullptr) return 2;
    const long threads = std::strtol(text, nullptr, 10);
    return threads >= 1 && threads <= 64 ? static_cast<unsigned>(threads) : 2;
}

// Counts the events the back end sends; keeps only the last depth update.
class CountingWindow final : public app::Window {
public:
    void emit(std::string_view event, std::string payload_json) override {
        const std::lock_guard lock(mutex_);
        auto& count = counts_[std::string(event)];
        ++count.events;
        count.bytes += payload_json.size();
        if (event == app::kDepthUpdateEvent) last_depth_update_ = std::move(payload_json);
    }
    void set_title(std::string) override {}
    core::Status set_always_on_top(bool) override { return core::ok(); }
    core::Status close() override { return core::ok(); }
    void notify(app::AlertNotice) override {}

    [[nodiscard]] std::uint64_t events(const std::string& name) const {
        const std::lock_guard lock(mutex_);
        const auto found = counts_.find(name);
        return found == counts_.end() ? 0 : found->second.events;
    }
    [[nodiscard]] std::uint64_t bytes(const std::string& name) const {
        const std::lock_guard lock(mutex_);
        const auto found = counts_.find(name);
        return found == counts_.end() ? 0 : found->second.bytes;
    }

    [[nodiscard]] std::string last_depth_update() const {
        const std::lock_guard lock(mutex_);
        return last_depth_update_;
    }

private:
    struct Count {
        std::uint64_t events = 0;
        std::uint64_t bytes = 0;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Count> counts_;
    std::string last_depth_update_;
};

// What the command line asks for.
struct Options {
    std::uint64_t frames = 0;
    bool frames_given = false;
    std::optional<std::string> remote;
    std::optional<std::string> json;
};

// The options, or the exit status when the run ends here (help, a bad option).
std::variant<Options, int> parse_options(int argc, char** argv) {
    po::options_description description("Usage: tessival_ingest_bench [DEPTH_FRAMES] [options]");
    description.add_options()("help", "show this help and exit")(
        "frames", po::value<std::uint64_t>()->default_value(20'000'000), "depth changes the in-process flood sends")(
        "remote", po::value<std::string>(),
        "subscribe to this flooding simulator instead (ws://127.0.0.1:PORT/api/ws/l2)")(
        "json", po::value<std::string>(), "also write the figures to this file as JSON");
    po::positional_options_description positional;
    positional.add("frames", 1);
    po::variables_map arguments;
    try {
        po::store(po::command_line_parser(argc, argv).options(description).positional(positional).run(), arguments);
        po::notify(arguments);
    } catch (const po::error& error) {
        std::cerr << "tessival_ingest_bench: " << error.what() << "\n" << description;
        return 2;
    }
    if (arguments.count("help")) {
        std::cout << description;
        return 0;
    }
    Options options;
    options.frames = arguments["frames"].as<std::uint64_t>();
    options.frames_given = !arguments["frames"].defaulted();
    if (arguments.count("remote")) options.remote = arguments["remote"].as<std::string>();
    if (arguments.count("json")) options.json = arguments["json"].as<std::string>();
    return options;
}

// The flood: in this process on its own thread (server set), or the caller's simulator.
struct Flood {
    std::unique_ptr<relay_sim::Server> server;
    std::string url;
};

core::Expected<Flood> start_flood(const Options& options) {
    if (options.remote) return Flood{nullptr, *options.remote};
    relay_sim::ServerOptions server_options;
    relay_sim::FloodOptions flood;
    flood.depth_frames = options.frames;
    server_options.routes["/api/ws/l2"] = relay_sim::flood_handler(flood);
    auto started = relay_sim::Server::start(std::move(server_options));
    if (!started) return core::unexpected("cannot start the simulator: " + started.error());
    std::string url = (*started)->url("/api/ws/l2");
    return Flood{std::move(*started), std::move(url)};
}

// The back end's runtime and a back end on it, connected to nothing yet,
// its events counted.
class Backend {
public:
    Backend(const std::string& relay_url, unsigned thread_count)
        : thread_count_(thread_count), work_(boost::asio::make_work_guard(context_)) {
        for (unsigned i = 0; i < thread_count; ++i) threads_.emplace_back([this] { context_.run(); });
        app::StartupValues values;
        values.settings.remote = relay_url;
        values.settings.luld_ws_url = "ws://127.0.0.1:1/api/ws/luld";  // LULD stays off
        values.depth = 50;
        state_ = app::setup_app(handle_, values);
    }
    Backend(const Backend&) = delete;
    Backend& operator=(const Backend&) = delete;
    ~Backend() {
        run(app::tear_down_stream(handle_, state_));
        work_.reset();
        context_.stop();
        for (auto& thread : threads_) thread.join();
    }

    void connect() {
        run([this]() -> boost::asio::awaitable<void> { co_await app::start_stream(handle_, state_, "FLOOD"); }());
    }
    // Depth records the book has applied.
    std::uint64_t applied() {
        return run([this]() -> boost::asio::awaitable<std::uint64_t> {
            auto book = co_await state_->book.lock();
            co_return book->update_count();
        }());
    }
    [[nodiscard]] unsigned thread_count() const { return thread_count_; }
    [[nodiscard]] const CountingWindow& window() const { return *window_; }

private:
    template <typename T>
    T run(boost::asio::awaitable<T> body) {
        return boost::asio::co_spawn(context_, std::move(body), boost::asio::use_future).get();
    }

    unsigned thread_count_;
    boost::asio::io_context context_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    std::vector<std::thread> threads_;
    std::shared_ptr<CountingWindow> window_ = std::make_shared<CountingWindow>();
    app::AppHandle handle_{context_.get_executor(), window_};
    std::shared_ptr<app::AppState> state_;
};

// What one run measured.
struct Figures {
    bool complete = false;
    std::uint64_t first = 0;  // applied when the measurement began
    std::uint64_t last = 0;   // applied when the count last moved
    double seconds = 0.0;
    double rate = 0.0;
    double cpu = 0.0;
    double longest_pause_ms = 0.0;
    long rss_before = 0;
    std::vector<long> rss_samples;
    long peak_rss = 0;
};

// Connects, then follows the book until the flood is in: with a known flood
// size once that many records are applied and the count has settled,
// otherwise once it stops moving; a long standstill ends the run as stalled.
// None when no record came within 30 s.
std::optional<Figures> measure(Backend& backend, std::uint64_t frames, bool known_size) {
    Figures figures;
    figures.rss_before = resident_kib();
    backend.connect();
    const auto connected = Clock::now();
    while ((figures.first = backend.applied()) == 0) {
        if (Clock::now() - connected > 30s) return std::nullopt;
        std::this_thread::sleep_for(100us);
    }
    const auto started = Clock::now();
    const double cpu_at_start = cpu_seconds();
    std::uint64_t last = figures.first;
    Clock::time_point last_change = started;
    double cpu_at_last_change = cpu_at_start;
    Clock::duration longest_pause{};
    auto next_sample = started;
    const auto settled = [&] {
        const auto still = Clock::now() - last_change;
        if (known_size && last >= frames) return still >= 200ms;
        return known_size ? still >= 10s : still >= 500ms;
    };
    while (!settled()) {
        std::this_thread::sleep_for(1ms);
        const std::uint64_t now_applied = backend.applied();
        if (now_applied != last) {
            longest_pause = std::max(longest_pause, Clock::now() - last_change);
            last = now_applied;
            last_change = Clock::now();
            cpu_at_last_change = cpu_seconds();
        }
        if (Clock::now() >= next_sample) {
            figures.rss_samples.push_back(resident_kib());
            next_sample += 250ms;
        }
    }
    figures.complete = !known_size || last >= frames;
    figures.last = last;
    figures.seconds = std::chrono::duration<double>(last_change - started).count();
    figures.rate = figures.seconds > 0 ? static_cast<double>(last - figures.first) / figures.seconds : 0.0;
    figures.cpu = cpu_at_last_change - cpu_at_start;
    figures.longest_pause_ms = std::chrono::duration<double, std::milli>(longest_pause).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    figures.peak_rss = usage.ru_maxrss;
    return figures;
}

void print_figures(const Figures& figures, const Backend& backend, const Flood& flood, std::uint64_t frames) {
    const bool in_process = flood.server != nullptr;
    if (!figures.complete) {
        std::printf("STALLED               : %llu of %llu depth records applied, then nothing for 10 s\n",
                    static_cast<unsigned long long>(figures.last), static_cast<unsigned long long>(frames));
    }
    std::printf(
        "depth records applied : %llu (%s)\n", static_cast<unsigned long long>(figures.last),
        in_process
            ? ("the in-process flood sent " + std::to_string(frames) + " depth frames after its snapshot").c_str()
            : ("from " + flood.url).c_str());
    std::printf("ingest rate           : %.0f depth messages/s over %.2f s, %u runtime threads\n", figures.rate,
                figures.seconds, backend.thread_count());
    std::printf("CPU time              : %.2f s (%.0f%% of a core%s)\n", figures.cpu,
                figures.seconds > 0 ? figures.cpu / figures.seconds * 100 : 0.0,
                in_process ? ", simulator included" : "");
    std::printf("depth-update events   : %llu\n",
                static_cast<unsigned long long>(backend.window().events(std::string(app::kDepthUpdateEvent))));
    std::printf("longest pause         : %.1f ms between two changes of the count\n", figures.longest_pause_ms);
    std::printf("resident memory       : %ld KiB before connect;", figures.rss_before);
    for (long sample : figures.rss_samples) std::printf(" %ld", sample);
    std::printf(" KiB during the run\n");
    std::printf("peak resident memory  : %ld KiB%s\n", figures.peak_rss, in_process ? " (simulator included)" : "");
}

void write_figures(const Figures& figures, const Backend& backend, bool in_process, const std::string& file) {
    const std::string depth_update(app::kDepthUpdateEvent);
    nlohmann::json out;
    out["complete"] = figures.complete;
    out["applied"] = figures.last;
    out["measured_records"] = figures.last - figures.first;
    out["seconds"] = figures.seconds;
    out["rate"] = figures.rate;
    out["cpu_seconds"] = figures.cpu;
    out["longest_pause_ms"] = figures.longest_pause_ms;
    out["runtime_threads"] = backend.thread_count();
    out["in_process_simulator"] = in_process;
    out["depth_update_events"] = backend.window().events(depth_update);
    out["depth_update_bytes"] = backend.window().bytes(depth_update);
    out["rss_before_kib"] = figures.rss_before;
    out["rss_samples_kib"] = figures.rss_samples;
    out["peak_rss_kib"] = figures.peak_rss;
    // The book as the last event showed it, to compare with other clients of the same flood.
    const auto last_event = nlohmann::json::parse(backend.window().last_depth_update(), nullptr, false);
    if (last_event.is_object()) {
        out["last_depth_update"] = {
            {"bids", last_event["bids"]}, {"asks", last_event["asks"]}, {"update_count", last_event["update_count"]}};
    }
    std::ofstream(file) << out.dump(2) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    const auto parsed = parse_options(argc, argv);
    if (const int* status = std::get_if<int>(&parsed)) return *status;
    const Options& options = std::get<Options>(parsed);

    auto flood = start_flood(options);
    if (!flood) {
        std::fprintf(stderr, "%s\n", flood.error().c_str());
        return 1;
    }
    Backend backend(flood->url, runtime_threads());
    const bool known_size = flood->server || options.frames_given;
    const auto figures = measure(backend, options.frames, known_size);
    if (!figures) {
        std::fprintf(stderr, "no depth record arrived from %s within 30 s\n", flood->url.c_str());
        return 1;
    }
    print_figures(*figures, backend, *flood, options.frames);
    if (options.json) write_figures(*figures, backend, flood->server != nullptr, *options.json);
    return figures->complete ? 0 : 1;
}
