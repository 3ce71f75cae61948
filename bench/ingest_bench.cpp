// End-to-end ingest: the relay simulator floods a running back end over
// loopback (relay client -> depth queue -> depth task -> book), as the viewer
// runs when connected, with the 100 ms "depth-update" events going to a
// recording window.
//
//   tessival_ingest_bench [DEPTH_FRAMES]     (default 20,000,000)
//
// Prints depth records applied per second, and the resident memory through
// the run to show it stays flat.
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdio>
#include <fstream>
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

long resident_kib() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t frames = argc > 1 ? std::stoull(argv[1]) : 20'000'000;

    // The flood, on its own thread.
    relay_sim::ServerOptions options;
    relay_sim::FloodOptions flood;
    flood.depth_frames = frames;
    options.routes["/api/ws/l2"] = relay_sim::flood_handler(flood);
    auto server = relay_sim::Server::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "cannot start the simulator: %s\n", server.error().c_str());
        return 1;
    }

    // The back end's runtime: two threads, as on the target machine.
    boost::asio::io_context context;
    auto work = boost::asio::make_work_guard(context);
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i) threads.emplace_back([&] { context.run(); });

    app::StartupValues values;
    values.settings.remote = (*server)->url("/api/ws/l2");
    values.settings.luld_ws_url = (*server)->url("/api/ws/luld");
    values.depth = 50;
    auto window = std::make_shared<app::RecordingWindow>();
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

    // Connect, then follow the book until the count stops moving.
    const long rss_before = resident_kib();
    on_runtime([&]() -> boost::asio::awaitable<void> { co_await app::connect_inner(handle, state, "FLOOD"); }());
    std::uint64_t first = 0;
    Clock::time_point started;
    while ((first = applied()) == 0) std::this_thread::sleep_for(100us);
    started = Clock::now();
    std::uint64_t last = first;
    Clock::time_point last_change = started;
    std::vector<long> rss_samples;
    auto next_sample = started;
    while (Clock::now() - last_change < 500ms) {
        std::this_thread::sleep_for(1ms);
        const std::uint64_t now_applied = applied();
        if (now_applied != last) {
            last = now_applied;
            last_change = Clock::now();
        }
        if (Clock::now() >= next_sample) {
            rss_samples.push_back(resident_kib());
            next_sample += 250ms;
        }
    }
    const double seconds = std::chrono::duration<double>(last_change - started).count();

    std::printf("depth records applied : %llu (flood sent %llu depth frames after its snapshot)\n",
                static_cast<unsigned long long>(last), static_cast<unsigned long long>(frames));
    std::printf("ingest rate           : %.0f depth messages/s over %.2f s\n", static_cast<double>(last - first) / seconds,
                seconds);
    std::printf("depth-update events   : %zu\n", window->events_named("depth-update").size());
    std::printf("resident memory       : %ld KiB before connect;", rss_before);
    for (long sample : rss_samples) std::printf(" %ld", sample);
    std::printf(" KiB during the run\n");
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("peak resident memory  : %ld KiB (simulator included)\n", usage.ru_maxrss);

    on_runtime(app::disconnect_inner(state));
    work.reset();
    context.stop();
    for (auto& thread : threads) thread.join();
    return 0;
}
