// The heatmap's side of the back end: the kept columns (core's
// HeatmapColumns, in the kept session) turned into what the page draws.
//
// "heatmap-columns" carries the finest columns closed since the last one and
// the prints classified since then; the depth task sends it at its tick, at
// most once every kHeatmapEventPeriod (HeatmapPacer) and only while the
// view's heatmap panel is open, through the window like every other event,
// so it keeps its place among them. `heatmap_range` answers the same object
// for a stretch of the session at a width of its choice, read from the
// columns kept (never a replay), its prints summed per column, price row and
// side.
//
// One payload for both: {"column_ms","price_step","columns":[{"t_ms","bid",
// "ask","low","scale","cells"}],"prints":[[t_ms,price,size,side]]}.
// Times are session milliseconds (rewind's clock). A column's cells are one
// byte per row upwards from `low`, trimmed to the rows holding anything, in
// base64; b in 1..255 stands for expm1(b / 255 * log1p(scale)), `scale` the
// column's largest size (core::heatmap_byte). Rows are the tick times the
// view's grouping, so a column costs 4/3 of a byte per trimmed row plus
// about 60 bytes of text, a print about 25.
//
// Costs: a range is read under the session's lock into flat arrays (the
// columns' headers, all their cells in one byte array, the print sums), a
// fixed handful of allocations however many columns it holds, and written
// as text after the lock is let go, straight with core::JsonWriter: the
// command answers that text (WrittenJson), which the bridge passes on.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/app/app_state.hpp"
#include "tessival/app/command_args.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/events.hpp"
#include "tessival/core/heatmap_columns.hpp"
#include "tessival/core/volume_at_price.hpp"

namespace tessival::app {

inline constexpr std::chrono::milliseconds kHeatmapEventPeriod{100};
// What one range may hold.
inline constexpr std::uint64_t kMaxHeatmapColumns = 4000;
inline constexpr std::uint64_t kMaxHeatmapRows = 2000;
// Rows of the live columns, centred on the middle of the spread.
inline constexpr std::size_t kLiveHeatmapRows = core::kHeatmapWindowRows;

// A print as the heatmap shows it: its moment (or its column's, summed),
// price key, size and side.
struct HeatmapPrint {
    core::SessionTime at = 0;
    std::int64_t key = 0;
    std::int64_t size = 0;
    core::PrintSide side = core::PrintSide::Between;
};

// A column as it is sent: its cells are `rows` bytes of the payload's
// `cells` from `first`, trimmed to the rows holding anything, the lowest at
// the price key `low`.
struct HeatmapColumnCells {
    core::SessionTime start = 0;
    std::int64_t bid = core::kNoQuote;
    std::int64_t ask = core::kNoQuote;
    std::int64_t low = 0;
    std::int64_t scale = 0;  // the largest size, which the byte 255 stands for
    std::size_t first = 0;
    std::size_t rows = 0;
};

// The payload's parts, before they are written out.
struct HeatmapPayload {
    core::SessionTime column_width = core::kHeatmapFinest;
    std::int64_t step = 1;  // price keys per row
    std::vector<HeatmapColumnCells> columns;
    std::vector<std::uint8_t> cells;  // every column's bytes, one after another
    std::vector<HeatmapPrint> prints;
};

// The payload as JSON text: the event's, and the command's answer.
[[nodiscard]] std::string heatmap_json(const HeatmapPayload& payload);

// Whether an event may go at `now`: at most one every kHeatmapEventPeriod.
class HeatmapPacer {
public:
    [[nodiscard]] bool take(std::chrono::steady_clock::time_point now);

private:
    std::optional<std::chrono::steady_clock::time_point> last_;
};

// What the live event has sent of the session so far.
struct HeatmapCursor {
    std::uint64_t columns = 0;  // finest columns closed when the last event was built
    std::uint64_t prints = 0;   // prints classified then
};

// The live payload of what closed after `cursor` (moved on past it), in
// zones of `grouping` ticks, the rows centred on the middle of the spread;
// none when nothing new closed.
[[nodiscard]] std::optional<HeatmapPayload> live_heatmap(const core::HeatmapColumns& columns,
                                                         const core::VolumeAtPrice& volumes, std::uint32_t grouping,
                                                         HeatmapCursor& cursor);

// The cursor of a closed panel: everything so far counts as sent.
[[nodiscard]] HeatmapCursor heatmap_cursor_now(const core::HeatmapColumns& columns, const core::VolumeAtPrice& volumes);

// The `heatmap_range` command: {from_ms, to_ms, column_ms, price_low, price_high}.
boost::asio::awaitable<CommandOutcome> heatmap_range(AppHandle app, std::shared_ptr<AppState> state,
                                                     const CommandArgs& args);

// A range's payload (the arguments already checked and converted).
[[nodiscard]] HeatmapPayload heatmap_range_payload(const core::HeatmapColumns& columns,
                                                   const core::VolumeAtPrice& volumes, const core::HeatmapQuery& query);

}  // namespace tessival::app
