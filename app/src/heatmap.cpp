/*
 * Turns recorded book columns and classified prints into the heatmap's JSON, by two paths. The
 * live path sends what has been added since a cursor, and the range path answers a command for a
 * chosen span of time and price. Both fill a HeatmapPayload through add_columns, and heatmap_json
 * writes a payload out. The cell bytes of all columns lie end to end in one buffer, where each
 * column keeps only its offset and row count. Prices stay integer keys until the JSON is written.
 * The range command checks its arguments before it takes a lock, and holds the session only while
 * the payload is gathered.
 */
#include "tessival/app/heatmap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <tuple>

#include "tessival/core/json_writer.hpp"

namespace tessival::app {

namespace asio = boost::asio;
namespace {

double price_of(std::int64_t key) { return static_cast<double>(key) / static_cast<double>(core::kPriceKeysPerUnit); }

// kNoQuote marks a missing side of the book; it must be caught before the division, or it would be
// shown as a real price.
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
        // Leaves the switch for the shared return below, which also answers for a value outside
        // the enum.
        case core::PrintSide::Between:
            break;
    }
    return "between";
}

// `bytes` in base64, onto the end of `out`.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes) {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Four characters for every three bytes begun: 4 bytes need (4 + 2) / 3 * 4 = 8.
    out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    // Written as i + 2 < size rather than i < size - 2, since the unsigned subtraction would wrap
    // on an empty span.
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, cut into four 6-bit indexes. Bytes 1, 2, 3 give 66051, whose
        // indexes 0, 16, 8, 3 read "AQID".
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes are left over. Missing bits count as zero and '=' fills the group to four
    // characters: the single byte 255 gives indexes 63 and 48, so "/w==".
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (two ? std::uint32_t{bytes[i + 1]} << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += two ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
}

// The columns of `query` onto `payload`, each trimmed to the rows holding
// anything, its bytes at the end of payload.cells.
void add_columns(HeatmapPayload& payload, const core::HeatmapColumns& columns, const core::HeatmapQuery& query) {
    // The caller must have set payload.step already, as the trimmed low is computed from it.
    const std::int64_t step = payload.step;
    columns.read(query, [&](const core::HeatmapCells& column) {
        // These values stand for a column with nothing in it: scale 0 and no rows. It is still
        // pushed, so its time and quotes reach the reader.
        HeatmapColumnCells out{column.start, column.bid, column.ask, query.low, 0, payload.cells.size(), 0};
        const auto& sizes = column.sizes;
        const auto held = [](std::int64_t size) { return size > 0; };
        const auto first = std::find_if(sizes.begin(), sizes.end(), held);
        if (first != sizes.end()) {
            // base() of the reverse search points one past the last held row. Sizes 0, 0, 5, 0, 7,
            // 0 keep indexes 2 to 4: three rows, scale 7, and low raised by two steps. The zero
            // between them stays, so rows remain evenly spaced.
            const auto last = std::find_if(sizes.rbegin(), sizes.rend(), held).base();
            out.scale = *std::max_element(first, last);
            out.low = query.low + static_cast<std::int64_t>(first - sizes.begin()) * step;
            core::append_heatmap_bytes(std::span(first, last), out.scale, payload.cells);
            out.rows = static_cast<std::size_t>(last - first);
        }
        payload.columns.push_back(out);
    });
}

// The zone a print's price falls in, as its side rounds it.
std::int64_t print_zone(std::int64_t key, core::PrintSide side, std::uint32_t grouping) {
    // Buys round in ascending order; sells and prints between the quotes both round in descending
    // order.
    const auto order = side == core::PrintSide::Bought ? core::SortOrder::Ascending : core::SortOrder::Descending;
    return core::zone_key(key, grouping, order);
}

core::SessionTime start_of_ms(std::uint64_t ms) {
    // The cap is applied before the multiplication: 2^40 ms is about 1.1e18 ns, which still fits
    // in 64 bits.
    constexpr std::uint64_t kLimit = std::uint64_t{1} << 40;  // 35 years
    return static_cast<core::SessionTime>(std::min(ms, kLimit)) * core::kNanosPerMilli;
}

}  // namespace

// Columns become objects, while prints become bare arrays whose position gives the meaning: time
// in ms, price, size, side. A reader depends on that order.
std::string heatmap_json(const HeatmapPayload& payload) {
    // About 60 bytes a column and 4/3 a row of its cells, 30 a print.
    core::JsonWriter out(128 + payload.columns.size() * 64 + payload.cells.size() * 4 / 3 + payload.prints.size() * 32);
    out.start_object();
    out.member("column_ms", static_cast<std::int64_t>(payload.column_width / core::kNanosPerMilli));
    out.member("price_step", price_of(payload.step));
    out.key("columns");
    out.start_array();
    std::string cells;  // one column's base64, reused
    for (const HeatmapColumnCells& column : payload.columns) {
        out.start_object();
        out.member("t_ms", static_cast<std::int64_t>(column.start / core::kNanosPerMilli));
        out.key("bid");
        out.number_or_null(quote_of(column.bid));
        out.key("ask");
        out.number_or_null(quote_of(column.ask));
        // The price of the first kept row; the row at index i lies i times price_step above it.
        out.member("low", price_of(column.low));
        out.member("scale", column.scale);
        cells.clear();
        // The column's offset and row count must lie within payload.cells, as subspan does not
        // check them. No rows gives an empty text.
        append_base64(cells, std::span(payload.cells).subspan(column.first, column.rows));
        out.member("cells", cells);
        out.end_object();
    }
    out.end_array();
    out.key("prints");
    out.start_array();
    for (const HeatmapPrint& print : payload.prints) {
        out.start_array();
        out.integer(static_cast<std::int64_t>(print.at / core::kNanosPerMilli));
        out.number(price_of(print.key));
        out.integer(print.size);
        out.text(side_name(print.side));
        out.end_array();
    }
    out.end_array();
    out.end_object();
    return out.take();
}

// The first call passes because last_ is still empty. A refused call leaves last_ alone, so
// frequent calls cannot postpone the next event: after one at 0, a call at 0.6 periods is refused
// and one at 1.2 passes.
bool HeatmapPacer::take(std::chrono::steady_clock::time_point now) {
    if (last_ && now - *last_ < kHeatmapEventPeriod) return false;
    last_ = now;
    return true;
}

// A reader starting from this cursor gets only columns closed and prints classified after this
// moment.
HeatmapCursor heatmap_cursor_now(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes) {
    return HeatmapCursor{columns.finest_closed(), volumes.classified_count()};
}

std::optional<HeatmapPayload> live_heatmap(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes,
                                           std::uint32_t grouping, HeatmapCursor& cursor) {
    // The new position is read before the fresh columns are gathered, so both sources must stay
    // unchanged during the call or the two could disagree.
    const HeatmapCursor now = heatmap_cursor_now(columns, volumes);
    const std::vector<const core::HeatmapColumn*> fresh = columns.finest_since(cursor.columns);
    const std::uint64_t new_prints = now.prints - cursor.prints;
    // The cursor moves even when nothing is returned; new_prints and fresh must be taken from the
    // old one first.
    cursor = now;
    if (fresh.empty() && new_prints == 0) return std::nullopt;

    HeatmapPayload payload;
    // A grouping of 0 counts as 1.
    grouping = std::max<std::uint32_t>(grouping, 1);
    if (!fresh.empty()) {
        // The rows around the newest column's middle (else around its rows).
        const core::HeatmapColumn& newest = *fresh.back();
        // Fallback when the book has neither quote: with low 1000, five codes and step 10 the
        // middle is 1000 + 2 * 10 = 1020.
        std::int64_t middle = newest.low + static_cast<std::int64_t>(newest.codes.size() / 2) * newest.step;
        if (newest.bid != core::kNoQuote && newest.ask != core::kNoQuote) {
            // Bid plus half the gap, rounded down when the book is not crossed: 100 and 103 give
            // 101.
            middle = newest.bid + (newest.ask - newest.bid) / 2;
        } else if (newest.bid != core::kNoQuote || newest.ask != core::kNoQuote) {
            middle = newest.bid != core::kNoQuote ? newest.bid : newest.ask;
        }
        const std::int64_t step = core::zone_width(middle, grouping);
        const auto half = static_cast<std::int64_t>(kLiveHeatmapRows / 2);
        // Covers all fresh columns in one window. The end is exclusive, so one column's width is
        // added to the newest start to include it.
        const core::HeatmapQuery query{
            .from = fresh.front()->start,
            .to = newest.start + core::kHeatmapFinest,
            .width = core::kHeatmapFinest,
            .low = core::zone_key(middle - half * step, grouping, core::SortOrder::Descending),
            .rows = kLiveHeatmapRows,
            .grouping = grouping};
        // Taken again at the window's low, because zone width depends on price and may differ from
        // the width at the middle.
        payload.step = core::zone_width(query.low, grouping);
        add_columns(payload, columns, query);
    } else {
        // With prints alone there is no window to measure, so the step is the one at a price of 1.
        payload.step = core::zone_width(core::kPriceKeysPerUnit, grouping);
    }
    const auto& classified = volumes.classified();
    // The list may hold fewer prints than were counted: 10 new with 6 held sends 6, the newest,
    // from the end.
    const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(new_prints, classified.size()));
    for (auto at = classified.end() - static_cast<std::ptrdiff_t>(count); at != classified.end(); ++at) {
        // Live prints keep their own time and exact price key; the range path rounds both.
        payload.prints.push_back(HeatmapPrint{at->at, at->key, at->size, at->side});
    }
    return payload;
}

// query.width must not be zero, as print times are divided by it.
HeatmapPayload heatmap_range_payload(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes,
                                     const core::HeatmapQuery& query) {
    HeatmapPayload payload;
    const std::uint32_t grouping = std::max<std::uint32_t>(query.grouping, 1);
    payload.column_width = query.width;
    payload.step = core::zone_width(query.low, grouping);
    add_columns(payload, columns, query);
    // The prints of each column summed per price row and side: the prints
    // come in time order, so one column's are gathered, ordered and summed
    // before the next column's.
    const auto& classified = volumes.classified();
    // Both searches rely on the time order and give a half-open range: a print exactly at query.to
    // is left out.
    auto at = std::lower_bound(classified.begin(), classified.end(), query.from,
                               [](const core::ClassifiedPrint& p, core::SessionTime from) { return p.at < from; });
    const auto end = std::lower_bound(at, classified.end(), query.to,
                                      [](const core::ClassifiedPrint& p, core::SessionTime to) { return p.at < to; });
    std::vector<HeatmapPrint> column;
    const auto sum_column = [&] {
        // Sorting by price, then side, puts the prints to be summed next to each other, so
        // comparing with the last one written is enough.
        std::sort(column.begin(), column.end(), [](const HeatmapPrint& a, const HeatmapPrint& b) {
            return std::tie(a.key, a.side) < std::tie(b.key, b.side);
        });
        for (const HeatmapPrint& print : column) {
            HeatmapPrint* last = payload.prints.empty() ? nullptr : &payload.prints.back();
            // The time is compared too, or the first print of a column could merge into the
            // previous column's last. Within one column and row, buys of 100 and 200 and a sell of
            // 50 become two entries, 300 and 50.
            if (last != nullptr && last->at == print.at && last->key == print.key && last->side == print.side) {
                last->size = core::wrapping_add(last->size, print.size);
            } else {
                payload.prints.push_back(print);
            }
        }
        column.clear();
    };
    for (; at != end; ++at) {
        // Column starts are multiples of the width counted from time zero, not from query.from: at
        // width 100, a print at 250 belongs to 200.
        const core::SessionTime start = at->at / query.width * query.width;
        if (!column.empty() && column.front().at != start) sum_column();
        column.push_back(HeatmapPrint{start, print_zone(at->key, at->side, grouping), at->size, at->side});
    }
    // The loop sums a column only when the next one begins, so the last is still waiting here.
    // With no prints this does nothing.
    sum_column();
    return payload;
}

// Arguments are read in a fixed order and the first bad one ends the command with its error.
asio::awaitable<CommandOutcome> heatmap_range(AppHandle /*app*/, std::shared_ptr<AppState> state,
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
    // Checked before the rounding below, whose addition could otherwise overflow.
    if (*column_ms > (std::uint64_t{1} << 40)) co_return core::unexpected("column_ms is beyond any session");
    // Rounded up to a whole number of finest columns: with a finest of 100, 250 becomes 300.
    const std::uint64_t width_ms = (*column_ms + finest_ms - 1) / finest_ms * finest_ms;
    // Both ends get the same cap as start_of_ms, so the count matches the query. The order check
    // above keeps the subtraction from wrapping.
    const std::uint64_t span = std::min(*to_ms, std::uint64_t{1} << 40) - std::min(*from_ms, std::uint64_t{1} << 40);
    if ((span + width_ms - 1) / width_ms > kMaxHeatmapColumns) {
        co_return core::unexpected("the range holds more than 4000 columns");
    }
    if (*price_low > *price_high) co_return core::unexpected("price_low is above price_high");

    std::uint32_t grouping = 1;
    {
        // The inner block lets go of the view before the session is locked. Without a symbol the
        // grouping stays 1.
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
    // Compared while still floating point, since converting a double too large for the integer
    // type is undefined.
    if (row_count > static_cast<double>(kMaxHeatmapRows)) {
        co_return core::unexpected("the range holds more than 2000 rows");
    }
    // Both end rows count: 10.00 to 10.05 in steps of 0.01 gives 5 + 1 = 6 rows, and the small
    // 1e-9 keeps a quotient of 4.9999999999 from losing one.
    const auto rows = static_cast<std::uint64_t>(std::max(row_count, 1.0));

    const core::HeatmapQuery query{.from = start_of_ms(*from_ms),
                                   .to = start_of_ms(*to_ms),
                                   .width = static_cast<core::SessionTime>(width_ms) * core::kNanosPerMilli,
                                   .low = low,
                                   .rows = static_cast<std::size_t>(rows),
                                   .grouping = grouping};
    HeatmapPayload payload;
    {
        // The payload holds its own copies, so the lock can end here and the slower JSON writing
        // happens without it.
        auto session = co_await state->session.lock();
        payload = heatmap_range_payload(session->heatmap, session->volumes, query);
    }
    co_return WrittenJson{heatmap_json(payload)};
}

}  // namespace tessival::app
