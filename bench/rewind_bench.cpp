// Rewind figures: the memory that the simulator's live market takes in the
// kept session, and how long showing a moment of it takes.
//
//   tessival_rewind_bench MINUTES [SPILL_DIRECTORY]
//
// Plays the live relay's market (default rates, bursts included) on a
// simulated clock in 10 ms ticks, as fast as the machine goes, through the
// same steps the depth task takes: each batch into the session and then the
// book, and every 100 ms a depth update built at depth 15 whose figures are
// kept as a view. Then rebuilds the view of random moments across the whole
// span, as the rewind command does, and times each. Prints one JSON object.
//
// The heatmap's columns are built on the way, as the depth task builds them
// (each record folded in before it is applied, the buckets closed every
// tick), and the time that takes is counted apart; then a heatmap range of
// the last 30 minutes at 1 s columns and 200 price rows around the last
// middle is answered (read, prints summed, the command's JSON text written
// as the bridge sends it) many times: its median time against the median
// and the longest seek (each seek rebuilds a moment from its segment's
// checkpoint), the read and the writing apart, and its size in bytes.
//
// Given a directory, the session has two tiers as in the window: the newest
// 30 minutes in memory, the rest spilled by its thread to a session file
// made there. The run then also samples the kept session's memory (and the
// process's resident set) after 30 minutes and 1, 3 and 6.5 hours, the
// file's size, and the CPU time of the spill thread (the process's less the
// playing thread's: the bench has no other thread). Seeks then read the
// spilled part back from the file (in the page cache, just written).
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/heatmap.hpp"
#include "tessival/app/rewind.hpp"
#include "tessival/app/session_spill_file.hpp"
#include "tessival/core/json_writer.hpp"
#include "tessival/core/session_history.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/market.hpp"
#include "tessival/relay_sim/market_pace.hpp"
#include "tessival/relay_sim/symbol_profile.hpp"

namespace {

using namespace tessival;
using core::SessionTime;

constexpr SessionTime kTick = 10 * core::kNanosPerMilli;
constexpr SessionTime kViewEvery = 100 * core::kNanosPerMilli;
constexpr std::uint64_t kDepth = 15;
constexpr int kSeeks = 2000;
constexpr int kRanges = 200;
constexpr SessionTime kRangeSpan = 30 * 60'000 * core::kNanosPerMilli;
constexpr SessionTime kRangeColumn = 1000 * core::kNanosPerMilli;
constexpr std::size_t kRangeRows = 200;

constexpr SessionTime kMinute = 60'000 * core::kNanosPerMilli;
// When the spilled run samples its memory: the in-memory window full, then later.
constexpr SessionTime kSamples[] = {30 * kMinute, 60 * kMinute, 180 * kMinute, 390 * kMinute};

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double seconds_of(const timeval& time) {
    return static_cast<double>(time.tv_sec) + 1e-6 * static_cast<double>(time.tv_usec);
}

double process_cpu_seconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
}

double this_thread_cpu_seconds() {
    timespec time{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
    return static_cast<double>(time.tv_sec) + 1e-9 * static_cast<double>(time.tv_nsec);
}

// The process's resident set (VmRSS), in bytes.
std::uint64_t resident_bytes() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

struct MemorySample {
    SessionTime at;
    std::size_t session_bytes;
    std::uint64_t resident;
};

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
    std::shared_ptr<app::SessionSpillFile> spill;
    if (argc > 2) {
        auto created = app::SessionSpillFile::create(argv[2], "ABAT");
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            return 1;
        }
        spill = std::move(*created);
    }
    const relay_sim::LiveMarketOptions rates;  // the live relay's defaults
    const auto profile = relay_sim::profile_for("ABAT", rates.seed);
    relay_sim::MarketSimulator market(profile, relay_sim::mix_seed(rates.seed, "ABAT"));
    std::mt19937_64 pacing(rates.seed);
    relay_sim::MarketPace pace(rates.depth_rate, rates.trade_rate, rates.burst_factor, pacing);

    core::SessionHistory history(core::HistoryOptions{.memory_span = core::kKeepSpan,
                                                      .byte_cap = core::kHistoryByteCap,
                                                      .spill = spill,
                                                      .spill_cap = core::kSpillByteCap});
    std::vector<MemorySample> samples;
    const auto played_from = std::chrono::steady_clock::now();
    core::L2Book book("ABAT");
    core::MetricsTracker metrics;
    app::DepthUpdatePayload payload;
    std::vector<core::DepthUpdate> batch = market.rows(core::DepthSide::Bid);
    const auto asks = market.rows(core::DepthSide::Ask);
    batch.insert(batch.end(), asks.begin(), asks.end());
    std::uint64_t trades = 0;
    core::HeatmapColumns heatmap;
    core::VolumeAtPrice volumes;
    double heatmap_s = 0.0;  // the play's time spent building the columns
    const auto timed = [&heatmap_s](auto&& work) {
        const auto started = std::chrono::steady_clock::now();
        work();
        heatmap_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    const SessionTime end = static_cast<SessionTime>(minutes * 60.0 * 1e9);
    SessionTime next_view = kViewEvery;
    for (SessionTime now = 0; now < end; now += kTick) {
        const relay_sim::TickEvents due = pace.tick(1e-9 * static_cast<double>(kTick));
        for (int i = 0; i < due.trades; ++i) {
            auto print = market.step_trade(batch);
            print.time = "09:30:00.000";
            history.add_trade(print, now);
            history.add_volume(market.volume(), now);
            volumes.add_print(now, print.price, print.size);
            ++trades;
        }
        for (int made = 0; made < due.depth_changes;) {
            const std::size_t before = batch.size();
            market.step_quotes(batch);
            made += static_cast<int>(batch.size() - before);
        }
        history.add_depth(batch, book, now);
        timed([&] {
            heatmap.begin_run(now);
            for (const core::DepthUpdate& record : batch) {
                heatmap.before_apply(record, book);
                book.apply(record);
            }
        });
        const std::optional<double> best_bid = book.best_bid();
        const std::optional<double> best_ask = book.best_ask();
        timed([&] { heatmap.end_run(best_bid, best_ask); });
        volumes.note_quote(now, best_bid, best_ask);
        volumes.classify_through(now);
        batch.clear();
        if (now >= next_view) {
            next_view += kViewEvery;
            app::add_book(payload, book, kDepth);
            app::add_metrics(payload, metrics);
            history.add_view(
                {now,
                 payload.update_count,
                 {payload.pressure, payload.pressure_z, payload.cumulative_delta, payload.upticks, payload.downticks},
                 0.0,
                 0.0});
        }
        if (spill && samples.size() < std::size(kSamples) && now + kTick >= kSamples[samples.size()]) {
            history.settle_spill();
            samples.push_back({now + kTick, history.memory_bytes(), resident_bytes()});
        }
    }
    history.settle_spill();
    const double played_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - played_from).count();
    const double spill_cpu_s = process_cpu_seconds() - this_thread_cpu_seconds();
    const std::uint64_t file_bytes = spill ? std::filesystem::file_size(spill->path()) : 0;

    // Moments spread over the whole span, in random order.
    std::mt19937_64 random(7);
    std::uniform_int_distribution<SessionTime> moment(history.start(), end);
    std::vector<double> seek_ms;
    std::size_t checksum = 0;
    for (int i = 0; i < kSeeks; ++i) {
        const SessionTime at = moment(random);
        const auto started = std::chrono::steady_clock::now();
        const app::RewindViewPayload view = app::rewind_view(history, at, end, kDepth).value();
        const std::string text = app::to_json(view);
        seek_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        checksum += text.size();
    }

    // The last 30 minutes at 1 s columns, 200 rows around the last middle.
    heatmap.advance(end);
    const std::int64_t middle =
        (core::price_key(book.best_bid().value_or(0.0)) + core::price_key(book.best_ask().value_or(0.0))) / 2;
    const std::int64_t tick = core::zone_width(middle, 1);
    const core::HeatmapQuery query{.from = std::max<SessionTime>(0, end - kRangeSpan),
                                   .to = end,
                                   .width = kRangeColumn,
                                   .low = core::zone_key(middle, 1, core::SortOrder::Descending) -
                                          static_cast<std::int64_t>(kRangeRows / 2) * tick,
                                   .rows = kRangeRows,
                                   .grouping = 1};
    std::vector<double> range_ms;
    std::vector<double> read_ms;   // the columns read and the prints summed, before any JSON
    std::vector<double> write_ms;  // the JSON text written from that
    std::size_t range_bytes = 0;
    std::size_t range_columns = 0;
    std::size_t range_prints = 0;
    for (int i = 0; i < kRanges; ++i) {
        const auto started = std::chrono::steady_clock::now();
        const app::HeatmapPayload answer = app::heatmap_range_payload(heatmap, volumes, query);
        read_ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        const auto written_from = std::chrono::steady_clock::now();
        const std::string text = app::heatmap_json(answer);
        const auto ended = std::chrono::steady_clock::now();
        range_ms.push_back(std::chrono::duration<double, std::milli>(ended - started).count());
        write_ms.push_back(std::chrono::duration<double, std::milli>(ended - written_from).count());
        range_bytes = text.size();
        range_columns = answer.columns.size();
        range_prints = answer.prints.size();
        checksum += text.size();
    }
    const double range_median_ms = percentile(range_ms, 0.5);
    const double seek_median_ms = percentile(seek_ms, 0.5);

    using U = std::uint64_t;
    core::JsonWriter out;
    out.start_object();
    out.member("minutes", minutes);
    out.member("depth_records", U{history.depth_records()});
    out.member("trades", U{trades});
    out.member("views", U{history.views().value().size()});
    out.member("segments", U{history.segment_count()});
    out.member("memory_bytes", U{history.memory_bytes()});
    out.member("seeks", static_cast<U>(kSeeks));
    out.member("seek_median_ms", percentile(seek_ms, 0.5));
    out.member("seek_p99_ms", percentile(seek_ms, 0.99));
    out.member("seek_max_ms", percentile(seek_ms, 1.0));
    out.member("checksum", U{checksum});
    out.key("heatmap");
    out.start_object();
    out.member("build_ns_per_record", heatmap_s * 1e9 / static_cast<double>(std::max<U>(history.depth_records(), 1)));
    out.member("build_share_of_play", heatmap_s / std::max(played_s, 1e-9));
    out.member("memory_bytes", U{heatmap.memory_bytes()});
    out.member("range_columns", U{range_columns});
    out.member("range_prints", U{range_prints});
    out.member("range_bytes", U{range_bytes});
    out.member("range_read_median_ms", percentile(read_ms, 0.5));
    out.member("range_median_ms", range_median_ms);
    out.member("range_p99_ms", percentile(range_ms, 0.99));
    out.member("range_over_seek", range_median_ms / std::max(seek_median_ms, 1e-9));
    // Against the longest rebuild seen: the moment furthest past its checkpoint.
    out.member("range_over_seek_max", range_median_ms / std::max(percentile(seek_ms, 1.0), 1e-9));
    out.member("range_write_median_ms", percentile(write_ms, 0.5));
    out.end_object();
    out.key("spill");
    if (spill) {
        out.start_object();
        out.member("file_bytes", U{file_bytes});
        out.member("spilled_hours", static_cast<double>(end - core::kKeepSpan) / static_cast<double>(60 * kMinute));
        out.member("spill_cpu_s", spill_cpu_s);
        out.member("played_s", played_s);
        out.member("resident_segments", U{history.resident_segments()});
        out.key("samples");
        out.start_array();
        for (const MemorySample& sample : samples) {
            out.start_object();
            out.member("hours", static_cast<double>(sample.at) / static_cast<double>(60 * kMinute));
            out.member("session_bytes", U{sample.session_bytes});
            out.member("resident_bytes", U{sample.resident});
            out.end_object();
        }
        out.end_array();
        out.end_object();
        spill->end();
    } else {
        out.null();
    }
    out.end_object();
    std::printf("%s\n", out.take().c_str());
    return 0;
}
