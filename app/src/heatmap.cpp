#include "tessival/app/heatmap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

#include "tessival/core/json_writer.hpp"

namespace tessival::app {

namespace asio = boost::asio;
using Json = nlohmann::ordered_json;

namespace {

double price_of(std::int64_t key) { return static_cast<double>(key) / static_cast<double>(core::kPriceKeysPerUnit); }

std::optional<double> quote_of(std::int64_t key) {
    if (key == core::kNoQuote) return std::nullopt;
    return price_of(key);
}

std::string_view side_name(core::PrintSide side) {
    switch (side) {
        case core::PrintSide::Bought:
            return "buy";
        case core::PrintSide::Sold:
            return "sell";
        case core::PrintSide::Between:
            break;
    }
    return "between";
}

std::string base64(std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += two ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// One column as written: its rows trimmed to those holding anything.
struct WrittenColumn {
    std::int64_t t_ms = 0;
    std::optional<double> bid;
    std::optional<double> ask;
    double low = 0.0;
    std::int64_t scale = 0;
    std::string cells;
};

WrittenColumn written(const core::HeatmapCells& column, std::int64_t low, std::int64_t step,
                      std::vector<std::uint8_t>& bytes) {
    WrittenColumn out{
        column.start / core::kNanosPerMilli, quote_of(column.bid), quote_of(column.ask), price_of(low), 0, {}};
    const auto& sizes = column.sizes;
    const auto held = [](std::int64_t size) { return size > 0; };
    const auto first = std::find_if(sizes.begin(), sizes.end(), held);
    if (first == sizes.end()) return out;
    const auto last = std::find_if(sizes.rbegin(), sizes.rend(), held).base();
    out.scale = *std::max_element(first, last);
    out.low = price_of(low + static_cast<std::int64_t>(first - sizes.begin()) * step);
    bytes.clear();
    for (auto at = first; at != last; ++at) bytes.push_back(core::heatmap_byte(*at, out.scale));
    out.cells = base64(bytes);
    return out;
}

template <class Visit>
void each_written(const HeatmapPayload& payload, Visit&& visit) {
    std::vector<std::uint8_t> bytes;
    for (const core::HeatmapCells& column : payload.columns) visit(written(column, payload.low, payload.step, bytes));
}

// The zone a print's price falls in, as its side rounds it.
std::int64_t print_zone(std::int64_t key, core::PrintSide side, std::uint32_t grouping) {
    const auto order = side == core::PrintSide::Bought ? core::SortOrder::Ascending : core::SortOrder::Descending;
    return core::zone_key(key, grouping, order);
}

core::SessionTime start_of_ms(std::uint64_t ms) {
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 40;  // 35 years
    return static_cast<core::SessionTime>(std::min(ms, kLimit)) * core::kNanosPerMilli;
}

}  // namespace

std::string heatmap_json(const HeatmapPayload& payload) {
    core::JsonWriter out(128 + payload.columns.size() * 96 + payload.prints.size() * 64);
    out.start_object();
    out.member("column_ms", static_cast<std::int64_t>(payload.column_width / core::kNanosPerMilli));
    out.member("price_step", price_of(payload.step));
    out.key("columns");
    out.start_array();
    each_written(payload, [&](const WrittenColumn& column) {
        out.start_object();
        out.member("t_ms", column.t_ms);
        out.key("bid");
        out.number_or_null(column.bid);
        out.key("ask");
        out.number_or_null(column.ask);
        out.member("low", column.low);
        out.member("scale", column.scale);
        out.member("cells", column.cells);
        out.end_object();
    });
    out.end_array();
    out.key("prints");
    out.start_array();
    for (const HeatmapPrint& print : payload.prints) {
        out.start_object();
        out.member("t_ms", static_cast<std::int64_t>(print.at / core::kNanosPerMilli));
        out.member("price", price_of(print.key));
        out.member("size", print.size);
        out.member("side", side_name(print.side));
        out.end_object();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

Json heatmap_json_value(const HeatmapPayload& payload) {
    Json value;
    value["column_ms"] = payload.column_width / core::kNanosPerMilli;
    value["price_step"] = price_of(payload.step);
    Json& columns = value["columns"] = Json::array();
    each_written(payload, [&](const WrittenColumn& column) {
        columns.push_back({{"t_ms", column.t_ms},
                           {"bid", column.bid ? Json(*column.bid) : Json(nullptr)},
                           {"ask", column.ask ? Json(*column.ask) : Json(nullptr)},
                           {"low", column.low},
                           {"scale", column.scale},
                           {"cells", column.cells}});
    });
    Json& prints = value["prints"] = Json::array();
    for (const HeatmapPrint& print : payload.prints) {
        prints.push_back({{"t_ms", print.at / core::kNanosPerMilli},
                          {"price", price_of(print.key)},
                          {"size", print.size},
                          {"side", side_name(print.side)}});
    }
    return value;
}

bool HeatmapPacer::take(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < kHeatmapEventPeriod) return false;
    last_ = now;
    return true;
}

HeatmapCursor heatmap_cursor_now(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes) {
    return HeatmapCursor{columns.finest_closed(), volumes.classified_count()};
}

std::optional<HeatmapPayload> live_heatmap(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes,
                                           std::uint32_t grouping, HeatmapCursor& cursor) {
    const HeatmapCursor now = heatmap_cursor_now(columns, volumes);
    const std::vector<const core::HeatmapColumn*> fresh = columns.finest_since(cursor.columns);
    const std::uint64_t new_prints = now.prints - cursor.prints;
    cursor = now;
    if (fresh.empty() && new_prints == 0) return std::nullopt;

    HeatmapPayload payload;
    grouping = std::max<std::uint32_t>(grouping, 1);
    if (!fresh.empty()) {
        // The rows around the newest column's middle (else around its rows).
        const core::HeatmapColumn& newest = *fresh.back();
        std::int64_t middle = newest.low + static_cast<std::int64_t>(newest.codes.size() / 2) * newest.step;
        if (newest.bid != core::kNoQuote && newest.ask != core::kNoQuote) {
            middle = newest.bid + (newest.ask - newest.bid) / 2;
        } else if (newest.bid != core::kNoQuote || newest.ask != core::kNoQuote) {
            middle = newest.bid != core::kNoQuote ? newest.bid : newest.ask;
        }
        const std::int64_t step = core::zone_width(middle, grouping);
        const auto half = static_cast<std::int64_t>(kLiveHeatmapRows / 2);
        const core::HeatmapQuery query{
            .from = fresh.front()->start,
            .to = newest.start + core::kHeatmapFinest,
            .width = core::kHeatmapFinest,
            .low = core::zone_key(middle - half * step, grouping, core::SortOrder::Descending),
            .rows = kLiveHeatmapRows,
            .grouping = grouping};
        payload.step = core::zone_width(query.low, grouping);
        payload.low = query.low;
        payload.columns = columns.read(query);
    } else {
        payload.step = core::zone_width(core::kPriceKeysPerUnit, grouping);
    }
    const auto& classified = volumes.classified();
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(new_prints, classified.size()));
    for (auto at = classified.end() - static_cast<std::ptrdiff_t>(count); at != classified.end(); ++at) {
        payload.prints.push_back(HeatmapPrint{at->at, at->key, at->size, at->side});
    }
    return payload;
}

HeatmapPayload heatmap_range_payload(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes,
                                     const core::HeatmapQuery& query) {
    HeatmapPayload payload;
    const std::uint32_t grouping = std::max<std::uint32_t>(query.grouping, 1);
    payload.column_width = query.width;
    payload.step = core::zone_width(query.low, grouping);
    payload.low = query.low;
    payload.columns = columns.read(query);
    // The prints of each column summed per price row and side.
    const auto& classified = volumes.classified();
    auto at = std::lower_bound(classified.begin(), classified.end(), query.from,
                               [](const core::ClassifiedPrint& p, core::SessionTime from) { return p.at < from; });
    std::map<std::tuple<core::SessionTime, std::int64_t, core::PrintSide>, std::int64_t> sums;
    for (; at != classified.end() && at->at < query.to; ++at) {
        const core::SessionTime column = at->at / query.width * query.width;
        auto& sum = sums[{column, print_zone(at->key, at->side, grouping), at->side}];
        sum = core::wrapping_add(sum, at->size);
    }
    payload.prints.reserve(sums.size());
    for (const auto& [where, size] : sums) {
        payload.prints.push_back(HeatmapPrint{std::get<0>(where), std::get<1>(where), size, std::get<2>(where)});
    }
    return payload;
}

asio::awaitable<CommandResult> heatmap_range(AppHandle /*app*/, std::shared_ptr<AppState> state,
                                             const CommandArgs& args) {
    auto from_ms = args.unsigned_integer("from_ms");
    if (!from_ms) co_return core::unexpected(from_ms.error());
    auto to_ms = args.unsigned_integer("to_ms");
    if (!to_ms) co_return core::unexpected(to_ms.error());
    auto column_ms = args.unsigned_integer("column_ms");
    if (!column_ms) co_return core::unexpected(column_ms.error());
    auto price_low = args.number("price_low");
    if (!price_low) co_return core::unexpected(price_low.error());
    auto price_high = args.number("price_high");
    if (!price_high) co_return core::unexpected(price_high.error());

    if (*from_ms > *to_ms) co_return core::unexpected("from_ms is after to_ms");
    const std::uint64_t finest_ms = core::kHeatmapFinest / core::kNanosPerMilli;
    if (*column_ms < finest_ms) co_return core::unexpected("column_ms must be at least 100");
    if (*column_ms > (std::uint64_t{1} << 40)) co_return core::unexpected("column_ms is beyond any session");
    const std::uint64_t width_ms = (*column_ms + finest_ms - 1) / finest_ms * finest_ms;
    const std::uint64_t span = std::min(*to_ms, std::uint64_t{1} << 40) - std::min(*from_ms, std::uint64_t{1} << 40);
    if ((span + width_ms - 1) / width_ms > kMaxHeatmapColumns) {
        co_return core::unexpected("the range holds more than 4000 columns");
    }
    if (*price_low > *price_high) co_return core::unexpected("price_low is above price_high");

    std::uint32_t grouping = 1;
    {
        const std::optional<std::string> symbol = co_await load(state->symbol);
        auto view = co_await state->view.lock();
        if (symbol) grouping = view->grouping_of(*symbol);
    }
    const std::int64_t low = core::zone_key(core::price_key(*price_low), grouping, core::SortOrder::Descending);
    const std::int64_t step = core::zone_width(low, grouping);
    // Counted in floating point: any two prices are some number of rows apart.
    const double row_count = std::floor((*price_high - price_of(low)) * static_cast<double>(core::kPriceKeysPerUnit) /
                                            static_cast<double>(step) +
                                        1e-9) +
                             1.0;
    if (row_count > static_cast<double>(kMaxHeatmapRows)) {
        co_return core::unexpected("the range holds more than 2000 rows");
    }
    const auto rows = static_cast<std::uint64_t>(std::max(row_count, 1.0));

    const core::HeatmapQuery query{.from = start_of_ms(*from_ms),
                                   .to = start_of_ms(*to_ms),
                                   .width = static_cast<core::SessionTime>(width_ms) * core::kNanosPerMilli,
                                   .low = low,
                                   .rows = static_cast<std::size_t>(rows),
                                   .grouping = grouping};
    HeatmapPayload payload;
    {
        auto session = co_await state->session.lock();
        payload = heatmap_range_payload(session->heatmap, session->volumes, query);
    }
    co_return heatmap_json_value(payload);
}

}  // namespace tessival::app
