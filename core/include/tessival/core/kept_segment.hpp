// One segment of the kept session: a checkpoint of the book's rows and the
// depth, trade, volume and view records that followed it, packed.
//
// A depth record takes 32 bytes (its exchange an index into the segment's
// table, its time microseconds after the segment opened); a checkpoint row
// 24 plus its side. A closed segment never changes again, so it can be
// read from two threads at once (the owner and the spill thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/core/metrics.hpp"

namespace tessival::core {

// Nanoseconds since the session began.
using SessionTime = std::int64_t;

// What one emitted depth update showed besides its ladders.
struct ShownView {
    SessionTime at = 0;
    std::uint64_t update_count = 0;  // depth records applied when it was built
    MetricsSnapshot metrics;
    double total_volume = 0.0;
    double vwap = 0.0;

    friend bool operator==(const ShownView&, const ShownView&) = default;
};

struct PackedDepth {
    double price;
    std::int64_t size;
    std::int32_t position;
    std::uint32_t exchange;
    std::uint32_t offset_us;
    DepthOperation operation;
    DepthSide side;
};
static_assert(sizeof(PackedDepth) == 32);

struct PackedRow {
    double price;
    std::int64_t size;
    std::int32_t position;
    std::uint32_t exchange;
    DepthSide side;
};

struct TimedTrade {
    SessionTime at;
    TradeUpdate trade;
};

struct TimedVolume {
    SessionTime at;
    RtVolumeUpdate volume;
};

struct KeptSegment {
    std::uint64_t serial = 0;  // one more than its predecessor's
    SessionTime opened = 0;
    SessionTime last = 0;
    std::uint64_t first_update = 0;
    std::vector<PackedRow> checkpoint;
    std::vector<std::string> exchanges;
    std::vector<std::uint64_t> exchange_keys;  // text_key of each exchange
    std::vector<PackedDepth> depth;
    std::vector<TimedTrade> trades;
    std::vector<TimedVolume> volumes;
    std::vector<ShownView> views;
    std::size_t bytes = 0;
    std::size_t checkpoint_bytes = 0;  // the part of `bytes` the segment opened with
};

}  // namespace tessival::core
