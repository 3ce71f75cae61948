/*
 * Tests how alert rules are saved, loaded, merged and reloaded, with real files in a temporary
 * directory made for the test. The first part checks the round trip and what becomes of files that
 * cannot be read in full: they are moved aside under a name built from a fixed moment, and the
 * readable rules are kept. The second part checks changes against a file that another window has
 * altered, first on plain lists of rules and then through the file and its lock. Listing the
 * directory shows which files an operation leaves behind.
 */
#include "tessival/app/alert_rules_file.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

namespace tessival::app {
namespace {

namespace fs = std::filesystem;
using core::AlertRule;

// Binary mode keeps the bytes as they are, NULs included, so contents can be compared exactly. A
// file that cannot be opened reads as empty text.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The temporary stream closes at the end of the statement, so the file is complete before the next
// call reads it.
void write_file(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// 2026-12-18 09:41:07 local time.
std::chrono::system_clock::time_point local_moment() {
    // Built from local fields because the aside names below spell local time; the tests then hold
    // in whatever time zone they run. tm_mon counts from 0, hence 11 where the name has 12.
    std::tm local{};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 11;
    local.tm_mday = 18;
    local.tm_hour = 9;
    local.tm_min = 41;
    local.tm_sec = 7;
    // Leaves it to mktime to find out whether daylight saving applies; a fixed value could shift
    // the hour in some zones.
    local.tm_isdst = -1;
    return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Covers the six kinds that the UnknownKind refusal lists. Print and feed come both with their
// defaults and with a value given, and the flags vary, so a field lost in saving shows up as an
// inequality. The ids differ because a repeated id is refused on loading.
const std::vector<AlertRule> kEveryKind{
    {"p", "ABAT", core::PriceCondition{4.2, core::PriceCondition::Direction::AtOrBelow}, true, true},
    {"t", "ABAT", core::PrintCondition{}, false, false},
    {"t2", "ABAT", core::PrintCondition{5000}, true, false},
    {"r", "ABAT", core::RestingSizeCondition{10000, 3}, true, false},
    {"s", "ZZZ", core::SizePulledCondition{2500, 1, core::SizePulledCondition::Report::Both}, true, false},
    {"l", "ABAT", core::LuldCondition{0.5}, true, false},
    {"f", "ABAT", core::FeedCondition{}, true, false},
    {"f2", "ABAT", core::FeedCondition{30}, true, true},
};

class AlertRulesFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "tessival-alerts-XXXXXX").string();
        // mkdtemp writes the final name over the six X's in place, so it needs the string's own
        // writable buffer, and the path is taken from it afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        file_ = directory_ / "tessival-alerts.json";
    }
    void TearDown() override { fs::remove_all(directory_); }

    // Sorted because a directory is listed in no particular order. Comparing the full list also
    // catches stray files that a test did not expect.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(directory_)) found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path directory_;
    fs::path file_;
};

TEST_F(AlertRulesFile, KeepsEveryKindOfRulePrivately) {
    ASSERT_TRUE(save_alert_rules(file_, kEveryKind, true));
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    // The mask leaves just the permission bits: read and write for the owner, nothing for group
    // and others.
    EXPECT_EQ(status.st_mode & 0777, 0600U);
    const auto loaded = load_alert_rules(file_, local_moment());
    EXPECT_EQ(loaded.rules, kEveryKind);
    EXPECT_TRUE(loaded.sound);
    EXPECT_EQ(loaded.problem, std::nullopt);
    // Saving leaves neither a temporary file nor a lock file behind, unlike a merge, which leaves
    // its lock file.
    EXPECT_EQ(names(), std::vector<std::string>{"tessival-alerts.json"});
    // The same rules go through JSON without a file, so a failure here points at the conversion
    // and not at the file handling.
    const auto through_json = alert_rules_from_json(alert_rules_json(kEveryKind));
    ASSERT_TRUE(through_json) << through_json.error();
    EXPECT_EQ(*through_json, kEveryKind);
}

TEST_F(AlertRulesFile, NoFileIsNoRulesAndNothingWritten) {
    const auto loaded = load_alert_rules(file_, local_moment());
    EXPECT_TRUE(loaded.rules.empty());
    EXPECT_EQ(loaded.problem, std::nullopt);
    // Loading must not create the file, a lock or an aside copy when there was nothing to read.
    EXPECT_TRUE(names().empty());
}

// `name` becomes the test's suffix, `why` is the text expected in the brackets of the problem, and
// `kept` is how many rules must survive the bad part.
struct BadFile {
    const char* name;
    std::string text;
    std::string why;
    std::size_t kept;
};

class UnreadableAlertRules : public AlertRulesFile, public ::testing::WithParamInterface<BadFile> {};

// A sound rule with id a. Placed before a bad one, it shows that the bad rule is reported as rule
// 2 and that this one is still kept.
const std::string kGood = R"({"id":"a","symbol":"ABAT","kind":"price","level":4.2,"direction":"at_or_above"})";

std::string file_of(const std::string& rules) { return R"({"version":1,"rules":[)" + rules + "]}"; }

// Checks the whole outcome for one bad file: the message, that saving stays allowed, the count of
// rules kept, and that the original is gone from its place while its bytes live on under the aside
// name.
TEST_P(UnreadableAlertRules, AreMovedAsideWithWhyAndTheReadableRulesKept) {
    write_file(file_, GetParam().text);
    const auto loaded = load_alert_rules(file_, local_moment());
    const std::string aside = "tessival-alerts.json.unreadable-20261218-094107";
    EXPECT_EQ(loaded.problem, "The alerts file tessival-alerts.json could not be read (" + GetParam().why +
                                  "); it was moved to " + aside);
    EXPECT_TRUE(loaded.may_save);
    EXPECT_EQ(loaded.rules.size(), GetParam().kept);
    EXPECT_EQ(names(), std::vector<std::string>{aside});
    EXPECT_EQ(read_file(directory_ / aside), GetParam().text);
}

// Rules are numbered from 1 in the messages. A bad rule costs just itself, as in FractionalSize,
// where kGood is kept; a bad document, as in RepeatedKey, keeps none. In LevelsBeyond32Bits,
// 4294967297 would become 1 if cut to 32 bits before the range check, and so pass.
// NulAfterTheObject adds its NUL through std::string(1, '\0') because a plain literal would end
// there.
INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableAlertRules,
    ::testing::Values(
        BadFile{"NotJson", "{\"version\":1,", "not a JSON object", 0}, BadFile{"AnArray", "[]", "not a JSON object", 0},
        BadFile{"AnotherVersion", R"({"version":2,"rules":[]})", "version must be 1", 0},
        BadFile{"NoRules", R"({"version":1})", "rules must be an array", 0},
        BadFile{"SoundAsText", R"({"version":1,"sound":"on","rules":[)" + kGood + "]}", "sound must be true or false",
                1},
        BadFile{"RuleNotAnObject", file_of(kGood + ",7"), "rule 2: must be an object", 1},
        BadFile{"UnknownKind", file_of(R"({"id":"a","symbol":"ABAT","kind":"volume"})"),
                "rule 1: kind must be one of price, print, resting_size, size_pulled, luld, feed", 0},
        BadFile{"NoLevel", file_of(R"({"id":"a","symbol":"ABAT","kind":"price","direction":"at_or_above"})"),
                "rule 1: level must be a number", 0},
        BadFile{"NoDirection", file_of(R"({"id":"a","symbol":"ABAT","kind":"price","level":4})"),
                "rule 1: direction must be one of at_or_above, at_or_below", 0},
        BadFile{"NegativeLevel",
                file_of(R"({"id":"a","symbol":"ABAT","kind":"price","level":-4,"direction":"at_or_below"})"),
                "rule 1: level must be a positive price", 0},
        BadFile{"EnabledAsText", file_of(R"({"id":"a","symbol":"ABAT","kind":"luld","enabled":"yes"})"),
                "rule 1: enabled must be true or false", 0},
        BadFile{"FractionalSize", file_of(kGood + R"(,{"id":"b","symbol":"ABAT","kind":"print","min_size":2.5})"),
                "rule 2: min_size must be a whole number", 1},
        BadFile{
            "LevelsOutOfRange",
            file_of(kGood + R"(,{"id":"b","symbol":"ABAT","kind":"resting_size","min_size":100,"within_levels":99})"),
            "rule 2: within_levels must be from 1 to 50", 1},
        BadFile{"LevelsBeyond32Bits",
                file_of(R"({"id":"b","symbol":"ABAT","kind":"size_pulled","min_size":100,"within_levels":4294967297})"),
                "rule 1: within_levels must be from 1 to 50", 0},
        BadFile{"UnknownReport",
                file_of(R"({"id":"b","symbol":"ABAT","kind":"size_pulled","min_size":100,"report":"gone"})"),
                "rule 1: report must be one of pulled, traded, both", 0},
        BadFile{"NoSymbol", file_of(R"({"id":"b","kind":"feed"})"), "rule 1: symbol must be text", 0},
        BadFile{"EmptyId", file_of(R"({"id":"","symbol":"ABAT","kind":"feed"})"), "rule 1: id must not be empty", 0},
        BadFile{"RepeatedId", file_of(kGood + "," + kGood), "rule 2: id a is used twice", 1},
        BadFile{
            "RepeatedKey",
            file_of(R"({"id":"a","symbol":"ABAT","kind":"price","level":4.2,"level":4.3,"direction":"at_or_above"})"),
            "a key is repeated in an object", 1},
        BadFile{"NulAfterTheObject", file_of(kGood) + std::string(1, '\0') + "lost", "not a JSON object", 0}),
    [](const auto& test) { return std::string(test.param.name); });

// Both loads get the same moment, so the names would collide. The second takes the ending -2, and
// reading "broken 1" from it shows that the two files were kept apart.
TEST_F(AlertRulesFile, ASecondUnreadableFileInTheSameSecondGetsItsOwnName) {
    for (int i = 0; i < 2; ++i) {
        write_file(file_, "broken " + std::to_string(i));
        EXPECT_TRUE(load_alert_rules(file_, local_moment()).problem);
    }
    EXPECT_EQ(names(), (std::vector<std::string>{"tessival-alerts.json.unreadable-20261218-094107",
                                                 "tessival-alerts.json.unreadable-20261218-094107-2"}));
    EXPECT_EQ(read_file(directory_ / "tessival-alerts.json.unreadable-20261218-094107-2"), "broken 1");
}

// Stricter than loading a file: there the readable rules are kept, while here one bad rule refuses
// the list. The case also fixes the lower bound, since 0 percent is refused where kEveryKind has
// 0.5 accepted.
TEST(AlertRulesJson, RefusesAllRulesForOneBadOneNamingIt) {
    const auto rules = alert_rules_from_json(
        nlohmann::json::parse("[" + kGood + R"(,{"id":"b","symbol":"ABAT","kind":"luld","within_percent":0}])"));
    ASSERT_FALSE(rules);
    EXPECT_EQ(rules.error(), "rule 2: within_percent must be more than 0 and at most 100");
    // An object is refused even when empty; it does not count as an empty list.
    EXPECT_EQ(alert_rules_from_json(nlohmann::json::object()).error(), "rules must be an array");
}

}  // namespace
}  // namespace tessival::app

namespace tessival::app {
namespace {

// Fixes the symbol, direction and last flag, so rules in the cases below differ just by id, level
// and whether they are enabled.
AlertRule price_at(std::string id, double level, bool enabled = true) {
    return AlertRule{std::move(id), "ABAT", core::PriceCondition{level, core::PriceCondition::Direction::AtOrAbove},
                     enabled, false};
}

// A page's change applied to a file another window changed meanwhile.
struct ChangeCase {
    const char* name;
    std::vector<AlertRule> base;      // what the page changed
    std::vector<AlertRule> asked;     // what it asked for
    std::vector<AlertRule> in_file;   // the file as it stands
    std::vector<AlertRule> expected;  // the file after
};

// alert_rules_change finds the difference between base and asked, and apply_alert_rules_change
// puts that difference on the file's rules. An edited rule keeps its place and a new one goes to
// the end: from {a} to {a, b} the difference is b, which turns {a, other} into {a, other, b}.
TEST(AlertRulesChange, AppliesOnlyWhatThePageChangedToTheFileAsItStands) {
    const AlertRule a = price_at("a", 1), b = price_at("b", 2), c = price_at("c", 3), other = price_at("o", 9);
    // In the last case b is the same in base and asked, so the difference is c alone and the level
    // 7 another window gave b survives. Sending the asked list as a whole would have put back
    // level 2.
    const std::vector<ChangeCase> cases = {
        {"an added rule joins another window's", {a}, {a, b}, {a, other}, {a, other, b}},
        {"an edit keeps another window's rule", {a}, {price_at("a", 5)}, {a, other}, {price_at("a", 5), other}},
        {"a removal takes only that rule", {a, b}, {b}, {a, b, other}, {b, other}},
        {"nothing changed writes what the file has", {a}, {a}, {other}, {other}},
        {"an edit of a rule removed elsewhere puts it back", {a, c}, {a, price_at("c", 4)}, {a}, {a, price_at("c", 4)}},
        {"a rule another window edited keeps its edit",
         {a, b},
         {a, b, c},
         {a, price_at("b", 7)},
         {a, price_at("b", 7), c}},
    };
    for (const ChangeCase& given : cases) {
        // Names the case in a failure message, as the loop would otherwise report the same line
        // for each of them.
        SCOPED_TRACE(given.name);
        const AlertRulesChange change = alert_rules_change(given.base, given.asked, std::nullopt);
        EXPECT_FALSE(change.sound);
        EXPECT_EQ(apply_alert_rules_change(given.in_file, change), given.expected);
    }
    // A spent rule is disabled where it still is, and nowhere else.
    AlertRulesChange spent;
    // "gone" is not among the rules given, so it must be passed over without adding anything,
    // while a keeps its level and place and just loses its enabled flag.
    spent.disabled = {"a", "gone"};
    EXPECT_EQ(apply_alert_rules_change({a, other}, spent), (std::vector<AlertRule>{price_at("a", 1, false), other}));
}

TEST_F(AlertRulesFile, AMergeReadsTheFileUnderTheLockAndWritesOnlyAChange) {
    // `mine` is the rule this window adds and `theirs` stands for one already there, so the order
    // in the result shows which list was the base.
    const AlertRule mine = price_at("mine", 1), theirs = price_at("theirs", 2);
    AlertRulesChange add;
    add.put = {mine};
    // No file: the window's own rules are the base.
    auto merged = merge_alert_rules(file_, add, {theirs}, true, local_moment());
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->rules, (std::vector<AlertRule>{theirs, mine}));
    EXPECT_TRUE(merged->sound);
    // The returned text is exactly what is on disk. Reloading compares against such a text to tell
    // a window's own write from another's.
    EXPECT_EQ(read_file(file_), merged->text);
    EXPECT_EQ(names(), (std::vector<std::string>{"tessival-alerts.json", "tessival-alerts.json.lock"}));

    // A file: its rules and sound are the base, whatever the window knew.
    ASSERT_TRUE(save_alert_rules(file_, {theirs}, false));
    // The window passes no rules and sound on, the file has theirs and sound off. The result
    // follows the file in both, then adds mine.
    merged = merge_alert_rules(file_, add, {}, true, local_moment());
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_EQ(merged->rules, (std::vector<AlertRule>{theirs, mine}));
    EXPECT_FALSE(merged->sound);

    // The same text again is not written: the file keeps its inode.
    struct stat before {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    // mine is already in the file and unchanged, so putting it again gives the same text and there
    // is nothing to write.
    merged = merge_alert_rules(file_, add, {}, false, local_moment());
    ASSERT_TRUE(merged) << merged.error();
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);

    // Reloading: its own text is no change, another's is taken.
    EXPECT_EQ(reload_alert_rules(file_, merged->text, local_moment()).outcome, ReloadedAlertRules::Outcome::Unchanged);
    const auto reloaded = reload_alert_rules(file_, "", local_moment());
    EXPECT_EQ(reloaded.outcome, ReloadedAlertRules::Outcome::Taken);
    // The file was not written after the last merge, so the rules read back must equal that
    // merge's result, order included.
    EXPECT_EQ(reloaded.rules, merged->rules);
}

}  // namespace
}  // namespace tessival::app
