// Figures for the market-data core on one thread:
//   decode_and_apply  relay "depth" frames decoded and applied to a book (items/s = messages/s)
//   decode_only       the same frames decoded into records, nothing applied
//   parse_only/...    the same frames parsed by simdjson with no field read for a record:
//                     the limit a decoder on this machine can approach. `dom` is the
//                     validating DOM parse; `ondemand_walk` visits every key and value.
//                     All four read the frames where they lie, back to back in one buffer
//                     with padding after the last, as the connection's read buffer holds them.
//   keep_depth        decoded depth records kept in the session history, 256 a batch as the
//                     depth task adds them (items/s = records/s): what rewinding adds to ingest
//   keep_depth_spilling  the same with the older part spilled: a memory span of one
//                     minute, so a segment leaves memory every 10 s of session time (each
//                     batch is 10 ms of it), encoded and compressed by the spill thread
//                     into a store that keeps only the count of its bytes; the time is
//                     the depth thread's, as the depth task's would be
//   alerts/depth      50 alert rules (half of them on the book, from a size of book_size)
//                     evaluated on each depth record before it is applied, the apply
//                     included (items/s = records/s);
//                     alerts/apply_only is the same records applied without them
//   alerts/print      the same 50 rules evaluated on one print (items/s = prints/s)
//   snapshot          one depth-update: both sides aggregated, the metrics advanced and the
//                     payload serialised, for a book of N rows per side at a display depth D
//   ladder            both sides' ladders alone, as the depth task builds them, in zones of
//                     G ticks (1: one level per price, the ungrouped path)
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <atomic>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

#include "tessival/app/depth_stream.hpp"
#include "tessival/app/payloads.hpp"
#include "tessival/core/alert_engine.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/metrics.hpp"
#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/core/session_history.hpp"
#include "tessival/core/spill_store.hpp"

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
        const int n = std::snprintf(
            buffer, sizeof buffer,
            R"({"type":"depth","position":%u,"operation":%u,"side":"%s","price":%.2f,"size":%u,"exchange":"%s"})",
            static_cast<unsigned>(position), static_cast<unsigned>(operation), bid ? "bid" : "ask", price,
            static_cast<unsigned>(size), exchange);
        frames.emplace_back(buffer, static_cast<std::size_t>(n));
    }
    return frames;
}

// The frames back to back in one buffer with the parser's padding after the
// last, as the connection's read buffer holds them: every frame is followed
// by at least the padding's worth of readable bytes.
struct FrameBuffer {
    std::string bytes;
    std::vector<std::string_view> frames;

    // The frame with all the buffer's bytes after it, for on-demand parsing.
    [[nodiscard]] simdjson::padded_string_view padded(std::size_t i) const {
        const std::size_t readable = static_cast<std::size_t>(bytes.data() + bytes.size() - frames[i].data());
        return simdjson::padded_string_view(frames[i].data(), frames[i].size(), readable);
    }
};

FrameBuffer padded_frames() {
    static_assert(simdjson::SIMDJSON_PADDING >= protocol::kDecodePadding);
    FrameBuffer buffer;
    const auto frames = depth_frames(100'000, 200);
    std::vector<std::size_t> offsets;
    for (const auto& frame : frames) {
        offsets.push_back(buffer.bytes.size());
        buffer.bytes += frame;
    }
    buffer.bytes.append(simdjson::SIMDJSON_PADDING, ' ');
    for (std::size_t i = 0; i < frames.size(); ++i)
        buffer.frames.emplace_back(buffer.bytes.data() + offsets[i], frames[i].size());
    return buffer;
}

// The depth records of padded_frames(), decoded once.
std::vector<core::DepthUpdate> depth_records() {
    const auto buffer = padded_frames();
    std::vector<core::DepthUpdate> records;
    protocol::RelayDecoder decoder;
    for (const auto& frame : buffer.frames) {
        auto message = decoder.decode_padded(frame);
        if (auto* update = std::get_if<core::DepthUpdate>(&message)) records.push_back(*update);
    }
    return records;
}

void decode_and_apply(benchmark::State& state) {
    const auto buffer = padded_frames();
    const auto& frames = buffer.frames;
    protocol::RelayDecoder decoder;
    core::L2Book book("BENCH");
    std::size_t i = 0;
    for (auto _ : state) {
        auto message = decoder.decode_padded(frames[i]);
        if (auto* update = std::get_if<core::DepthUpdate>(&message)) book.apply(*update);
        if (++i == frames.size()) i = 0;
    }
    benchmark::DoNotOptimize(book.update_count());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_and_apply);

void keep_depth(benchmark::State& state) {
    constexpr std::size_t kBatch = 256;
    std::vector<core::DepthUpdate> records = depth_records();
    records.resize(records.size() / kBatch * kBatch);
    core::SessionHistory history;
    const core::L2Book book("BENCH");
    core::SessionTime now = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        history.add_depth(std::span(records).subspan(i, kBatch), book, now += 1000);
        if ((i += kBatch) == records.size()) i = 0;
    }
    benchmark::DoNotOptimize(history.memory_bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(keep_depth);

// A spill store that keeps nothing but the count of what it was given.
class CountingStore final : public core::SpillStore {
public:
    core::Expected<std::uint64_t> append(std::span<const std::byte> frame) override {
        return bytes_.fetch_add(frame.size());
    }
    core::Status read(std::uint64_t, std::span<std::byte>) const override {
        return core::unexpected("the bench's store keeps no bytes");
    }
    void release(std::uint64_t, std::uint64_t) override {}
    [[nodiscard]] std::uint64_t bytes() const { return bytes_.load(); }

private:
    std::atomic<std::uint64_t> bytes_{0};
};

void keep_depth_spilling(benchmark::State& state) {
    constexpr std::size_t kBatch = 256;
    std::vector<core::DepthUpdate> records = depth_records();
    records.resize(records.size() / kBatch * kBatch);
    auto store = std::make_shared<CountingStore>();
    core::HistoryOptions options;
    options.memory_span = 60 * 1000 * core::kNanosPerMilli;
    options.spill = store;
    options.spill_cap = std::uint64_t{1} << 40;
    core::SessionHistory history(options);
    const core::L2Book book("BENCH");
    core::SessionTime now = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        history.add_depth(std::span(records).subspan(i, kBatch), book, now += 10 * core::kNanosPerMilli);
        if ((i += kBatch) == records.size()) i = 0;
    }
    benchmark::DoNotOptimize(history.memory_bytes());
    state.counters["spilled_bytes"] = static_cast<double>(store->bytes());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBatch));
}
BENCHMARK(keep_depth_spilling);

void decode_only(benchmark::State& state) {
    const auto buffer = padded_frames();
    const auto& frames = buffer.frames;
    protocol::RelayDecoder decoder;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder.decode_padded(frames[i]));
        if (++i == frames.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(decode_only);

// 50 rules of every kind for one symbol, near the frames' prices. The book
// rules' sizes start at `book_size`: 4,600 is among the frames' largest sizes
// (one record in twelve reaches it, a harsh case: each such record costs a
// pass over its side's rows), 10,000 above them all (the common case).
std::vector<core::AlertRule> fifty_rules(std::int64_t book_size = 4600) {
    std::vector<core::AlertRule> rules;
    const auto add = [&](core::AlertCondition condition) {
        std::string id = "r";
        id += std::to_string(rules.size());
        rules.push_back(core::AlertRule{std::move(id), "BENCH", condition, true, false});
    };
    for (int i = 0; i < 15; ++i) add(core::PriceCondition{99.0 + 0.1 * i, core::PriceCondition::Direction::AtOrAbove});
    for (int i = 0; i < 5; ++i) add(core::PrintCondition{1000 * (i + 1)});
    for (int i = 0; i < 13; ++i) add(core::RestingSizeCondition{book_size + 25 * i, 1 + i % 10});
    for (int i = 0; i < 12; ++i) {
        add(core::SizePulledCondition{book_size + 25 * i, 1 + i % 10, core::SizePulledCondition::Report::Both});
    }
    for (int i = 0; i < 3; ++i) add(core::LuldCondition{1.0 + i});
    for (int i = 0; i < 2; ++i) add(core::FeedCondition{10});
    return rules;
}

void alerts_depth(benchmark::State& state) {
    std::vector<core::DepthUpdate> records = depth_records();
    core::AlertEngine engine("BENCH", fifty_rules(state.range(0)));
    core::L2Book book("BENCH");
    auto now = std::chrono::steady_clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.on_depth(records[i], book, now += std::chrono::microseconds(10)));
        book.apply(records[i]);
        if (++i == records.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(alerts_depth)->Name("alerts/depth")->ArgName("book_size")->Arg(4600)->Arg(10000);

void apply_only(benchmark::State& state) {
    std::vector<core::DepthUpdate> records = depth_records();
    core::L2Book book("BENCH");
    std::size_t i = 0;
    for (auto _ : state) {
        book.apply(records[i]);
        if (++i == records.size()) i = 0;
    }
    benchmark::DoNotOptimize(book.update_count());
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(apply_only)->Name("alerts/apply_only");

void alerts_print(benchmark::State& state) {
    core::AlertEngine engine("BENCH", fifty_rules());
    engine.set_luld_band(110.0, 90.0);
    std::mt19937 rng(7);
    std::vector<core::TradeUpdate> prints;
    prints.reserve(4096);
    for (int i = 0; i < 4096; ++i) {
        prints.push_back(core::TradeUpdate{"09:41:07.000", 99.0 + 0.01 * static_cast<double>(rng() % 200),
                                           100 * static_cast<std::int64_t>(1 + rng() % 20), kExchanges[rng() % 9]});
    }
    auto now = std::chrono::steady_clock::now();
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(engine.on_print(prints[i], now += std::chrono::milliseconds(1)));
        if (++i == prints.size()) i = 0;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(alerts_print)->Name("alerts/print");

void parse_only_dom(benchmark::State& state) {
    const auto buffer = padded_frames();
    const auto& frames = buffer.frames;
    simdjson::dom::parser parser;
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        simdjson::dom::element root;
        failures += parser.parse(frames[i].data(), frames[i].size(), false).get(root) ? 1 : 0;
        benchmark::DoNotOptimize(root);
        if (++i == frames.size()) i = 0;
    }
    if (failures > 0) state.SkipWithError("a frame did not parse");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(parse_only_dom)->Name("parse_only/dom");

// Every member's key and value read as its JSON type gives it; errors counted.
std::size_t walk_object(simdjson::ondemand::document& document) {
    std::size_t failures = 0;
    simdjson::ondemand::object object;
    if (document.get_object().get(object)) return 1;
    for (auto field : object) {
        std::string_view key;
        failures += field.unescaped_key().get(key) ? 1 : 0;
        benchmark::DoNotOptimize(key);
        simdjson::ondemand::value value = field.value();
        simdjson::ondemand::json_type type;
        if (value.type().get(type)) {
            ++failures;
            continue;
        }
        switch (type) {
            case simdjson::ondemand::json_type::number: {
                simdjson::ondemand::number number;
                failures += value.get_number().get(number) ? 1 : 0;
                benchmark::DoNotOptimize(number);
                break;
            }
            case simdjson::ondemand::json_type::string: {
                std::string_view text;
                failures += value.get_string().get(text) ? 1 : 0;
                benchmark::DoNotOptimize(text);
                break;
            }
            default:
                ++failures;  // depth frames hold only numbers and strings
        }
    }
    return failures;
}

void parse_only_ondemand_walk(benchmark::State& state) {
    const auto buffer = padded_frames();
    const auto& frames = buffer.frames;
    simdjson::ondemand::parser parser;
    std::size_t i = 0;
    std::size_t failures = 0;
    for (auto _ : state) {
        simdjson::ondemand::document document;
        if (parser.iterate(buffer.padded(i)).get(document)) {
            ++failures;
        } else {
            failures += walk_object(document);
        }
        if (++i == frames.size()) i = 0;
    }
    if (failures > 0) state.SkipWithError("a frame did not parse");
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(parse_only_ondemand_walk)->Name("parse_only/ondemand_walk");

// A book of `rows` rows per side spread over about rows/5 price levels,
// so that a level holds several exchanges; prices are cents, as the feed
// sends them (the nearest double to the decimal text).
core::L2Book filled_book(std::size_t rows) {
    std::mt19937 rng(7);
    core::L2Book book("BENCH");
    const std::size_t levels = std::max<std::size_t>(rows / 5, 1);
    for (std::size_t i = 0; i < rows; ++i) {
        const auto level = static_cast<double>(rng() % levels);
        const auto size = static_cast<std::int64_t>(100 * (1 + rng() % 50));
        const char* exchange = kExchanges[rng() % 9];
        book.apply({static_cast<std::int32_t>(i), core::DepthOperation::Insert, core::DepthSide::Bid, false,
                    (9999.0 - level) / 100.0, size, exchange});
        book.apply({static_cast<std::int32_t>(i), core::DepthOperation::Insert, core::DepthSide::Ask, false,
                    (10001.0 + level) / 100.0, size, exchange});
    }
    return book;
}

void snapshot(benchmark::State& state) {
    const auto book = filled_book(static_cast<std::size_t>(state.range(0)));
    const auto depth = static_cast<std::size_t>(state.range(1));
    core::MetricsTracker metrics;
    app::DepthUpdatePayload payload;  // kept from one snapshot to the next, as the depth task keeps it
    std::size_t bytes = 0;
    for (auto _ : state) {
        // What the depth task does at a tick, without the locks.
        app::add_book(payload, book, depth);
        app::add_metrics(payload, metrics);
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

void ladder(benchmark::State& state) {
    const auto grouping = static_cast<std::uint32_t>(state.range(0));
    const auto book = filled_book(static_cast<std::size_t>(state.range(1)));
    const auto depth = static_cast<std::size_t>(state.range(2));
    std::vector<core::AggregatedLevel> bids;  // kept from one build to the next, as the depth task keeps them
    std::vector<core::AggregatedLevel> asks;
    for (auto _ : state) {
        if (grouping == 1) {
            benchmark::DoNotOptimize(core::L2Book::fill_ladder(book.bids(), depth, core::SortOrder::Descending, bids));
            benchmark::DoNotOptimize(core::L2Book::fill_ladder(book.asks(), depth, core::SortOrder::Ascending, asks));
        } else {
            benchmark::DoNotOptimize(
                core::L2Book::fill_grouped_ladder(book.bids(), depth, core::SortOrder::Descending, grouping, bids));
            benchmark::DoNotOptimize(
                core::L2Book::fill_grouped_ladder(book.asks(), depth, core::SortOrder::Ascending, grouping, asks));
        }
        benchmark::DoNotOptimize(bids.data());
        benchmark::DoNotOptimize(asks.data());
    }
}
BENCHMARK(ladder)
    ->ArgNames({"grouping", "rows", "depth"})
    ->ArgsProduct({{1, 10}, {10000}, {50}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
