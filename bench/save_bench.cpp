// Save figures: how long the live ladder stands still, and how much the
// process's memory rises, while a busy half hour of kept session is saved.
//
// Runs the back end against the simulator's live market (default rates),
// puts 30 minutes of a busy market in the kept session (450,000 depth
// records, 36,000 prints), then saves it with the save_recording command
// while the stream runs on. Reports the largest gap between two live
// "depth-update" events that overlaps the save, the save's duration, and
// the largest rise of VmRSS and PSS (/proc/self/smaps_rollup, sampled every
// 2 ms) above their level before the save. Prints one JSON object.
//
//   tessival_save_bench [--spilled]
//
// --spilled keeps the half hour in a session file instead (a memory span of
// a millisecond: every closed segment is spilled), so the save reads it
// back from the file as it goes.
#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "tessival/app/commands.hpp"
#include "tessival/app/session_spill_file.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"

namespace {

using namespace tessival;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The window: the moments depth updates were sent.
class TimingWindow final : public app::Window {
public:
    void emit(std::string_view event, std::string) override {
        if (event != "depth-update") return;
        std::lock_guard lock(mutex_);
        updates_.push_back(Clock::now());
    }
    void set_title(std::string) override {}
    core::Status set_always_on_top(bool) override { return core::ok(); }
    core::Status close() override { return core::ok(); }
    void notify(app::AlertNotice) override {}

    std::vector<Clock::time_point> updates() const {
        std::lock_guard lock(mutex_);
        return updates_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Clock::time_point> updates_;
};

// Rss and Pss in kB.
std::pair<long, long> rss_pss() {
    std::ifstream rollup("/proc/self/smaps_rollup");
    std::string key;
    long value = 0, rss = 0, pss = 0;
    std::string line;
    while (std::getline(rollup, line)) {
        std::istringstream fields(line);
        fields >> key >> value;
        if (key == "Rss:") rss = value;
        if (key == "Pss:") pss = value;
    }
    return {rss, pss};
}

core::SessionHistory busy_half_hour(core::HistoryOptions options) {
    core::SessionHistory history(std::move(options));
    core::L2Book book("ABAT");
    constexpr int kBatches = 18'000;  // one every 100 ms
    for (int batch = 0; batch < kBatches; ++batch) {
        const core::SessionTime at = core::SessionTime{batch} * 100 * core::kNanosPerMilli;
        std::vector<core::DepthUpdate> records;
        for (int i = 0; i < 25; ++i) {
            const int position = (batch * 7 + i) % 40;
            const bool bid = i % 2 == 0;
            records.push_back({position, batch == 0 ? core::DepthOperation::Insert : core::DepthOperation::Update,
                               bid ? core::DepthSide::Bid : core::DepthSide::Ask, false,
                               bid ? 10.0 - position * 0.01 : 10.01 + position * 0.01, 100 + (batch + i) % 900,
                               i % 3 ? "ARCA" : "NSDQ"});
        }
        history.add_depth(records, book, at);
        book.apply_all(records);
        if (batch % 25 == 0) {
            for (int t = 0; t < 50; ++t) history.add_trade({"09:30:00.000", 10.0, 100 + t, "NSDQ"}, at);
        }
        history.add_volume({1000.0 + batch, 10.0}, at);
        history.add_view({at, book.update_count(), {}, 0.0, 0.0});
    }
    history.settle_spill();
    return history;
}

}  // namespace

int main(int argc, char** argv) {
    const bool spilled = argc > 1 && std::string_view(argv[1]) == "--spilled";
    const auto home = std::filesystem::temp_directory_path() / ("tessival-save-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("XDG_DATA_HOME");

    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = relay_sim::live_l2_handler(relay_sim::LiveMarketOptions{});
    auto server = relay_sim::Server::start(std::move(options));
    if (!server) {
        std::fprintf(stderr, "%s\n", server.error().c_str());
        return 1;
    }
    boost::asio::thread_pool runtime(2);
    auto window = std::make_shared<TimingWindow>();
    const app::AppHandle handle{runtime.get_executor(), window};
    app::StartupValues values;
    values.settings.remote = (*server)->url("/api/ws/l2");
    values.settings.luld_ws_url = (*server)->url("/api/ws/luld");
    auto state = app::setup_app(handle, values);

    // Runs a command to its end on the runtime.
    const auto call = [&](std::string name, nlohmann::json args) {
        std::promise<app::CommandResult> done;
        auto result = done.get_future();
        boost::asio::co_spawn(
            runtime,
            [&]() -> boost::asio::awaitable<void> {
                done.set_value(co_await app::dispatch_command(handle, state, name, args));
            },
            boost::asio::detached);
        return result.get();
    };
    if (!call("connect", {{"symbol", "ABAT"}, {"depth", 15}})) return 1;
    while (window->updates().size() < 20) std::this_thread::sleep_for(10ms);

    std::shared_ptr<app::SessionSpillFile> spill_file;
    core::HistoryOptions kept;
    if (spilled) {
        auto created = app::SessionSpillFile::create(home / "spills", "ABAT");
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            return 1;
        }
        spill_file = *created;
        kept.memory_span = core::kNanosPerMilli;
        kept.spill = spill_file;
    }
    core::SessionHistory filled = busy_half_hour(std::move(kept));
    const std::uint64_t records = filled.depth_records();
    const std::size_t kept_bytes = filled.memory_bytes();
    {
        std::promise<void> done;
        boost::asio::co_spawn(
            runtime,
            [&]() -> boost::asio::awaitable<void> {
                auto session = co_await state->session.lock();
                *session = app::KeptSession{Clock::now() - 30min, std::move(filled), spill_file};
                done.set_value();
            },
            boost::asio::detached);
        done.get_future().wait();
    }
    std::this_thread::sleep_for(1s);

    // The save, with memory sampled meanwhile.
    const auto [rss_before, pss_before] = rss_pss();
    std::atomic<bool> saving{true};
    long rss_peak = rss_before, pss_peak = pss_before;
    std::thread sampler([&] {
        while (saving) {
            const auto [rss, pss] = rss_pss();
            rss_peak = std::max(rss_peak, rss);
            pss_peak = std::max(pss_peak, pss);
            std::this_thread::sleep_for(2ms);
        }
    });
    const auto started = Clock::now();
    const app::CommandResult saved = call("save_recording", nlohmann::json::object());
    const auto ended = Clock::now();
    saving = false;
    sampler.join();
    std::this_thread::sleep_for(300ms);  // the update after the save, to close the last gap
    if (!saved) {
        std::fprintf(stderr, "%s\n", saved.error().c_str());
        return 1;
    }

    // The largest gap between consecutive updates that overlaps the save.
    const auto updates = window->updates();
    double largest_gap_ms = 0.0;
    for (std::size_t i = 1; i < updates.size(); ++i) {
        if (updates[i] < started || updates[i - 1] > ended) continue;
        largest_gap_ms =
            std::max(largest_gap_ms, std::chrono::duration<double, std::milli>(updates[i] - updates[i - 1]).count());
    }
    const auto file_bytes = std::filesystem::file_size((*saved)["path"].get<std::string>());
    std::printf(
        "{\"spilled\":%s,\"depth_records\":%llu,\"kept_bytes\":%zu,\"frames\":%llu,\"file_bytes\":%llu,\"save_ms\":%."
        "1f,"
        "\"largest_update_gap_ms\":%.1f,\"rss_rise_kb\":%ld,\"pss_rise_kb\":%ld}\n",
        spilled ? "true" : "false", static_cast<unsigned long long>(records), kept_bytes,
        static_cast<unsigned long long>((*saved)["frames"].get<std::uint64_t>()),
        static_cast<unsigned long long>(file_bytes), std::chrono::duration<double, std::milli>(ended - started).count(),
        largest_gap_ms, rss_peak - rss_before, pss_peak - pss_before);
    call("disconnect", nlohmann::json::object());
    (*server)->stop();
    runtime.stop();
    runtime.join();
    std::filesystem::remove_all(home);
    return 0;
}
