// Figures for the market-data core on one thread:
//   decode_and_apply  relay "depth" frames decoded and applied to a book (items/s = messages/s)
//   snapshot          one depth-update: both sides aggregated, the metrics advanced and the
//                     payload serialised, for a book of N rows per side at a display depth D
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

#include "tessival/app/payloads.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/metrics.hpp"
#include "tessival/core/relay_protocol.hpp"

namespace {

using namespace tessival;

const char* const kExchanges[] = {"NSDQ", "ARCA", "EDGX", "BATS", "IEX", "NYSE", "MEMX", "CHX", ""};

// Frames like a busy stock's: ~100 bytes, rows reused by position, a few deletes.
std::vector<std::string> depth_frames(std::size_t count, std::size_t rows_per_side) {
    std::mt19937 rng(42);
    std::vector<std::string> frames;
    frames.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const bool bid = rng() % 2 == 0;
        const auto position = rng() % rows_per_side;
        const auto operation = rng() % 10 == 0 ? 2 : (rng() % 3 == 0 ? 0 : 1);
        const double price = (bid ? 99.99 : 100.01) + (bid ? -1.0 : 1.0) * static_cast<double>(rng() % 200) * 0.01;
        const auto size = 100 * (1 + rng() % 50);
        const char* exchange = kExchanges[rng() % 9];
        char buffer[256];
        const int n = std::snprintf(buffer, sizeof buffer,
                                    R"({"type":"depth","position":%u,"operation":%u,"side":"%s","price":%.2f,"size":%u,"exchange":"%s"})",
                                    static_cast<unsigned>(position), static_cast<unsigned>(operation), bid ? "bid" : "ask",
                                    price, static_cast<unsigned>(size), exchange);
        frames.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return frames;
}

void decode_and_apply(benchmark::State& state) {
    const auto frames = depth_frames(100'000, 200);
    core::RelayDecoder decoder;
    core::L2Book book("BENCH");
    std::size_t i = 0;
    for (auto _ : state) {
        auto message = decoder.decode(frames[i]);
        if (auto* update = std::get_if<core::DepthUpdate>(&message)) book.apply(*update);
        if (++i == frames.size()) i = 0;
    }
    benchmark::DoNotOptimize(book.update_count());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_and_apply);

void decode_only(benchmark::State& state) {
    const auto frames = depth_frames(100'000, 200);
    core::RelayDecoder decoder;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode(frames[i]));
        if (++i == frames.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_only);

// A book of `rows` rows per side spread over about rows/5 price levels,
// so that a level holds several exchanges.
core::L2Book filled_book(std::size_t rows) {
    std::mt19937 rng(7);
    core::L2Book book("BENCH");
    const std::size_t levels = std::max<std::size_t>(rows / 5, 1);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto level = static_cast<double>(rng() % levels);
        const auto size = static_cast<std::int64_t>(100 * (1 + rng() % 50));
        const char* exchange = kExchanges[rng() % 9];
        book.apply({static_cast<std::int32_t>(i), core::DepthOperation::Insert, core::DepthSide::Bid, 99.99 - level * 0.01, size, exchange});
        book.apply({static_cast<std::int32_t>(i), core::DepthOperation::Insert, core::DepthSide::Ask, 100.01 + level * 0.01, size, exchange});
    }
    return book;
}

void snapshot(benchmark::State& state) {
    const auto book = filled_book(static_cast<std::size_t>(state.range(0)));
    const auto depth = static_cast<std::size_t>(state.range(1));
    core::MetricsTracker metrics;
    std::size_t bytes = 0;
    for (auto _ : state) {
        app::DepthUpdatePayload payload;
        payload.bids = core::L2Book::aggregate(book.bids(), depth, core::SortOrder::Descending);
        payload.asks = core::L2Book::aggregate(book.asks(), depth, core::SortOrder::Ascending);
        payload.best_bid = book.best_bid();
        payload.best_ask = book.best_ask();
        if (payload.best_bid && payload.best_ask) payload.spread = *payload.best_ask - *payload.best_bid;
        payload.update_count = book.update_count();
        const auto m = metrics.update(payload.bids, payload.asks, payload.best_bid);
        payload.pressure = m.pressure;
        payload.pressure_z = m.pressure_z;
        payload.cumulative_delta = m.cumulative_delta;
        payload.upticks = m.upticks;
        payload.downticks = m.downticks;
        const std::string json = app::to_json(payload);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    state.counters["json_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(snapshot)
    ->ArgNames({"rows", "depth"})
    ->ArgsProduct({{100, 1000, 10000}, {10, 50}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
