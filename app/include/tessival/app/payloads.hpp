// The records that cross the bridge to the page: the results of get_state,
// get_settings, get_display_options and get_feed_state and the payloads of
// the events.
//
// Plain values. Each turns into compact JSON text with its keys in declared
// order: an absent optional is null with its key present, a non-finite float
// is null, integers are JSON integers, floats are written in their shortest
// round-trip form (10.5, 100, 1e-07), and text that is not valid UTF-8 has
// each bad sequence replaced by U+FFFD, so the page always receives valid
// JSON.
//
// Two writers, one per job. The records a command returns are built once as
// nlohmann values (to_json_value), which are the command's result and, as
// text, the event. The events sent at feed rates (depth, prints, link and
// band state) are streamed by RapidJSON's writer straight into one buffer
// sized up front, with the floats' text from number_text.hpp: building a
// document tree for a 50-level depth update costs several times the 30 us a
// tick may spend on it, and neither tree library writes the shortest float
// text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "tessival/app/events.hpp"
#include "tessival/core/book.hpp"
#include "tessival/core/market_records.hpp"
#include "tessival/core/volume_at_price.hpp"
#include "tessival/protocol/luld_protocol.hpp"

namespace tessival::app {

struct CompanyInfoPayload {
    static constexpr std::string_view event = kCompanyInfoEvent;

    std::string long_name;
    std::string industry;
    std::string category;

    friend bool operator==(const CompanyInfoPayload&, const CompanyInfoPayload&) = default;
};

struct StatePayload {
    std::optional<std::string> symbol;
    bool connected = false;
    std::uint64_t depth = 0;
    std::int32_t ibkr_rows = 0;
    std::optional<CompanyInfoPayload> company_info;
    bool stats_visible = false;
    bool always_on_top = false;

    friend bool operator==(const StatePayload&, const StatePayload&) = default;
};

struct SettingsPayload {
    std::string remote;
    std::string api_key;  // empty when there is no key
    std::string luld_ws_url;

    friend bool operator==(const SettingsPayload&, const SettingsPayload&) = default;
};

// "settings-changed": another window saved the settings and the live ones
// are now the saved values. It carries nothing (no event carries the key):
// the settings dialog asks for them when it opens.
struct SettingsChangedPayload {
    static constexpr std::string_view event = kSettingsChangedEvent;

    friend bool operator==(const SettingsChangedPayload&, const SettingsChangedPayload&) = default;
};

// How the page marks large orders and prints: at `large_size` and above
// when the command line gave one, else from the sizes it shows (null).
struct DisplayOptionsPayload {
    std::optional<std::uint64_t> large_size;

    friend bool operator==(const DisplayOptionsPayload&, const DisplayOptionsPayload&) = default;
};

struct DepthUpdatePayload {
    static constexpr std::string_view event = kDepthUpdateEvent;

    std::vector<core::AggregatedLevel> bids;  // highest price first
    std::vector<core::AggregatedLevel> asks;  // lowest price first
    std::optional<double> spread;
    std::optional<double> best_bid;
    std::optional<double> best_ask;
    std::uint64_t update_count = 0;
    double pressure = 0.0;
    std::optional<double> pressure_z;
    double cumulative_delta = 0.0;
    std::uint32_t upticks = 0;
    std::uint32_t downticks = 0;
    double total_volume = 0.0;
    double vwap = 0.0;
    // The ladders' zones, in ticks (1: one level per price).
    std::uint32_t grouping = 1;
    // The shares printed beside each ladder price, while the view shows
    // them ("volume_at_price" after "grouping"); none: the member is left out.
    std::optional<std::vector<core::PriceVolume>> volume_at_price;

    friend bool operator==(const DepthUpdatePayload&, const DepthUpdatePayload&) = default;
};

// A print as the page receives it: the record itself, written as it came.
struct TradeUpdatePayload : core::TradeUpdate {
    static constexpr std::string_view event = kTradeUpdateEvent;
};

struct ConnectionStatusPayload {
    static constexpr std::string_view event = kConnectionStatusEvent;

    bool connected = false;
    std::optional<std::string> symbol;
    std::int32_t ibkr_rows = 0;

    friend bool operator==(const ConnectionStatusPayload&, const ConnectionStatusPayload&) = default;
};

// A band as the page receives it: the record itself.
struct LuldUpdatePayload : protocol::LuldBand {
    static constexpr std::string_view event = kLuldUpdateEvent;
};

struct LuldConnectionStatusPayload {
    static constexpr std::string_view event = kLuldConnectionStatusEvent;

    bool connected = false;

    friend bool operator==(const LuldConnectionStatusPayload&, const LuldConnectionStatusPayload&) = default;
};

// The relay link as the trader should read it, and how old the book is.
enum class FeedHealth : std::uint8_t { Off, Connecting, Live, Silent, Reconnecting };

// "off", "connecting", "live", "silent", "reconnecting".
[[nodiscard]] std::string_view feed_health_name(FeedHealth health) noexcept;

struct FeedHealthPayload {
    static constexpr std::string_view event = kFeedHealthEvent;

    FeedHealth state = FeedHealth::Off;
    // Whole seconds since the book last changed, once that is 5 s or more.
    std::optional<std::int64_t> book_age_s;

    friend bool operator==(const FeedHealthPayload&, const FeedHealthPayload&) = default;
};

// The feeds as the page should show them when it loads: the feed-health
// reading last sent, the LULD switch, the LULD link and the band of the
// connected stream (null while none is shown); the answer of get_feed_state.
struct FeedStatePayload {
    FeedHealthPayload feed_health;
    bool luld_enabled = false;
    bool luld_connected = false;
    std::optional<LuldUpdatePayload> luld;

    friend bool operator==(const FeedStatePayload&, const FeedStatePayload&) = default;
};

// The window as it was at a past moment of the session (session
// milliseconds), and the span the session keeps: the ladders at today's
// depth with the figures shown then (null before the first depth update),
// and the prints up to that moment, oldest first.
struct RewindViewPayload {
    static constexpr std::string_view event = kRewindViewEvent;

    std::int64_t at_ms = 0;
    std::int64_t start_ms = 0;
    std::int64_t now_ms = 0;
    std::optional<DepthUpdatePayload> depth;
    std::vector<TradeUpdatePayload> trades;
    bool feed_down = false;  // the moment lies inside an outage of the relay link

    friend bool operator==(const RewindViewPayload&, const RewindViewPayload&) = default;
};

[[nodiscard]] CompanyInfoPayload company_info_payload(core::ContractInfo info);
[[nodiscard]] TradeUpdatePayload trade_update_payload(core::TradeUpdate trade);

[[nodiscard]] std::string to_json(const StatePayload& payload);
[[nodiscard]] std::string to_json(const SettingsPayload& payload);
[[nodiscard]] std::string to_json(const SettingsChangedPayload& payload);
[[nodiscard]] std::string to_json(const DisplayOptionsPayload& payload);
[[nodiscard]] std::string to_json(const CompanyInfoPayload& payload);
[[nodiscard]] std::string to_json(const DepthUpdatePayload& payload);
[[nodiscard]] std::string to_json(const TradeUpdatePayload& payload);
[[nodiscard]] std::string to_json(const ConnectionStatusPayload& payload);
[[nodiscard]] std::string to_json(const LuldUpdatePayload& payload);
[[nodiscard]] std::string to_json(const LuldConnectionStatusPayload& payload);
[[nodiscard]] std::string to_json(const FeedHealthPayload& payload);
[[nodiscard]] std::string to_json(const RewindViewPayload& payload);

[[nodiscard]] nlohmann::ordered_json to_json_value(const StatePayload& payload);
[[nodiscard]] nlohmann::ordered_json to_json_value(const SettingsPayload& payload);
[[nodiscard]] nlohmann::ordered_json to_json_value(const DisplayOptionsPayload& payload);
[[nodiscard]] nlohmann::ordered_json to_json_value(const CompanyInfoPayload& payload);
[[nodiscard]] nlohmann::ordered_json to_json_value(const FeedStatePayload& payload);

}  // namespace tessival::app
