// How the trader reads the book: the view of the same stream, chosen in the
// window, kept across restarts. The back end uses the grouping (the ladder
// it builds for the page) and whether volume at price is wanted; the rest
// (rows per price, the Time & Sales filters, theme, text size, the heatmap
// panel and its width) is the page's to apply, besides the heatmap's live
// columns, which the back end sends only while the panel is open. All of it is kept here so it is one choice for every
// window of the user.
//
// The grouping is kept per symbol: the view a stream shows is the user's
// choices with its symbol's grouping. Nothing here touches the figures: top
// of book, spread, statistics and alerts stay on the ungrouped book.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessival/app/command_args.hpp"
#include "tessival/app/events.hpp"
#include "tessival/core/expected.hpp"
#include "tessival/core/shared_limits.hpp"

namespace tessival::app {

enum class LadderRows : std::uint8_t { PerExchange, PerPrice };
enum class Theme : std::uint8_t { Default, HighContrast };

inline constexpr std::uint32_t kMaxTextStep = 2;

// The user's choices, beside each symbol's grouping.
struct ViewChoices {
    LadderRows rows = LadderRows::PerExchange;
    bool volume_at_price = false;
    std::uint64_t tas_min_size = 0;
    std::vector<std::string> tas_hidden_exchanges;
    bool tas_large_only = false;
    Theme theme = Theme::Default;
    std::uint32_t text_step = 0;
    bool heatmap = false;  // the heatmap panel is open
    std::uint32_t heatmap_width = core::kDefaultHeatmapWidth;

    friend bool operator==(const ViewChoices&, const ViewChoices&) = default;
};

struct ViewState {
    ViewChoices choices;
    std::map<std::string, std::uint32_t, std::less<>> grouping_by_symbol;  // absent: 1

    [[nodiscard]] std::uint32_t grouping_of(std::string_view symbol) const;

    friend bool operator==(const ViewState&, const ViewState&) = default;
};

// The least window width, in pixels, the choices' text step and ladder
// layout need for every text to stay in its cell: today's 500 for the
// default view; one row per price and the volume column widen the ladder,
// each larger text step Time & Sales and the ladder's columns; the open
// heatmap panel adds its width.
[[nodiscard]] int least_window_width(const ViewChoices& choices);

// The width of the panel beside the ladder the choices open (the heatmap's), 0 for none.
[[nodiscard]] int side_panel_width(const ViewChoices& choices);

// The view a window shows for `symbol` (none: no stream), as get_view and
// set_view answer and the "view" event carries:
// {"grouping","rows","volume_at_price","tas_min_size","tas_hidden_exchanges",
//  "tas_large_only","theme","text_step","heatmap","heatmap_width"}.
[[nodiscard]] nlohmann::ordered_json view_json(const ViewState& view, const std::optional<std::string>& symbol);

struct ViewPayload {
    static constexpr std::string_view event = kViewEvent;
    nlohmann::ordered_json view;
};
[[nodiscard]] inline std::string to_json(const ViewPayload& payload) { return payload.view.dump(); }

// A change asked for by set_view: each member given, checked; a bad value
// refuses the whole change, naming its field ("grouping must be one of 1, 2,
// 5, 10, 25, 50, 100"). Without a symbol a grouping is refused.
[[nodiscard]] core::Status apply_view_change(ViewState& view, const CommandArgs& args,
                                             const std::optional<std::string>& symbol);

// The view file's form: {"version":1,"choices":{...},"grouping":{"ABAT":5}};
// members it does not know are ignored, a bad one makes the file unreadable.
// The heatmap's two members are written only when they differ from their
// defaults, so a default view's file reads as it always has.
[[nodiscard]] nlohmann::json view_file_json(const ViewState& view);
[[nodiscard]] core::Expected<ViewState> view_from_file_json(const nlohmann::json& document);

}  // namespace tessival::app
