// The event table (app/events.json): the payload each event carries has the
// table's members in its order, the README's list of events matches it, and
// no event's name is written by hand again, in the back end, the window or
// the page.
#include "tessival/app/events.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "tessival/app/alerts.hpp"
#include "tessival/app/heatmap.hpp"
#include "tessival/app/payloads.hpp"
#include "tessival/app/shown_stream.hpp"
#include "tessival/app/view.hpp"
#include "tessival/testing/recording_window.hpp"
#include "readme_table.hpp"

namespace tessival::app {
namespace {

// Every path the tests read is built from this folder.
const std::filesystem::path kSourceDir = TESSIVAL_SOURCE_DIR;

// Reads the file whole; the empty braces stand for the end-of-stream iterator. A file that can't
// be opened gives an empty string, which table() fails to parse but which a pattern search would
// simply not match.
std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads and parses the file anew on each call. This JSON type sorts the keys of objects, but the
// events and each event's payload members are arrays, so the order that the tests compare is kept.
nlohmann::json table() { return nlohmann::json::parse(text_of(kSourceDir / "app" / "events.json"))["events"]; }

// The words must be spelled as in events.json, since they are compared with its delivery values. A
// delivery without a case gives "?", which then shows up as a mismatch.
std::string delivery_name(Delivery delivery) {
    switch (delivery) {
        case Delivery::InOrder:
            return "in-order";
        case Delivery::Superseded:
            return "superseded";
        case Delivery::Trimmed:
            return "trimmed";
    }
    return "?";
}

// What the back end writes for each event, every optional member there.
std::map<std::string, std::string, std::less<>> payloads_written() {
    DepthUpdatePayload depth;
    // An empty optional here would leave the member out of the JSON, so it is given an empty value
    // to make its key appear.
    depth.volume_at_price.emplace();
    ViewState view;
    HeatmapPayload heatmap;
    heatmap.columns.emplace_back();
    heatmap.prints.emplace_back();
    testing::RecordingWindow window;
    // The present event's payload is taken from what the stream sends, so it is sent to a
    // recording window here and read back below. If nothing had been sent, at(0) would throw.
    ShownStream{}.send_present(window, FeedState{}, PresentExtras{});
    // The payloads are mostly default-built because only their member names are compared, not
    // their values. Two entries under one name would collapse into one, which the size check in
    // the test notices.
    return {
        {std::string(kConnectionStatusEvent), to_json(ConnectionStatusPayload{})},
        {std::string(kCompanyInfoEvent), to_json(CompanyInfoPayload{})},
        {std::string(kDepthUpdateEvent), to_json(depth)},
        {std::string(kTradeUpdateEvent), to_json(TradeUpdatePayload{})},
        {std::string(kLuldConnectionStatusEvent), to_json(LuldConnectionStatusPayload{})},
        {std::string(kLuldUpdateEvent), to_json(LuldUpdatePayload{})},
        {std::string(kFeedHealthEvent), to_json(FeedHealthPayload{})},
        {std::string(kRewindViewEvent), to_json(RewindViewPayload{})},
        {std::string(kAlertEvent), to_json(AlertPayload{})},
        {std::string(kAlertRulesEvent), to_json(AlertRulesPayload{alert_rules_view(AlertsState{})})},
        {std::string(kPresentEvent), window.events_named(kPresentEvent).at(0).payload},
        {std::string(kViewEvent), to_json(ViewPayload{view_json(view, std::nullopt)})},
        {std::string(kHeatmapColumnsEvent), heatmap_json(heatmap)},
        {std::string(kSettingsChangedEvent), to_json(SettingsChangedPayload{})},
    };
}

std::vector<std::string> members_of(const std::string& payload_json) {
    // The ordered type keeps keys as written: {"b":1,"a":2} gives b, a. The plain type would sort
    // them and hide a wrong order. Only the outermost members are listed, not those of nested
    // objects.
    const auto payload = nlohmann::ordered_json::parse(payload_json);
    std::vector<std::string> members;
    for (const auto& [key, value] : payload.items()) members.push_back(key);
    return members;
}

TEST(EventTable, EachPayloadHasTheTablesMembersInItsOrder) {
    const auto written = payloads_written();
    const nlohmann::json events = table();
    // The sizes must agree before the loop uses one index for both lists. Together with the lookup
    // by name below, equal sizes also mean that no payload is left over unchecked.
    ASSERT_EQ(events.size(), kEvents.size());
    ASSERT_EQ(written.size(), kEvents.size()) << "an event of the table has no payload here to check";
    for (std::size_t i = 0; i < kEvents.size(); ++i) {
        const std::string name = events[i]["name"];
        EXPECT_EQ(kEvents[i].name, name);
        EXPECT_EQ(delivery_name(kEvents[i].delivery), events[i]["delivery"]) << name;
        const auto payload = written.find(name);
        // Stops the test on a missing name, because the next line reads through the iterator.
        ASSERT_NE(payload, written.end()) << name;
        EXPECT_EQ(members_of(payload->second), events[i]["payload"].get<std::vector<std::string>>()) << name;
    }
}

// The README's rows as the table would write them.
std::vector<std::string> rows_from_table() {
    std::vector<std::string> rows;
    for (const auto& event : table()) {
        std::string members;
        // The first member opens with a quote and later ones with a comma and a quote, so price
        // and size become "price","size" before the braces are put around them.
        for (const std::string member : event["payload"]) members += (members.empty() ? "\"" : ",\"") + member + "\"";
        rows.push_back("| `" + event["name"].get<std::string>() + "` | " + event["what"].get<std::string>() + " | `{" +
                       members + "}` | " + event["delivery"].get<std::string>() + " |");
    }
    return rows;
}

TEST(EventTable, TheReadmeListsEveryEventInTheTablesOrder) {
    EXPECT_EQ(readme_table_rows(kSourceDir / "README.md", "| event | what it tells | payload | delivery |"),
              rows_from_table());
}

// Every file below `folder` (of the source tree) whose name ends in one of
// `endings`, the tests' own files left out.
std::vector<std::filesystem::path> sources_below(const std::string& folder, const std::vector<std::string>& endings) {
    // The order in which the folder is walked is unspecified, so callers must not rely on the
    // order of the result.
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir / folder)) {
        const std::string path = entry.path().string();
        // Tests may spell out event names, so their files are skipped by looking for the folder's
        // name anywhere in the path.
        if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
        if (std::any_of(endings.begin(), endings.end(), [&](const auto& ending) { return path.ends_with(ending); })) {
            found.push_back(entry.path());
        }
    }
    return found;
}

TEST(EventTable, NoNameIsWrittenByHand) {
    const auto cpp = sources_below("app", {".hpp", ".cpp"});
    const auto js = sources_below("ui/src", {".js"});
    // With an empty list the loops below would pass without having checked a single file.
    ASSERT_FALSE(cpp.empty());
    ASSERT_FALSE(js.empty());
    // The page listens to names from 'tessival:events' only.
    const std::regex page_literal(R"(\blisten(Batch)?\(\s*['"`])");
    // The pattern catches listen( or listenBatch( followed by any of the three kinds of quote,
    // with or without space between. A call that passes a constant's name does not match.
    for (const auto& file : js) {
        EXPECT_FALSE(std::regex_search(text_of(file), page_literal))
            << file << " listens to an event by a literal name";
    }
    for (const EventEntry& event : kEvents) {
        // A constant or an emit with the name as its text.
        const std::string name(event.name);
        // Matches the quoted name after constexpr on the same line with no semicolon between, or
        // as the first argument of emit. Both quotes must touch the name, so searching for "alert"
        // does not hit "alert-rules". The name goes into the pattern unescaped, so it must hold no
        // characters special to a regex; a hyphen is harmless here.
        const std::regex definition(R"((?:constexpr[^;\n]*"|emit\(\s*"))" + name + "\"");
        for (const auto& file : cpp) {
            EXPECT_FALSE(std::regex_search(text_of(file), definition))
                << file << " writes the name " << name << ", which app/events.json holds";
        }
    }
}

}  // namespace
}  // namespace tessival::app
