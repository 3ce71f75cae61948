/*
 * Pins the exact JSON text sent to the page for each payload, and the number formatting beneath
 * it. A table of named cases pairs the text from to_json with a literal, and one parameterized
 * test compares them and checks that the result parses. Number tests then hold the double writer
 * to std::to_chars, over a short table and over random values from a fixed seed. The last tests
 * check that to_json_value dumps to the same text as to_json, that core records copy across field
 * by field, and that a full ladder survives a round trip.
 */
#include "tessival/app/payloads.hpp"
#include "tessival/core/number_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tessival::app {
namespace {

// JSON has no spelling for NaN or infinity; the cases that use these two expect null.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Both texts are finished strings, so one test body can serve payloads of different types.
struct JsonCase {
    std::string name;
    std::string actual;
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in JsonCase's namespace. It
// keeps failure messages to the case name instead of a dump of the whole parameter.
void PrintTo(const JsonCase& json_case, std::ostream* out) { *out << json_case.name; }

class PayloadJson : public ::testing::TestWithParam<JsonCase> {};

TEST_P(PayloadJson, IsExactText) {
    // An EXPECT rather than an ASSERT, so the parse check below still runs when the text differs.
    EXPECT_EQ(GetParam().actual, GetParam().expected);
    // Whatever the text, the page must be able to parse it.
    EXPECT_TRUE(nlohmann::json::accept(GetParam().actual)) << GetParam().actual;
}

// Each level's total is the sum of its exchanges, as in 200 + 100 = 300 for the best bid, and one
// exchange name is empty to show that the pair is kept. The grouping is left at its default, which
// the expected text shows as 1.
DepthUpdatePayload two_sided_depth() {
    DepthUpdatePayload payload;
    payload.bids = {{10.5, 300, {{"NSDQ", 200}, {"", 100}}}, {10.49, 50, {{"ARCA", 50}}}};
    payload.asks = {{10.51, 400, {{"EDGX", 400}}}};
    payload.spread = 0.01;
    payload.best_bid = 10.5;
    payload.best_ask = 10.51;
    payload.update_count = 1234;
    payload.pressure = 0.875;
    payload.pressure_z = -1.25;
    payload.cumulative_delta = 2.5;
    payload.upticks = 3;
    payload.downticks = 1;
    payload.total_volume = 1500000.0;
    payload.vwap = 10.4321;
    return payload;
}

// The to_json calls run while this list is built, before any test body starts. In the expected
// texts, adjacent literals join with nothing between them, so the line breaks here are not part of
// the JSON.
std::vector<JsonCase> payload_cases() {
    std::vector<JsonCase> cases;

    // An empty optional is written as null with its key still there; the page never has to handle
    // a missing key in this text.
    cases.push_back({"StateBeforeFirstConnect",
                     to_json(StatePayload{std::nullopt, false, 15, 10, std::nullopt, true, false}),
                     R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,)"
                     R"("company_info":null,"stats_visible":true,"always_on_top":false})"});
    // The integer limits show that integers are written digit for digit. Passing
    // 18446744073709551615 through a double would lose its last digits.
    cases.push_back({"StateConnectedWithCompany",
                     to_json(StatePayload{"AAPL", true, std::numeric_limits<std::uint64_t>::max(),
                                          std::numeric_limits<std::int32_t>::min(),
                                          CompanyInfoPayload{"Apple Inc", "Technology", "Computers"}, false, true}),
                     R"({"symbol":"AAPL","connected":true,"depth":18446744073709551615,)"
                     R"("ibkr_rows":-2147483648,"company_info":{"long_name":"Apple Inc",)"
                     R"("industry":"Technology","category":"Computers"},"stats_visible":false,)"
                     R"("always_on_top":true})"});
    cases.push_back({"SettingsWithoutKey",
                     to_json(SettingsPayload{"wss://relay.example/ws", "", "ws://127.0.0.1:9000"}),
                     R"({"remote":"wss://relay.example/ws","api_key":"",)"
                     R"("luld_ws_url":"ws://127.0.0.1:9000"})"});
    cases.push_back({"DisplayOptionsWithoutLargeSize", to_json(DisplayOptionsPayload{}), R"({"large_size":null})"});
    cases.push_back({"DisplayOptionsWithLargeSize",
                     to_json(DisplayOptionsPayload{std::numeric_limits<std::uint64_t>::max()}),
                     R"({"large_size":18446744073709551615})"});
    cases.push_back({"CompanyInfoWithQuotesAndMarkup",
                     to_json(CompanyInfoPayload{R"(Say "hi" \ </script><b>&amp;)", "Tab\there", "Line\nbreak\x01"}),
                     R"({"long_name":"Say \"hi\" \\ </script><b>&amp;","industry":"Tab\there",)"
                     R"("category":"Line\nbreak\u0001"})"});
    // Characters outside ASCII stay as UTF-8 bytes, even U+2028. Its expected literal is an
    // ordinary string between two raw ones, because a raw string would keep the escape as six
    // plain characters.
    cases.push_back({"CompanyInfoUnicodeStaysUtf8",
                     to_json(CompanyInfoPayload{"Société Générale", "株式会社", "😀\u2028"}),
                     R"({"long_name":"Société Générale","industry":"株式会社","category":"😀)"
                     "\u2028"
                     R"("})"});
    // A lone bad byte becomes one U+FFFD, and so does the cut-off pair e2 82, which begins a
    // three-byte character. The literals are split before the C because a hex escape would
    // otherwise take it in as another digit.
    cases.push_back({"InvalidUtf8IsReplaced",
                     to_json(CompanyInfoPayload{"AB\xff"
                                                "C",
                                                "ok", "cut \xe2\x82"}),
                     "{\"long_name\":\"AB\xEF\xBF\xBD"
                     "C\",\"industry\":\"ok\","
                     "\"category\":\"cut \xEF\xBF\xBD\"}"});
    // The total volume 1500000.0 appears as 1500000: that and 1.5e+06 are both seven characters,
    // and std::to_chars prefers the fixed form on a tie.
    cases.push_back({"DepthTwoSided", to_json(two_sided_depth()),
                     R"({"bids":[{"price":10.5,"total_size":300,"exchanges":[["NSDQ",200],["",100]]},)"
                     R"({"price":10.49,"total_size":50,"exchanges":[["ARCA",50]]}],)"
                     R"("asks":[{"price":10.51,"total_size":400,"exchanges":[["EDGX",400]]}],)"
                     R"("spread":0.01,"best_bid":10.5,"best_ask":10.51,"update_count":1234,)"
                     R"("pressure":0.875,"pressure_z":-1.25,"cumulative_delta":2.5,"upticks":3,)"
                     R"("downticks":1,"total_volume":1500000,"vwap":10.4321,"grouping":1})"});

    // A side without levels is an empty array, while the spread and best ask it leaves unset are
    // null. Plain numbers that were never set are written as 0.
    DepthUpdatePayload bids_only;
    bids_only.bids = {{10.0, 100, {{"IEX", 100}}}};
    bids_only.best_bid = 10.0;
    bids_only.pressure = 1.0;
    cases.push_back({"DepthBidsOnlyBeforeVolume", to_json(bids_only),
                     R"({"bids":[{"price":10,"total_size":100,"exchanges":[["IEX",100]]}],)"
                     R"("asks":[],"spread":null,"best_bid":10,"best_ask":null,"update_count":0,)"
                     R"("pressure":1,"pressure_z":null,"cumulative_delta":0,"upticks":0,)"
                     R"("downticks":0,"total_volume":0,"vwap":0,"grouping":1})"});

    // Non-finite doubles become null in plain and optional fields alike, so the page can't tell a
    // best ask of NaN from no best ask. The integers beside them keep their extreme values.
    DepthUpdatePayload not_finite;
    not_finite.bids = {{kNaN, std::numeric_limits<std::int64_t>::min(), {{"X", -5}}}};
    not_finite.spread = kInfinity;
    not_finite.best_bid = -kInfinity;
    not_finite.best_ask = kNaN;
    not_finite.update_count = std::numeric_limits<std::uint64_t>::max();
    not_finite.pressure = kNaN;
    not_finite.pressure_z = kInfinity;
    not_finite.cumulative_delta = -kInfinity;
    not_finite.upticks = std::numeric_limits<std::uint32_t>::max();
    not_finite.total_volume = kInfinity;
    not_finite.vwap = kNaN;
    cases.push_back({"DepthNonFiniteFloatsAreNull", to_json(not_finite),
                     R"({"bids":[{"price":null,"total_size":-9223372036854775808,)"
                     R"("exchanges":[["X",-5]]}],"asks":[],"spread":null,"best_bid":null,)"
                     R"("best_ask":null,"update_count":18446744073709551615,"pressure":null,)"
                     R"("pressure_z":null,"cumulative_delta":null,"upticks":4294967295,)"
                     R"("downticks":0,"total_volume":null,"vwap":null,"grouping":1})"});

    // An empty exchange is written as an empty string; null is kept for optionals without a value.
    cases.push_back({"TradeWithEmptyExchange", to_json(TradeUpdatePayload{"20260115 14:30:01", 187.25, 100, ""}),
                     R"({"time":"20260115 14:30:01","price":187.25,"size":100,"exchange":""})"});
    cases.push_back({"TradeLargeNegativeSizeAndInfinitePrice",
                     to_json(TradeUpdatePayload{"t", -kInfinity, std::numeric_limits<std::int64_t>::max(), "NYSE"}),
                     R"({"time":"t","price":null,"size":9223372036854775807,"exchange":"NYSE"})"});
    cases.push_back({"ConnectionStatusConnected", to_json(ConnectionStatusPayload{true, "MSFT", 25}),
                     R"({"connected":true,"symbol":"MSFT","ibkr_rows":25})"});
    cases.push_back({"ConnectionStatusNoSymbol", to_json(ConnectionStatusPayload{false, std::nullopt, -1}),
                     R"({"connected":false,"symbol":null,"ibkr_rows":-1})"});
    cases.push_back({"LuldWithIndicator", to_json(LuldUpdatePayload{"AAPL", 195.5, 176.75, "A"}),
                     R"({"symbol":"AAPL","limit_up":195.5,"limit_down":176.75,"indicator":"A"})"});
    // The NaN limit and the absent indicator both end up as null, by different routes: one is a
    // value that can't be written, the other no value at all.
    cases.push_back({"LuldWithoutIndicator", to_json(LuldUpdatePayload{"AAPL", kNaN, 0.1, std::nullopt}),
                     R"({"symbol":"AAPL","limit_up":null,"limit_down":0.1,"indicator":null})"});
    cases.push_back({"LuldConnectionStatus", to_json(LuldConnectionStatusPayload{true}), R"({"connected":true})"});
    // The depth is never set, so it must come out as null while the trades are still listed.
    RewindViewPayload outage;
    outage.at_ms = 42'300;
    outage.start_ms = 0;
    outage.now_ms = 85'000;
    outage.trades.push_back({"09:30:00.100", 10.0, 5, "ARCA"});
    outage.feed_down = true;
    cases.push_back({"RewindViewInsideAnOutage", to_json(outage),
                     R"({"at_ms":42300,"start_ms":0,"now_ms":85000,"depth":null,)"
                     R"("trades":[{"time":"09:30:00.100","price":10,"size":5,"exchange":"ARCA"}],"feed_down":true})"});
    return cases;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(AllPayloads, PayloadJson, ::testing::ValuesIn(payload_cases()),
                         [](const auto& case_info) { return case_info.param.name; });

struct NumberCase {
    double value;
    const char* text;
};

class FloatText : public ::testing::TestWithParam<NumberCase> {};

// Checks two things: the text parses back to the same double, and it is the expected spelling. The
// number travels through a trade's price because that field is a plain double.
TEST_P(FloatText, IsShortestRoundTripForm) {
    const std::string json = to_json(TradeUpdatePayload{"", GetParam().value, 0, ""});
    const auto price = nlohmann::json::parse(json).at("price");
    EXPECT_EQ(price.get<double>(), GetParam().value);
    // The comma closes the match, so an expected 10.5 can't be found inside 10.55. It is there
    // because the size follows the price.
    EXPECT_NE(json.find(std::string(R"("price":)") + GetParam().text + ","), std::string::npos) << json;
}

INSTANTIATE_TEST_SUITE_P(Doubles, FloatText,
                         ::testing::Values(NumberCase{10.5, "10.5"}, NumberCase{0.1 + 0.2, "0.30000000000000004"},
                                           NumberCase{100.0, "100"}, NumberCase{-0.0001, "-1e-04"},
                                           NumberCase{0.001, "0.001"}, NumberCase{123456.789, "123456.789"},
                                           NumberCase{1.5e-7, "1.5e-07"}, NumberCase{1e21, "1e+21"},
                                           NumberCase{-2.5e300, "-2.5e+300"},
                                           NumberCase{std::numeric_limits<double>::denorm_min(), "5e-324"}));

// The price fast path must write exactly what std::to_chars writes.
TEST(ShortestDouble, MatchesStdToCharsForPricesAndAnyDouble) {
    // The fixed seed gives the same values on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    // Neither writer adds a terminating zero, so the strings are built from the start and the
    // returned end. 32 bytes are enough, as the longest shortest form of a double has 24
    // characters.
    auto check = [](double value) {
        char expected[32];
        char actual[32];
        const char* expected_end = std::to_chars(expected, expected + sizeof expected, value).ptr;
        const char* actual_end = core::write_shortest_double(actual, actual + sizeof actual, value);
        EXPECT_EQ(std::string(static_cast<const char*>(actual), actual_end),
                  std::string(static_cast<const char*>(expected), expected_end));
    };
    // Prices of every tick size around the fast path's ends, both signs.
    for (int i = 0; i < 200'000; ++i) {
        const double units = static_cast<double>(rng() % 2'000'000'000);
        // The exponent runs from 0 to 6, so the values have up to six decimals: 123456789 units
        // over 10^4 gives 12345.6789.
        const double divisor = std::pow(10.0, static_cast<double>(rng() % 7));
        const double value = units / divisor;
        check(value);
        check(-value);
    }
    // Arbitrary bit patterns, and the values at the fast path's edges.
    for (int i = 0; i < 200'000; ++i) {
        const std::uint64_t bits = rng();
        double value;
        // Copying the bytes is the defined way to read the bits as a double; a pointer cast would
        // break the aliasing rules.
        std::memcpy(&value, &bits, sizeof value);
        // Random bits can also form infinities and NaNs, which have no digits to compare.
        if (std::isfinite(value)) check(value);
    }
    // Includes the nearest doubles on both sides of 1 and the one just below 100000. At 100000 the
    // form itself changes, to the shorter 1e+05, while 10000 ties with 1e+04 and stays fixed.
    for (double value : {1.0, 0.99999999999999989, 99999.9999, 99999.99995, 100000.0, 10000.0, 1.00005, 1.23456e4,
                         std::nextafter(1.0, 2.0), std::nextafter(100000.0, 0.0)}) {
        check(value);
        check(-value);
    }
}

// Two separate paths must agree: text written directly, and a JSON value that is dumped. The
// samples include a nested company, quotes and a non-ASCII letter, where escaping could differ.
TEST(PayloadValue, MatchesTheTextWithKeysInOrder) {
    const StatePayload state{"AAPL", true, 20, 10, CompanyInfoPayload{"Apple", "Tech", "PCs"}, true, false};
    const SettingsPayload settings{"wss://a", "k", "wss://b"};
    const CompanyInfoPayload company{"A \"B\"", "", "é"};

    EXPECT_EQ(to_json_value(state).dump(), to_json(state));
    EXPECT_EQ(to_json_value(settings).dump(), to_json(settings));
    EXPECT_EQ(to_json_value(company).dump(), to_json(company));
    // A value that sorted its keys would start with always_on_top.
    EXPECT_EQ(to_json_value(state).begin().key(), "symbol");
}

// By default nlohmann's dump throws on invalid UTF-8, so the bad bytes must already be replaced
// when the value is built.
TEST(PayloadValue, InvalidUtf8NeverMakesDumpThrow) {
    const SettingsPayload settings{"wss://\xc3", "key\xff", "x"};
    const auto value = to_json_value(settings);
    EXPECT_EQ(value.at("remote"), "wss://\xEF\xBF\xBD");
    EXPECT_NO_THROW((void)value.dump());
}

// Each field has a different value, so two swapped fields would show. The negative size must keep
// its sign.
TEST(PayloadFromRecord, CopiesEveryField) {
    EXPECT_EQ(company_info_payload(core::ContractInfo{"Apple Inc", "Technology", "Computers"}),
              (CompanyInfoPayload{"Apple Inc", "Technology", "Computers"}));
    EXPECT_EQ(trade_update_payload(core::TradeUpdate{"09:30:00", 10.25, -7, "ARCA"}),
              (TradeUpdatePayload{"09:30:00", 10.25, -7, "ARCA"}));
}

// Fifty levels a side with ten exchanges each. Sizes run from 1000 down to 991, so each level
// totals 9955. The asks reuse the bid levels, since only the volume of text matters here, and only
// their count is checked.
TEST(PayloadJsonLarge, FullDepthLadderKeepsEveryLevelAndPair) {
    DepthUpdatePayload payload;
    for (int level = 0; level < 50; ++level) {
        core::AggregatedLevel bid{100.0 - level * 0.01, 0, {}};
        for (int exchange = 0; exchange < 10; ++exchange) {
            bid.exchanges.emplace_back("EX" + std::to_string(exchange), 1000 - exchange);
            bid.total_size += 1000 - exchange;
        }
        payload.bids.push_back(bid);
        payload.asks.push_back(bid);
    }
    const auto parsed = nlohmann::json::parse(to_json(payload));
    ASSERT_EQ(parsed.at("bids").size(), 50U);
    ASSERT_EQ(parsed.at("asks").size(), 50U);
    for (std::size_t level = 0; level < 50; ++level) {
        const auto& bid = parsed.at("bids").at(level);
        // Exact equality is right here: the shortest form reads back to the same double.
        EXPECT_EQ(bid.at("price").get<double>(), payload.bids[level].price);
        EXPECT_EQ(bid.at("total_size").get<std::int64_t>(), payload.bids[level].total_size);
        ASSERT_EQ(bid.at("exchanges").size(), 10U);
        // The last pair stands for the rest: with the count of ten, it shows that the list was
        // neither cut nor shifted.
        EXPECT_EQ(bid.at("exchanges").at(9), nlohmann::json::array({payload.bids[level].exchanges[9].first,
                                                                    payload.bids[level].exchanges[9].second}));
    }
}

}  // namespace
}  // namespace tessival::app
