// Two windows of one user: two back ends in one process sharing a HOME, so
// one alerts file and one settings file, each with its own window and
// stream on one relay simulator. Whatever order their changes come in, the
// file ends with every rule either asked for, each engine evaluates exactly
// its symbol's rules, and each window hears what the other did.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tessival/app/alert_rules_file.hpp"
#include "windows_of_one_user.hpp"

namespace tessival::app {
namespace {

using namespace std::chrono_literals;
using async::testing::eventually;
using Json = nlohmann::json;
using Levels = std::map<std::string, double>;  // rule id -> price level

// Long enough for a loaded machine; a passing test never waits for it.
constexpr auto kHeardWithin = 10s;

Json price_rule(const std::string& id, const std::string& symbol, double level) {
    return {{"id", id},          {"symbol", symbol}, {"kind", "price"},           {"enabled", true},
            {"one_shot", false}, {"level", level},   {"direction", "at_or_above"}};
}

core::AlertRule rule_of(const Json& json) {
    auto rules = alert_rules_from_json(Json::array({json}));
    return rules.value().at(0);
}

Levels levels_of(const std::vector<core::AlertRule>& rules) {
    Levels levels;
    for (const auto& rule : rules) levels[rule.id] = std::get<core::PriceCondition>(rule.condition).level;
    return levels;
}

using Window = UserWindow;

// A page's change: the list it asks for and the list it changed.
struct Change {
    Window* window;
    Json rules;
    Json base;
};

class TwoWindowsOneFile : public WindowsOfOneUser {
protected:
    void SetUp() override {
        WindowsOfOneUser::SetUp();
        file_ = config_file("tessival-alerts.json");
    }

    // Opens the window on its symbol, streaming, so its engine runs.
    void open(Window& window, std::string symbol, bool stream = true) {
        start(window, std::move(symbol), stream);
        if (!stream) return;
        ASSERT_TRUE(eventually([&] { return engine_rules(window).has_value(); }));
    }

    // Sends the changes at the same instant, each from its own task.
    void send_together(const std::vector<Change>& changes) {
        std::vector<std::pair<Window*, Json>> sends;
        sends.reserve(changes.size());
        for (const Change& change : changes) {
            sends.emplace_back(change.window, Json{{"rules", change.rules}, {"base", change.base}});
        }
        WindowsOfOneUser::send_together("set_alert_rules", sends);
    }

    // The rules the window's page holds: the last it heard, else what it asks for.
    Json page_rules(Window& window) {
        const auto heard = window.recorded->events_named("alert-rules");
        if (!heard.empty()) return Json::parse(heard.back().payload)["rules"];
        return Json((*call(window, "get_alert_rules"))["rules"]);
    }

    std::optional<std::vector<core::AlertRule>> engine_rules(Window& window) {
        std::optional<std::vector<core::AlertRule>> rules;
        runtime_.run([&]() -> boost::asio::awaitable<void> {
            auto alerts = co_await window.state->alerts.lock();
            if (alerts->engine && alerts->engine_symbol == window.symbol) rules = alerts->engine->rules();
        }());
        return rules;
    }

    std::vector<core::AlertRule> window_rules(Window& window) {
        std::vector<core::AlertRule> rules;
        runtime_.run([&]() -> boost::asio::awaitable<void> {
            auto alerts = co_await window.state->alerts.lock();
            rules = alerts->rules;
        }());
        return rules;
    }

    std::vector<core::AlertRule> file_rules() const {
        return load_alert_rules(file_, std::chrono::system_clock::now()).rules;
    }

    // Both windows hold the file's rules, and each engine exactly its symbol's.
    void expect_both_hold_the_file(const Levels& expected) {
        EXPECT_EQ(levels_of(file_rules()), expected);
        for (Window* window : {&a_, &b_}) {
            SCOPED_TRACE(window->symbol);
            EXPECT_TRUE(eventually([&] { return levels_of(window_rules(*window)) == expected; }, kHeardWithin));
            std::vector<core::AlertRule> own;
            for (const auto& rule : window_rules(*window)) {
                if (rule.symbol == window->symbol && rule.enabled) own.push_back(rule);
            }
            EXPECT_EQ(engine_rules(*window), own);
            EXPECT_FALSE(own.empty());
        }
    }

    std::filesystem::path file_;
};

// What a page does to the list it holds.
struct Edit {
    enum class Kind { Add, SetLevel, Remove };
    Edit(char on, Kind what, std::string rule, double price = 0.0, bool together = false)
        : window(on), kind(what), id(std::move(rule)), level(price), with_next(together) {}

    char window;  // 'A' or 'B'
    Kind kind;
    std::string id;
    double level;
    bool with_next;  // sent at the same instant as the next edit
};

struct Interleaving {
    const char* name;
    std::vector<Json> at_start;
    std::vector<Edit> edits;
    Levels expected;
};

Json edited(Json rules, const Edit& edit, const std::string& symbol) {
    switch (edit.kind) {
        case Edit::Kind::Add:
            rules.push_back(price_rule(edit.id, symbol, edit.level));
            break;
        case Edit::Kind::SetLevel:
            for (auto& rule : rules) {
                if (rule["id"] == edit.id) rule["level"] = edit.level;
            }
            break;
        case Edit::Kind::Remove:
            rules.erase(
                std::remove_if(rules.begin(), rules.end(), [&](const Json& rule) { return rule["id"] == edit.id; }),
                rules.end());
            break;
    }
    return rules;
}

TEST_F(TwoWindowsOneFile, EveryInterleavingEndsWithTheUnionInTheFileAndEachEngineOnItsSymbol) {
    using Kind = Edit::Kind;
    const std::vector<Json> three = {price_rule("a1", "AAA", 10), price_rule("b1", "BBB", 20),
                                     price_rule("b2", "BBB", 21)};
    const std::vector<Interleaving> cases = {
        {"A adds, then B adds", {}, {{'A', Kind::Add, "a1", 10}, {'B', Kind::Add, "b1", 20}}, {{"a1", 10}, {"b1", 20}}},
        {"B adds, then A adds", {}, {{'B', Kind::Add, "b1", 20}, {'A', Kind::Add, "a1", 10}}, {{"a1", 10}, {"b1", 20}}},
        {"both add at the same instant",
         {},
         {{'A', Kind::Add, "a1", 10, true}, {'B', Kind::Add, "b1", 20}},
         {{"a1", 10}, {"b1", 20}}},
        {"A edits while B removes another",
         three,
         {{'A', Kind::SetLevel, "a1", 11, true}, {'B', Kind::Remove, "b2"}},
         {{"a1", 11}, {"b1", 20}}},
        {"B removes, then A edits",
         three,
         {{'B', Kind::Remove, "b2"}, {'A', Kind::SetLevel, "a1", 11}},
         {{"a1", 11}, {"b1", 20}}},
        {"A adds and B edits at the same instant",
         three,
         {{'A', Kind::Add, "a2", 12, true}, {'B', Kind::SetLevel, "b1", 25}},
         {{"a1", 10}, {"a2", 12}, {"b1", 25}, {"b2", 21}}},
    };
    for (const Interleaving& interleaving : cases) {
        SCOPED_TRACE(interleaving.name);
        TearDown();
        a_ = Window{};
        b_ = Window{};
        std::filesystem::create_directories(file_.parent_path());
        std::vector<core::AlertRule> at_start;
        for (const Json& rule : interleaving.at_start) at_start.push_back(rule_of(rule));
        if (!at_start.empty()) {
            ASSERT_TRUE(save_alert_rules(file_, at_start, false));
        }
        open(a_, "AAA");
        open(b_, "BBB");

        std::vector<Change> together;
        for (const Edit& edit : interleaving.edits) {
            Window& window = edit.window == 'A' ? a_ : b_;
            // Each page changes what it last heard, as a page does.
            const Json base = page_rules(window);
            together.push_back(Change{&window, edited(base, edit, window.symbol), base});
            if (edit.with_next) continue;
            send_together(together);
            together.clear();
        }
        expect_both_hold_the_file(interleaving.expected);
    }
}

TEST_F(TwoWindowsOneFile, FiftyRoundsOfAddingAtTheSameInstantLoseNothing) {
    open(a_, "AAA");
    open(b_, "BBB");
    constexpr int kRounds = 50;
    Levels expected;
    for (int round = 0; round < kRounds; ++round) {
        const std::string a_id = "a" + std::to_string(round);
        const std::string b_id = "b" + std::to_string(round);
        const Json a_base = page_rules(a_);
        const Json b_base = page_rules(b_);
        Json a_rules = a_base;
        a_rules.push_back(price_rule(a_id, "AAA", 10.0 + round));
        Json b_rules = b_base;
        b_rules.push_back(price_rule(b_id, "BBB", 20.0 + round));
        send_together({{&a_, a_rules, a_base}, {&b_, b_rules, b_base}});
        expected[a_id] = 10.0 + round;
        expected[b_id] = 20.0 + round;
    }
    expect_both_hold_the_file(expected);
}

TEST_F(TwoWindowsOneFile, AChangeByOneReachesTheOthersAlertRulesEvent) {
    open(a_, "AAA");
    open(b_, "BBB");
    const Json asked = Json::array({price_rule("a1", "AAA", 10)});
    ASSERT_TRUE(call(a_, "set_alert_rules", {{"rules", asked}}));
    const auto heard = [&] {
        for (const auto& event : b_.recorded->events_named("alert-rules")) {
            if (Json::parse(event.payload)["rules"] == asked) return true;
        }
        return false;
    };
    EXPECT_TRUE(eventually(heard, kHeardWithin));
    EXPECT_EQ(Json((*call(b_, "get_alert_rules"))["rules"]), asked);
    // A's own write is no news to A: one event, its answer's.
    EXPECT_EQ(a_.recorded->events_named("alert-rules").size(), 1u);
}

TEST_F(TwoWindowsOneFile, AFileMadeUnreadableWhileBothRunGoesAsideOnceAndTheRulesStay) {
    const std::vector<core::AlertRule> good = {rule_of(price_rule("a1", "AAA", 10)),
                                               rule_of(price_rule("b1", "BBB", 20))};
    std::filesystem::create_directories(file_.parent_path());
    ASSERT_TRUE(save_alert_rules(file_, good, false));
    open(a_, "AAA");
    open(b_, "BBB");

    std::ofstream(file_) << "{\"version\":1,";
    const auto aside = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
            if (entry.path().filename().string().starts_with("tessival-alerts.json.unreadable-"))
                found.push_back(entry.path());
        }
        return found;
    };
    const auto warnings = [&] {
        std::size_t count = 0;
        for (const auto& line : log_.lines()) {
            if (line.find("WARN") != std::string::npos && line.find("could not be read") != std::string::npos) ++count;
        }
        return count;
    };
    ASSERT_TRUE(eventually([&] { return aside().size() == 1 && warnings() == 1; }, kHeardWithin));
    // The next change keeps the last good rules: the window's own, with no file to read.
    const Json b_base = page_rules(b_);
    Json b_rules = b_base;
    b_rules.push_back(price_rule("b2", "BBB", 21));
    send_together({{&b_, b_rules, b_base}});
    expect_both_hold_the_file({{"a1", 10}, {"b1", 20}, {"b2", 21}});
    EXPECT_EQ(aside().size(), 1u);
    EXPECT_EQ(warnings(), 1u);
}

TEST_F(TwoWindowsOneFile, SettingsSavedByOneAreTheOthersAndItIsTold) {
    open(a_, "AAA", false);
    open(b_, "BBB", false);
    const Json saved = {{"remote", "ws://127.0.0.1:1/l2"}, {"apiKey", "k"}, {"luldWsUrl", "ws://127.0.0.1:1/luld"}};
    ASSERT_TRUE(call(a_, "save_settings", saved));
    ASSERT_TRUE(eventually([&] { return !b_.recorded->events_named("settings-changed").empty(); }, kHeardWithin));
    const Json expected = {
        {"remote", "ws://127.0.0.1:1/l2"}, {"api_key", "k"}, {"luld_ws_url", "ws://127.0.0.1:1/luld"}};
    EXPECT_EQ(Json(*call(b_, "get_settings")), expected);
    EXPECT_EQ(Json(*call(a_, "get_settings")), expected);
    // A's own save is no news to A.
    EXPECT_TRUE(a_.recorded->events_named("settings-changed").empty());
}

}  // namespace
}  // namespace tessival::app
