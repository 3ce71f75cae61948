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
#include <thread>
#include <vector>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/startup.hpp"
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

// Counts the events the back end sends; keeps only the last "depth-update".
class CountingWindow final : public app::Window {
public:
    void emit(std::string_view event, std::string payload_json) override {
        const std::lock_guard lock(mutex_);
        auto& count = counts_[std::string(event)];
        ++count.events;
        count.bytes += payload_json.size();
        if (event == "depth-update") last_depth_update_ = std::move(payload_json);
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

}  // namespace

int main(int argc, char** argv) {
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
    const std::uint64_t frames = arguments["frames"].as<std::uint64_t>();

    // The flood: in this process on its own thread, or the caller's simulator.
    std::unique_ptr<relay_sim::Server> server;
    std::string relay_url;
    if (arguments.count("remote")) {
        relay_url = arguments["remote"].as<std::string>();
    } else {
        relay_sim::ServerOptions options;
        relay_sim::FloodOptions flood;
        flood.depth_frames = frames;
        options.routes["/api/ws/l2"] = relay_sim::flood_handler(flood);
        auto started = relay_sim::Server::start(std::move(options));
        if (!started) {
            std::fprintf(stderr, "cannot start the simulator: %s\n", started.error().c_str());
            return 1;
        }
        server = std::move(*started);
        relay_url = server->url("/api/ws/l2");
    }

    // The back end's runtime.
    const unsigned thread_count = runtime_threads();
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < thread_count; ++i) threads.emplace_back([&] { context.run(); });

    app::StartupValues values;
    values.settings.remote = relay_url;
    values.settings.luld_ws_url = "ws://127.0.0.1:1/api/ws/luld";  // LULD stays off
    values.depth = 50;
    auto window = std::make_shared<CountingWindow>();
    const app::AppHandle handle{context.get_executor(), window};
    auto state = app::setup_app(handle, values);
    auto on_runtime = [&](auto body) {
        return boost::asio::co_spawn(context, std::move(body), boost::asio::use_future).get();
    };
    auto applied = [&] {
        return on_runtime([&]() -> boost::asio::awaitable<std::uint64_t> {
            auto book = co_await state->book.lock();
            co_return book->update_count();
        });
    };

    // Connect, then follow the book until the flood is in: with a known flood
    // size once that many records are applied and the count has settled,
    // otherwise once it stops moving; a long standstill ends the run as stalled.
    const bool known_size = server || !arguments["frames"].defaulted();
    const long rss_before = resident_kib();
    on_runtime([&]() -> boost::asio::awaitable<void> { co_await app::start_stream(handle, state, "FLOOD"); }());
    std::uint64_t first = 0;
    const auto connected = Clock::now();
    while ((first = applied()) == 0) {
        if (Clock::now() - connected > 30s) {
            std::fprintf(stderr, "no depth record arrived from %s within 30 s\n", relay_url.c_str());
            return 1;
        }
        std::this_thread::sleep_for(100us);
    }
    const auto started = Clock::now();
    const double cpu_at_start = cpu_seconds();
    std::uint64_t last = first;
    Clock::time_point last_change = started;
    double cpu_at_last_change = cpu_at_start;
    Clock::duration longest_pause{};
    std::vector<long> rss_samples;
    auto next_sample = started;
    const auto settled = [&] {
        const auto still = Clock::now() - last_change;
        if (known_size && last >= frames) return still >= 200ms;
        return known_size ? still >= 10s : still >= 500ms;
    };
    while (!settled()) {
        std::this_thread::sleep_for(1ms);
        const std::uint64_t now_applied = applied();
        if (now_applied != last) {
            longest_pause = std::max(longest_pause, Clock::now() - last_change);
            last = now_applied;
            last_change = Clock::now();
            cpu_at_last_change = cpu_seconds();
        }
        if (Clock::now() >= next_sample) {
            rss_samples.push_back(resident_kib());
            next_sample += 250ms;
        }
    }
    const bool complete = !known_size || last >= frames;
    const double seconds = std::chrono::duration<double>(last_change - started).count();
    const double rate = seconds > 0 ? static_cast<double>(last - first) / seconds : 0.0;
    const double cpu = cpu_at_last_change - cpu_at_start;
    const double longest_pause_ms = std::chrono::duration<double, std::milli>(longest_pause).count();

    if (!complete) {
        std::printf("STALLED               : %llu of %llu depth records applied, then nothing for 10 s\n",
                    static_cast<unsigned long long>(last), static_cast<unsigned long long>(frames));
    }
    std::printf(
        "depth records applied : %llu (%s)\n", static_cast<unsigned long long>(last),
        server ? ("the in-process flood sent " + std::to_string(frames) + " depth frames after its snapshot").c_str()
               : ("from " + relay_url).c_str());
    std::printf("ingest rate           : %.0f depth messages/s over %.2f s, %u runtime threads\n", rate, seconds,
                thread_count);
    std::printf("CPU time              : %.2f s (%.0f%% of a core%s)\n", cpu, seconds > 0 ? cpu / seconds * 100 : 0.0,
                server ? ", simulator included" : "");
    std::printf("depth-update events   : %llu\n", static_cast<unsigned long long>(window->events("depth-update")));
    std::printf("longest pause         : %.1f ms between two changes of the count\n", longest_pause_ms);
    std::printf("resident memory       : %ld KiB before connect;", rss_before);
    for (long sample : rss_samples) std::printf(" %ld", sample);
    std::printf(" KiB during the run\n");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory  : %ld KiB%s\n", usage.ru_maxrss, server ? " (simulator included)" : "");

    if (arguments.count("json")) {
        nlohmann::json figures;
        figures["complete"] = complete;
        figures["applied"] = last;
        figures["measured_records"] = last - first;
        figures["seconds"] = seconds;
        figures["rate"] = rate;
        figures["cpu_seconds"] = cpu;
        figures["longest_pause_ms"] = longest_pause_ms;
        figures["runtime_threads"] = thread_count;
        figures["in_process_simulator"] = server != nullptr;
        figures["depth_update_events"] = window->events("depth-update");
        figures["depth_update_bytes"] = window->bytes("depth-update");
        figures["rss_before_kib"] = rss_before;
        figures["rss_samples_kib"] = rss_samples;
        figures["peak_rss_kib"] = usage.ru_maxrss;
        // The book as the last event showed it, to compare with other clients of the same flood.
        const auto last_event = nlohmann::json::parse(window->last_depth_update(), nullptr, false);
        if (last_event.is_object()) {
            figures["last_depth_update"] = {{"bids", last_event["bids"]},
                                            {"asks", last_event["asks"]},
                                            {"update_count", last_event["update_count"]}};
        }
        std::ofstream(arguments["json"].as<std::string>()) << figures.dump(2) << "\n";
    }

    on_runtime(app::tear_down_stream(handle, state));
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
    return complete ? 0 : 1;
}
