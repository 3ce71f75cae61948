/*
 * Checks the text that carries data from the program to the page: event scripts, the bridge's user
 * script and command results. Event scripts are taken apart and parsed as JSON, so the tests
 * compare the values the page would receive instead of the escaping used. No script is run here.
 */
#include "tessival/shell/bridge_script.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessival::shell {
namespace {

// The two arguments of an event script, read back with the JSON parser.
nlohmann::json event_arguments(const std::string& script) {
    // Cuts off the call's opening and the final ");" and puts the rest in brackets: an argument
    // list "a","{}" becomes the array ["a","{}"]. Text that broke out of its literal would fail to
    // parse or change the number of elements.
    const std::string prefix = "window." + std::string(kEventEntryName) + "(";
    EXPECT_TRUE(script.starts_with(prefix)) << script;
    EXPECT_TRUE(script.ends_with(");")) << script;
    const std::string arguments = script.substr(prefix.size(), script.size() - prefix.size() - 2);
    return nlohmann::json::parse("[" + arguments + "]");
}

class EventScript : public testing::TestWithParam<std::string> {};

TEST_P(EventScript, CarriesNameAndPayloadAsStringLiteralsOnly) {
    const std::string payload = GetParam();
    const std::string script = event_script("depth-update", payload);
    const nlohmann::json arguments = event_arguments(script);
    // ASSERT stops the test here, because indexing a const JSON array past its end is undefined.
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(arguments[0], "depth-update");
    EXPECT_EQ(arguments[1], payload);
}

// The payloads hold what could end a literal or a script early: quotes, backslashes, a closing
// script tag, and U+2028 and U+2029 both escaped and as raw bytes. The last is empty and must
// still arrive as a second argument.
INSTANTIATE_TEST_SUITE_P(
    Payloads, EventScript,
    testing::Values(std::string(R"({"bids":[],"asks":[],"spread":null})"),
                    std::string(R"({"exchange":"\");alert(1);//"})"),
                    std::string("{\"long_name\":\"</script><img src=x onerror=alert(1)>\"}"),
                    std::string("{\"text\":\"line\\u2028separator \xE2\x80\xA8 and \xE2\x80\xA9\"}"),
                    std::string("\"back\\\\slash\" and 'quotes' and `ticks` ${x}"), std::string("")));

// Pasted in unescaped, this name would close its string and add alert(1) as an argument of its
// own.
TEST(EventScriptNames, AnyEventNameStaysALiteral) {
    const std::string script = event_script("x\",alert(1),\"", "{}");
    const nlohmann::json arguments = event_arguments(script);
    EXPECT_EQ(arguments[0], "x\",alert(1),\"");
}

// The bytes FF and FE each become one U+FFFD, written EF BF BD in UTF-8.
TEST(EventScriptNames, InvalidUtf8IsReplacedNotPassedOn) {
    const std::string script = event_script("trade-update", "{\"exchange\":\"\xFF\xFE\"}");
    const nlohmann::json arguments = event_arguments(script);
    EXPECT_EQ(arguments[1], "{\"exchange\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
}

TEST(BridgeUserScript, DefinesTheBridgeOnTheHandlerAndTheEventEntry) {
    const std::string_view script = bridge_user_script();
    EXPECT_NE(script.find(std::string("window.webkit.messageHandlers.") + kBridgeHandlerName + ";"),
              std::string_view::npos);
    EXPECT_NE(script.find("defineProperty(window, 'tessival'"), std::string_view::npos);
    EXPECT_NE(script.find("defineProperty(window, '" + std::string(kEventEntryName) + "'"), std::string_view::npos);
}

// ordered_json keeps insertion order; a plain json object would sort the keys as connected, depth,
// symbol.
TEST(ResultText, KeepsTheKeyOrderAndNulls) {
    nlohmann::ordered_json state;
    state["symbol"] = nullptr;
    state["connected"] = false;
    state["depth"] = 15;
    EXPECT_EQ(result_text(state), R"({"symbol":null,"connected":false,"depth":15})");
    EXPECT_EQ(result_text(nullptr), "null");
}

// An answer is either a JSON value or text already written. Parsing and writing the latter again
// would turn 1.50 into 1.5 and drop the spaces.
TEST(ResultText, OfAnAnswerIsTheWrittenTextAsItIsOrTheValuesText) {
    struct Case {
        const char* name;
        app::CommandAnswer answer;
        std::string text;
    };
    const std::vector<Case> cases{
        {"Value", nlohmann::ordered_json{{"b", 1}, {"a", nullptr}}, R"({"b":1,"a":null})"},
        {"Null", nlohmann::ordered_json(nullptr), "null"},
        // Written text is not parsed again: its spacing and number forms stay.
        {"Written", app::WrittenJson{R"({"b": [1.50,2e3], "a":"x"})"}, R"({"b": [1.50,2e3], "a":"x"})"},
    };
    for (const Case& c : cases) EXPECT_EQ(result_text(c.answer), c.text) << c.name;
}

// nlohmann's dump throws on invalid UTF-8 by default, so this also shows that result_text does
// not.
TEST(ResultText, ReplacesInvalidUtf8) { EXPECT_EQ(result_text(nlohmann::ordered_json("a\xFF")), "\"a\xEF\xBF\xBD\""); }

}  // namespace
}  // namespace tessival::shell
