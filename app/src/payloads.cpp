/*
 * Turns the records sent to the page into JSON, by two routes. State, settings, display options
 * and company info are first built as JSON values and then dumped, so a command's result and an
 * event share one layout. Depth, trade, connection, band, feed health and rewind records are
 * streamed straight into a JsonWriter by the write overloads, with a buffer sized beforehand. The
 * feed state is built only as a value. Nothing is shared between calls, and keys come out in the
 * order the code sets them.
 */
#include "tessival/app/payloads.hpp"

#include "tessival/core/json_writer.hpp"
#include "tessival/core/utf8.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <utility>

namespace tessival::app {
namespace {

using core::JsonWriter;
using core::valid_utf8_text;

// The JSON library's dump throws on text that is not valid UTF-8, so text passes through
// valid_utf8_text before it becomes a value. An absent text is null, which differs from an empty
// one.
nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return valid_utf8_text(*text);
}

// The records a command returns are built as values, here once; their
// events and results are those values written out.
template <class Payload>
std::string written(const Payload& payload) {
    // An ordered_json keeps its keys in the order they were assigned, and dump without arguments
    // writes them on one line.
    return to_json_value(payload).dump();
}

// Levels keep the order they are given in, and an empty side of the book is written as an empty
// array. This overload stands before the depth one, which calls it for both sides.
void write(JsonWriter& out, const std::vector<core::AggregatedLevel>& levels) {
    out.start_array();
    for (const auto& level : levels) {
        out.start_object();
        out.key("price");
        out.number(level.price);
        out.key("total_size");
        out.integer(level.total_size);
        out.key("exchanges");
        out.start_array();
        // Each exchange is a two-element array, name then size, so a reader goes by position
        // rather than by key.
        for (const auto& [exchange, size] : level.exchanges) {
            out.start_array();
            out.text(exchange);
            out.integer(size);
            out.end_array();
        }
        out.end_array();
        out.end_object();
    }
    out.end_array();
}

// The layout of a depth update, used both for the live event and for the book inside a rewind
// view, so a change here reaches both.
void write(JsonWriter& out, const DepthUpdatePayload& payload) {
    out.start_object();
    out.key("bids");
    write(out, payload.bids);
    out.key("asks");
    write(out, payload.asks);
    out.key("spread");
    // The spread and the best prices may be missing, for which null is written; the key is always
    // present.
    out.number_or_null(payload.spread);
    out.key("best_bid");
    out.number_or_null(payload.best_bid);
    out.key("best_ask");
    out.number_or_null(payload.best_ask);
    out.key("update_count");
    out.integer(payload.update_count);
    out.key("pressure");
    out.number(payload.pressure);
    out.key("pressure_z");
    out.number_or_null(payload.pressure_z);
    out.key("cumulative_delta");
    out.number(payload.cumulative_delta);
    out.key("upticks");
    // The braces widen the counter and refuse a narrowing conversion, so a field changed to a
    // signed type would stop the build instead of converting silently.
    out.integer(std::uint64_t{payload.upticks});
    out.key("downticks");
    out.integer(std::uint64_t{payload.downticks});
    out.key("total_volume");
    out.number(payload.total_volume);
    out.key("vwap");
    out.number(payload.vwap);
    out.key("grouping");
    out.integer(std::uint64_t{payload.grouping});
    // Unlike the nullable numbers above, this key is left out altogether when there is no list. A
    // list that is present but empty is still written, as an empty array, so a reader can tell the
    // two apart.
    if (payload.volume_at_price) {
        out.key("volume_at_price");
        out.start_array();
        for (const core::PriceVolume& entry : *payload.volume_at_price) {
            out.start_object();
            out.key("price");
            out.number(entry.price);
            out.key("bought");
            out.integer(entry.volume.bought);
            out.key("sold");
            out.integer(entry.volume.sold);
            out.key("between");
            out.integer(entry.volume.between);
            out.end_object();
        }
        out.end_array();
    }
    out.end_object();
}

// Also writes the trades inside a rewind view, so those have the same keys as a live trade.
void write(JsonWriter& out, const TradeUpdatePayload& payload) {
    out.start_object();
    out.key("time");
    out.text(payload.time);
    out.key("price");
    out.number(payload.price);
    out.key("size");
    out.integer(payload.size);
    out.key("exchange");
    out.text(payload.exchange);
    out.end_object();
}

void write(JsonWriter& out, const ConnectionStatusPayload& payload) {
    out.start_object();
    out.key("connected");
    out.boolean(payload.connected);
    out.key("symbol");
    // The symbol is null when none is set, whatever the connected flag says.
    out.text_or_null(payload.symbol);
    out.key("ibkr_rows");
    out.integer(std::int64_t{payload.ibkr_rows});
    out.end_object();
}

// Symbol and indicator may each be null; the two limits are written as numbers in every update.
void write(JsonWriter& out, const LuldUpdatePayload& payload) {
    out.start_object();
    out.key("symbol");
    out.text_or_null(payload.symbol);
    out.key("limit_up");
    out.number(payload.limit_up);
    out.key("limit_down");
    out.number(payload.limit_down);
    out.key("indicator");
    out.text_or_null(payload.indicator);
    out.end_object();
}

void write(JsonWriter& out, const LuldConnectionStatusPayload& payload) {
    out.start_object();
    out.key("connected");
    out.boolean(payload.connected);
    out.end_object();
}

void write(JsonWriter& out, const FeedHealthPayload& payload) {
    out.start_object();
    out.key("state");
    out.text(feed_health_name(payload.state));
    out.key("book_age_s");
    // Null says there is no book age to report, which is not the same as an age of 0 seconds.
    if (payload.book_age_s) {
        out.integer(*payload.book_age_s);
    } else {
        out.null();
    }
    out.end_object();
}

// A past moment of the session: its book, its trades and whether the feed was down. The three
// times are numbers in milliseconds, as their keys say.
void write(JsonWriter& out, const RewindViewPayload& payload) {
    out.start_object();
    out.key("at_ms");
    out.integer(payload.at_ms);
    out.key("start_ms");
    out.integer(payload.start_ms);
    out.key("now_ms");
    out.integer(payload.now_ms);
    out.key("depth");
    // With no book for that moment the key stays and holds null, so the record has the same keys
    // either way.
    if (payload.depth) {
        write(out, *payload.depth);
    } else {
        out.null();
    }
    out.key("trades");
    out.start_array();
    // Trades go out in the order the payload holds them; none gives an empty array.
    for (const auto& trade : payload.trades) write(out, trade);
    out.end_array();
    out.key("feed_down");
    out.boolean(payload.feed_down);
    out.end_object();
}

// Room for a small record; depth updates size their buffer from the ladder.
constexpr std::size_t kSmallRecordBytes = 256;
// Rough sizes per price level and per exchange entry, used only to choose a starting capacity;
// they do not shape the output.
constexpr std::size_t kBytesPerLevel = 64;
constexpr std::size_t kBytesPerExchange = 24;

// Grows with the ladder: one level on each side with three exchanges apiece gives 256 + 2 * (64 +
// 3 * 24) = 528 bytes.
std::size_t estimated_bytes(const DepthUpdatePayload& payload) {
    std::size_t bytes = kSmallRecordBytes;
    // Looping over the two addresses handles both sides in one body without copying either list.
    for (const auto* side : {&payload.bids, &payload.asks}) {
        for (const auto& level : *side) {
            bytes += kBytesPerLevel + kBytesPerExchange * level.exchanges.size();
        }
    }
    return bytes;
}

// The type of the payload picks the write overload, so a new streamed record needs one declared
// above. take comes last, once the text is complete.
template <class Payload>
std::string serialise(const Payload& payload, std::size_t capacity) {
    JsonWriter out(capacity);
    write(out, payload);
    return out.take();
}

}  // namespace

// The info is taken by value so its strings can be moved on. They fill the payload by position, so
// this order must match the order of its fields.
CompanyInfoPayload company_info_payload(core::ContractInfo info) {
    return {std::move(info.long_name), std::move(info.industry), std::move(info.category)};
}

TradeUpdatePayload trade_update_payload(core::TradeUpdate trade) { return TradeUpdatePayload{std::move(trade)}; }

std::string to_json(const StatePayload& payload) { return written(payload); }
std::string to_json(const SettingsPayload& payload) { return written(payload); }
// The event is an empty object whatever the payload holds: it tells that settings changed and
// carries none of them.
std::string to_json(const SettingsChangedPayload& /*payload*/) { return nlohmann::ordered_json::object().dump(); }
std::string to_json(const DisplayOptionsPayload& payload) { return written(payload); }
std::string to_json(const CompanyInfoPayload& payload) { return written(payload); }
std::string to_json(const DepthUpdatePayload& payload) { return serialise(payload, estimated_bytes(payload)); }
std::string to_json(const TradeUpdatePayload& payload) { return serialise(payload, kSmallRecordBytes); }
std::string to_json(const ConnectionStatusPayload& payload) { return serialise(payload, kSmallRecordBytes); }
std::string to_json(const LuldUpdatePayload& payload) { return serialise(payload, kSmallRecordBytes); }
std::string to_json(const LuldConnectionStatusPayload& payload) { return serialise(payload, kSmallRecordBytes); }
std::string to_json(const FeedHealthPayload& payload) { return serialise(payload, kSmallRecordBytes); }
std::string to_json(const RewindViewPayload& payload) {
    // Without a book this part is 0. One small record is allowed for each trade and one for the
    // view itself, so 10 trades and no book give 256 * 11 = 2816 bytes.
    const std::size_t depth_bytes = payload.depth ? estimated_bytes(*payload.depth) : 0;
    return serialise(payload, kSmallRecordBytes * (payload.trades.size() + 1) + depth_bytes);
}

// The names used for feed health in both the event and the feed state value. The switch has no
// default, so a compiler can warn about a state added without a name; a value outside the enum
// reads "off".
std::string_view feed_health_name(FeedHealth health) noexcept {
    switch (health) {
        case FeedHealth::Off:
            return "off";
        case FeedHealth::Connecting:
            return "connecting";
        case FeedHealth::Live:
            return "live";
        case FeedHealth::Silent:
            return "silent";
        case FeedHealth::Reconnecting:
            return "reconnecting";
    }
    return "off";
}

// Serves on its own and nested in the state value, so both places show the same three keys.
nlohmann::ordered_json to_json_value(const CompanyInfoPayload& payload) {
    nlohmann::ordered_json value;
    value["long_name"] = valid_utf8_text(payload.long_name);
    value["industry"] = valid_utf8_text(payload.industry);
    value["category"] = valid_utf8_text(payload.category);
    return value;
}

nlohmann::ordered_json to_json_value(const StatePayload& payload) {
    nlohmann::ordered_json value;
    value["symbol"] = text_or_null(payload.symbol);
    value["connected"] = payload.connected;
    value["depth"] = payload.depth;
    value["ibkr_rows"] = payload.ibkr_rows;
    // The nested record is null until there is company info; the key itself is always there.
    value["company_info"] = payload.company_info ? to_json_value(*payload.company_info) : nullptr;
    value["stats_visible"] = payload.stats_visible;
    value["always_on_top"] = payload.always_on_top;
    return value;
}

nlohmann::ordered_json to_json_value(const SettingsPayload& payload) {
    nlohmann::ordered_json value;
    value["remote"] = valid_utf8_text(payload.remote);
    value["api_key"] = valid_utf8_text(payload.api_key);
    value["luld_ws_url"] = valid_utf8_text(payload.luld_ws_url);
    return value;
}

nlohmann::ordered_json to_json_value(const DisplayOptionsPayload& payload) {
    nlohmann::ordered_json value;
    // The number is wrapped in a JSON value by hand because a plain number and nullptr have no
    // common type for the conditional.
    value["large_size"] = payload.large_size ? nlohmann::ordered_json(*payload.large_size) : nullptr;
    return value;
}

nlohmann::ordered_json to_json_value(const FeedStatePayload& payload) {
    // JSON has no NaN or infinity. Turning them into null here means code that inspects the value
    // sees null too, not just a reader of the dumped text.
    const auto number = [](double value) { return std::isfinite(value) ? nlohmann::ordered_json(value) : nullptr; };
    nlohmann::ordered_json health;
    // Holds the same two keys as the streamed feed health event, so the two layouts have to be
    // changed together.
    health["state"] = feed_health_name(payload.feed_health.state);
    health["book_age_s"] =
        payload.feed_health.book_age_s ? nlohmann::ordered_json(*payload.feed_health.book_age_s) : nullptr;
    nlohmann::ordered_json value;
    value["feed_health"] = std::move(health);
    value["luld_enabled"] = payload.luld_enabled;
    value["luld_connected"] = payload.luld_connected;
    // Set to null first so the key exists, and keeps its place, even when no band is known; the
    // block below replaces it when there is one.
    value["luld"] = nullptr;
    if (payload.luld) {
        nlohmann::ordered_json band;
        band["symbol"] = valid_utf8_text(payload.luld->symbol);
        band["limit_up"] = number(payload.luld->limit_up);
        // Band limits pass through the finite check, so a limit that is not a real number becomes
        // null while the rest of the band is kept.
        band["limit_down"] = number(payload.luld->limit_down);
        band["indicator"] = text_or_null(payload.luld->indicator);
        value["luld"] = std::move(band);
    }
    return value;
}

}  // namespace tessival::app
