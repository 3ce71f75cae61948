/*
 * Holds the rules for how a window's view is checked, changed, sized and turned into JSON. A
 * change arrives as named arguments and goes through apply_view_change, which checks the values
 * before the view is touched. view_json gives the form shown to the page, and view_file_json
 * reshapes that for the saved file, with groupings listed by symbol. view_from_file_json reads the
 * file back through apply_view_change, so saved choices obey the same limits as a change made by
 * hand.
 */
#include "tessival/app/view.hpp"

#include <algorithm>

#include "tessival/core/book.hpp"
#include "tessival/core/utf8.hpp"

namespace tessival::app {

namespace {

using Ordered = nlohmann::ordered_json;

// These names serve both reading and writing: view_json puts them out and rows_named and
// theme_named take them back. Renaming one makes files saved with the old name unreadable.
constexpr std::string_view kPerExchange = "per_exchange";
constexpr std::string_view kPerPrice = "per_price";
constexpr std::string_view kDefaultTheme = "default";
constexpr std::string_view kHighContrast = "high-contrast";
// Exchanges a filter may hide, and the length of one name.
constexpr std::size_t kMaxHiddenExchanges = 64;
// The refusals in exchanges_of spell out both limits as text, so a new limit needs new wording
// there.
constexpr std::size_t kMaxExchangeName = 32;

// Takes the full 64 bits so that the check comes before narrowing: 4294967297 cut to 32 bits would
// be 1 and pass as a valid grouping.
bool is_grouping(std::uint64_t ticks) {
    return std::find(core::kGroupings.begin(), core::kGroupings.end(), ticks) != core::kGroupings.end();
}

std::string groupings_text() {
    std::string text;
    for (const std::uint32_t ticks : core::kGroupings) {
        if (!text.empty()) text += ", ";
        text += std::to_string(ticks);
    }
    return text;
}

std::optional<LadderRows> rows_named(std::string_view name) {
    if (name == kPerExchange) return LadderRows::PerExchange;
    if (name == kPerPrice) return LadderRows::PerPrice;
    return std::nullopt;
}

std::optional<Theme> theme_named(std::string_view name) {
    if (name == kDefaultTheme) return Theme::Default;
    if (name == kHighContrast) return Theme::HighContrast;
    return std::nullopt;
}

// Returns the names sorted and without repeats, so two lists of the same names compare equal
// whatever their order: ["Q","P","Q"] becomes ["P","Q"]. The size limit counts the list as given,
// repeats included. One bad entry refuses the whole list.
core::Expected<std::vector<std::string>> exchanges_of(const nlohmann::json& list) {
    if (!list.is_array() || list.size() > kMaxHiddenExchanges) {
        return core::unexpected("tas_hidden_exchanges must be a list of at most 64 exchange names");
    }
    std::vector<std::string> names;
    for (const auto& item : list) {
        if (!item.is_string()) return core::unexpected("tas_hidden_exchanges must hold exchange names");
        const std::string& name = item.get_ref<const std::string&>();
        if (name.size() > kMaxExchangeName || !core::is_utf8(name)) {
            return core::unexpected("tas_hidden_exchanges: an exchange name is at most 32 characters");
        }
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

core::Status check_text_step(std::uint64_t step) {
    if (step > kMaxTextStep) return core::unexpected("text_step must be 0, 1 or 2");
    return core::ok();
}

core::Status check_heatmap_width(std::uint64_t width) {
    if (width < core::kMinHeatmapWidth || width > core::kMaxHeatmapWidth) {
        return core::unexpected("heatmap_width must be from " + std::to_string(core::kMinHeatmapWidth) + " to " +
                                std::to_string(core::kMaxHeatmapWidth));
    }
    return core::ok();
}

}  // namespace

// A symbol without an entry has grouping 1; writers of the map keep to this by leaving 1 out.
std::uint32_t ViewState::grouping_of(std::string_view symbol) const {
    const auto found = grouping_by_symbol.find(symbol);
    return found == grouping_by_symbol.end() ? 1 : found->second;
}

// The ladder's width comes from the table and an open heatmap is added beside it. Rows per price
// with the volume column at text step 1 need 840; a heatmap 300 wide makes that 1140. The columns
// run to kMaxTextStep, so raising that constant without adding widths would leave zeros here.
int least_window_width(const ViewChoices& choices) {
    // By layout (rows per exchange or per price, the volume column or not), then text step.
    constexpr int kWidths[2][2][kMaxTextStep + 1] = {
        {{500, 640, 720}, {660, 760, 840}},
        {{640, 740, 840}, {740, 840, 960}},
    };
    const bool per_price = choices.rows == LadderRows::PerPrice;
    const int ladder =
        kWidths[per_price ? 1 : 0][choices.volume_at_price ? 1 : 0][std::min(choices.text_step, kMaxTextStep)];
    return choices.heatmap ? ladder + static_cast<int>(choices.heatmap_width) : ladder;
}

// The same amount that least_window_width adds for the heatmap, so the two must change together.
int side_panel_width(const ViewChoices& choices) {
    return choices.heatmap ? static_cast<int>(choices.heatmap_width) : 0;
}

// The keys are the argument names apply_view_change reads. Grouping belongs to a symbol, so
// without one it is given as 1.
Ordered view_json(const ViewState& view, const std::optional<std::string>& symbol) {
    const ViewChoices& choices = view.choices;
    Ordered out;
    out["grouping"] = symbol ? view.grouping_of(*symbol) : 1u;
    out["rows"] = choices.rows == LadderRows::PerPrice ? kPerPrice : kPerExchange;
    out["volume_at_price"] = choices.volume_at_price;
    out["tas_min_size"] = choices.tas_min_size;
    out["tas_hidden_exchanges"] = choices.tas_hidden_exchanges;
    out["tas_large_only"] = choices.tas_large_only;
    out["theme"] = choices.theme == Theme::HighContrast ? kHighContrast : kDefaultTheme;
    out["text_step"] = choices.text_step;
    out["heatmap"] = choices.heatmap;
    out["heatmap_width"] = choices.heatmap_width;
    return out;
}

// Works on a copy and assigns it at the end, so a refusal at a late argument leaves the view as it
// was, earlier valid arguments included. Arguments that are absent keep their present value.
core::Status apply_view_change(ViewState& view, const CommandArgs& args, const std::optional<std::string>& symbol) {
    ViewState changed = view;
    ViewChoices& choices = changed.choices;
    if (args.has("grouping")) {
        auto ticks = args.unsigned_integer("grouping");
        if (!ticks) return core::unexpected(ticks.error());
        if (!is_grouping(*ticks)) return core::unexpected("grouping must be one of " + groupings_text());
        if (!symbol) return core::unexpected("grouping needs a symbol: connect first");
        // 1 is the default of grouping_of, so it is kept as no entry. Storing it would make two
        // views that look the same compare unequal.
        if (*ticks == 1) {
            changed.grouping_by_symbol.erase(*symbol);
        } else {
            changed.grouping_by_symbol[*symbol] = static_cast<std::uint32_t>(*ticks);
        }
    }
    if (args.has("rows")) {
        auto name = args.string("rows");
        if (!name) return core::unexpected(name.error());
        const auto rows = rows_named(*name);
        if (!rows) return core::unexpected("rows must be \"per_exchange\" or \"per_price\"");
        choices.rows = *rows;
    }
    if (args.has("volume_at_price")) {
        auto on = args.boolean("volume_at_price");
        if (!on) return core::unexpected(on.error());
        choices.volume_at_price = *on;
    }
    if (args.has("tas_min_size")) {
        auto size = args.unsigned_integer("tas_min_size");
        if (!size) return core::unexpected(size.error());
        choices.tas_min_size = *size;
    }
    if (args.has("tas_hidden_exchanges")) {
        auto list = args.list("tas_hidden_exchanges");
        if (!list) return core::unexpected(list.error());
        // The new list replaces the old one whole; names are not added to those already hidden.
        auto names = exchanges_of(*list);
        if (!names) return core::unexpected(names.error());
        choices.tas_hidden_exchanges = std::move(*names);
    }
    if (args.has("tas_large_only")) {
        auto on = args.boolean("tas_large_only");
        if (!on) return core::unexpected(on.error());
        choices.tas_large_only = *on;
    }
    if (args.has("theme")) {
        auto name = args.string("theme");
        if (!name) return core::unexpected(name.error());
        const auto theme = theme_named(*name);
        if (!theme) return core::unexpected("theme must be \"default\" or \"high-contrast\"");
        choices.theme = *theme;
    }
    if (args.has("text_step")) {
        auto step = args.unsigned_integer("text_step");
        if (!step) return core::unexpected(step.error());
        if (auto checked = check_text_step(*step); !checked) return checked;
        choices.text_step = static_cast<std::uint32_t>(*step);
    }
    if (args.has("heatmap")) {
        auto open = args.boolean("heatmap");
        if (!open) return core::unexpected(open.error());
        choices.heatmap = *open;
    }
    if (args.has("heatmap_width")) {
        auto width = args.unsigned_integer("heatmap_width");
        if (!width) return core::unexpected(width.error());
        if (auto checked = check_heatmap_width(*width); !checked) return checked;
        choices.heatmap_width = static_cast<std::uint32_t>(*width);
    }
    view = std::move(changed);
    return core::ok();
}

nlohmann::json view_file_json(const ViewState& view) {
    const Ordered shown = view_json(view, std::nullopt);
    // Going through text turns the ordered object into a plain json, which sorts its keys. dump
    // throws on invalid UTF-8, which exchanges_of has kept out of the exchange names.
    nlohmann::json choices = nlohmann::json::parse(shown.dump());
    choices.erase("grouping");
    // A key left out reads back as the default of a fresh ViewState, so these two conditions must
    // agree with those defaults.
    if (!view.choices.heatmap) choices.erase("heatmap");
    if (view.choices.heatmap_width == core::kDefaultHeatmapWidth) choices.erase("heatmap_width");
    nlohmann::json grouping = nlohmann::json::object();
    for (const auto& [symbol, ticks] : view.grouping_by_symbol) grouping[core::valid_utf8_text(symbol)] = ticks;
    return nlohmann::json{{"version", 1}, {"choices", std::move(choices)}, {"grouping", std::move(grouping)}};
}

// Starts from a default ViewState, so absent parts and keys keep their defaults, while one bad
// value refuses the whole document. A missing version becomes null here, which is not 1, and is
// refused too.
core::Expected<ViewState> view_from_file_json(const nlohmann::json& document) {
    if (!document.is_object() || document.value("version", nlohmann::json()) != 1) {
        return core::unexpected("not a view file of version 1");
    }
    ViewState view;
    const auto choices = document.find("choices");
    if (choices != document.end()) {
        if (!choices->is_object()) return core::unexpected("choices must be an object");
        nlohmann::json given = *choices;
        // A grouping among the choices would need a symbol, and with none passed below
        // apply_view_change would refuse the file for it.
        given.erase("grouping");
        const CommandArgs args("view file", given);
        if (auto applied = apply_view_change(view, args, std::nullopt); !applied)
            return core::unexpected(applied.error());
    }
    const auto grouping = document.find("grouping");
    if (grouping != document.end()) {
        if (!grouping->is_object()) return core::unexpected("grouping must be an object of symbols");
        for (const auto& [symbol, ticks] : grouping->items()) {
            // The type test comes first because get would throw on text; it also turns away
            // negative numbers and fractions. The value is checked at 64 bits before it is read at
            // 32.
            if (!ticks.is_number_unsigned() || !is_grouping(ticks.get<std::uint64_t>())) {
                return core::unexpected("grouping of " + symbol + " must be one of " + groupings_text());
            }
            const auto value = ticks.get<std::uint32_t>();
            // Left out as in apply_view_change, so a view read from a file equals the same view
            // reached by changes.
            if (value != 1) view.grouping_by_symbol[symbol] = value;
        }
    }
    return view;
}

}  // namespace tessival::app
