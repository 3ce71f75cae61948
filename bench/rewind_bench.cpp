// Rewind figures: the memory that 30 minutes of the simulator's live market
// take in the kept session, and how long showing a moment of it takes.
//
// Plays the live relay's market (default rates, bursts included) on a
// simulated clock in 10 ms ticks, through the same steps the depth task
// takes: each batch into the session and then the book, and every 100 ms a
// depth update built at depth 15 whose figures are kept as a view. Then
// rebuilds the view of random moments across the whole span, as the rewind
// command does, and times each. Prints one JSON object.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <vector>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/rewind.hpp"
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

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 30.0;
    const relay_sim::LiveMarketOptions rates;  // the live relay's defaults
    const auto profile = relay_sim::profile_for("ABAT", rates.seed);
    relay_sim::MarketSimulator market(profile, relay_sim::mix_seed(rates.seed, "ABAT"));
    std::mt19937_64 pacing(rates.seed);
    relay_sim::MarketPace pace(rates.depth_rate, rates.trade_rate, rates.burst_factor, pacing);

    core::SessionHistory history;
    core::L2Book book("ABAT");
    core::MetricsTracker metrics;
    app::DepthUpdatePayload payload;
    std::vector<core::DepthUpdate> batch = market.rows(core::DepthSide::Bid);
    const auto asks = market.rows(core::DepthSide::Ask);
    batch.insert(batch.end(), asks.begin(), asks.end());
    std::uint64_t trades = 0;

    const SessionTime end = static_cast<SessionTime>(minutes * 60.0 * 1e9);
    SessionTime next_view = kViewEvery;
    for (SessionTime now = 0; now < end; now += kTick) {
        const relay_sim::TickEvents due = pace.tick(1e-9 * static_cast<double>(kTick));
        for (int i = 0; i < due.trades; ++i) {
            auto print = market.step_trade(batch);
            print.time = "09:30:00.000";
            history.add_trade(print, now);
            history.add_volume(market.volume(), now);
            ++trades;
        }
        for (int made = 0; made < due.depth_changes;) {
            const std::size_t before = batch.size();
            market.step_quotes(batch);
            made += static_cast<int>(batch.size() - before);
        }
        history.add_depth(batch, book, now);
        book.apply_all(batch);
        batch.clear();
        if (now >= next_view) {
            next_view += kViewEvery;
            app::add_book(payload, book, kDepth);
            app::add_metrics(payload, metrics);
            history.add_view({now, payload.update_count,
                              {payload.pressure, payload.pressure_z, payload.cumulative_delta, payload.upticks,
                               payload.downticks},
                              0.0, 0.0});
        }
    }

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
        seek_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count());
        checksum += text.size();
    }

    std::printf(
        "{\"minutes\":%.1f,\"depth_records\":%llu,\"trades\":%llu,\"views\":%zu,\"segments\":%zu,"
        "\"memory_bytes\":%zu,\"seeks\":%d,\"seek_median_ms\":%.4f,\"seek_p99_ms\":%.4f,\"seek_max_ms\":%.4f,"
        "\"checksum\":%zu}\n",
        minutes, static_cast<unsigned long long>(history.depth_records()), static_cast<unsigned long long>(trades),
        history.views().value().size(), history.segment_count(), history.memory_bytes(), kSeeks, percentile(seek_ms, 0.5),
        percentile(seek_ms, 0.99), percentile(seek_ms, 1.0), checksum);
    return 0;
}
