// The view file: kept across restarts, shared by the user's windows. Two
// back ends in one process share a HOME, each with its own window and
// stream on one relay simulator.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tessival/app/view_file.hpp"
#include "windows_of_one_user.hpp"

namespace tessival::app {
namespace {

using namespace std::chrono_literals;
using async::testing::eventually;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// Long enough for a loaded machine; a passing test never waits for it.
constexpr auto kHeardWithin = 10s;

using Window = UserWindow;

// Adds to the shared two-window fixture the path of the view file and ways to observe it from
// outside: its text, the copies moved aside, the warnings logged and the last view a window was
// told of.
class ViewFile : public WindowsOfOneUser {
protected:
    // The base must run first: config_file builds on the HOME directory that it creates.
    void SetUp() override {
        WindowsOfOneUser::SetUp();
        file_ = config_file("tessival-view.json");
    }

    // Starts the back end with its stream connected, so the window has a current symbol for the
    // grouping to belong to.
    void open(Window& window, const std::string& symbol) { start(window, symbol); }

    // Sends the changes at the same instant, each from its own task.
    void send_together(const std::vector<std::pair<Window*, Json>>& changes) {
        WindowsOfOneUser::send_together("set_view", changes);
    }

    // Gives nullopt until the window has heard a "view" event. The ordered JSON type keeps the
    // fields as they were sent, so comparing dumps checks their order too.
    std::optional<Ordered> last_view_event(Window& window) {
        const auto heard = window.recorded->events_named("view");
        if (heard.empty()) return std::nullopt;
        return Ordered::parse(heard.back().payload);
    }

    // The directory must exist, as the iterator throws otherwise; the tests call this once the
    // view file has been written there.
    std::vector<std::filesystem::path> aside() const {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(file_.parent_path())) {
            if (entry.path().filename().string().starts_with("tessival-view.json.unreadable-")) {
                found.push_back(entry.path());
            }
        }
        return found;
    }

    // Both back ends log into the one capture, so this is the total for the two windows, not a
    // count for each.
    std::size_t warnings() const {
        std::size_t count = 0;
        for (const auto& line : log_.lines()) {
            if (line.find("WARN") != std::string::npos && line.find("The view file") != std::string::npos) ++count;
        }
        return count;
    }

    // A missing file reads as empty text, which Json::parse then rejects by throwing.
    std::string file_text() const {
        std::ifstream in(file_);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::filesystem::path file_;
};

// The hidden exchanges are given out of alphabetical order on purpose of the check below: they are
// expected back as ARCA, IEX.
const Json kEveryChoice = {{"grouping", 5},
                           {"rows", "per_price"},
                           {"volume_at_price", true},
                           {"tas_min_size", 500},
                           {"tas_hidden_exchanges", {"IEX", "ARCA"}},
                           {"tas_large_only", true},
                           {"theme", "high-contrast"},
                           {"text_step", 2},
                           {"heatmap", true},
                           {"heatmap_width", 480}};

// Follows one full set of choices through the file, a refused change, a restart and a change of
// symbol.
TEST_F(ViewFile, EveryChoiceIsKeptPrivatelyAndARestartFindsItWithEachSymbolsGrouping) {
    open(a_, "ABAT");
    EXPECT_FALSE(std::filesystem::exists(file_)) << "the default view writes nothing";
    const auto changed = call(a_, "set_view", kEveryChoice);
    ASSERT_TRUE(changed) << changed.error();
    ASSERT_TRUE(std::filesystem::exists(file_));
    // The mask 0777 drops the file type bits, leaving the permissions: read and write for the
    // owner, nothing for others.
    struct stat status {};
    ASSERT_EQ(::stat(file_.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const Json kept = Json::parse(file_text());
    EXPECT_EQ(kept["version"], 1);
    // Grouping is stored by symbol beside "choices", not inside it, since it belongs to ABAT and
    // not to the view as a whole.
    EXPECT_EQ(kept["grouping"], (Json{{"ABAT", 5}}));
    EXPECT_EQ(kept["choices"]["theme"], "high-contrast");
    EXPECT_EQ(kept["choices"]["heatmap"], true);
    EXPECT_EQ(kept["choices"]["heatmap_width"], 480);

    // A bad value is refused, naming its field, and nothing is written.
    const std::string before = file_text();
    // The text_step of 0 is valid by itself, but it comes with a bad theme. The unchanged file
    // shows that a command is taken whole or not at all: the kept step stays 2.
    const auto refused = call(a_, "set_view", {{"theme", "dark"}, {"text_step", 0}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), R"(theme must be "default" or "high-contrast")");
    EXPECT_EQ(file_text(), before);

    // The next start: the same view, the grouping the symbol's only.
    close(a_);
    open(a_, "ABAT");
    const auto shown = call(a_, "get_view");
    ASSERT_TRUE(shown);
    Ordered expected = Ordered::parse(R"({"grouping":5,"rows":"per_price","volume_at_price":true,"tas_min_size":500,)"
                                      R"("tas_hidden_exchanges":["ARCA","IEX"],"tas_large_only":true,)"
                                      R"("theme":"high-contrast","text_step":2,"heatmap":true,"heatmap_width":480})");
    EXPECT_EQ(shown->dump(), expected.dump());
    // close() gave the window a new recorder, so this event can only come from the second start.
    ASSERT_TRUE(last_view_event(a_));
    EXPECT_EQ(last_view_event(a_)->dump(), expected.dump());
    // A symbol with no kept grouping falls back to 1, while the theme stays as it applies to every
    // symbol.
    ASSERT_TRUE(call(a_, "connect", {{"symbol", "ZZZ"}, {"depth", 10}}));
    EXPECT_EQ((*call(a_, "get_view"))["grouping"], 1);
    EXPECT_EQ((*call(a_, "get_view"))["theme"], "high-contrast");
}

TEST_F(ViewFile, ALargerTextOrAWiderLayoutWidensTheWindowAndARestartKeepsItsWidth) {
    open(a_, "ABAT");
    // Each change tells the window the least width the view needs.
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 1}}));
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 2}}));
    ASSERT_TRUE(call(a_, "set_view", {{"rows", "per_price"}, {"volume_at_price", true}}));
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 0}, {"rows", "per_exchange"}, {"volume_at_price", false}}));
    // In order: step 1 needs 640, step 2 needs 720, the wider rows with volume at step 2 need 960,
    // and the last change returns to the base of 500.
    EXPECT_EQ(a_.recorded->least_widths(), (std::vector<int>{640, 720, 960, 500}));
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 2}}));
    close(a_);
    // A start with a kept step that needs more room; the default view asks nothing.
    open(a_, "ABAT");
    // The recorder is new since the restart, so the single 720 was asked for by the start itself,
    // from the kept step 2.
    EXPECT_EQ(a_.recorded->least_widths(), (std::vector<int>{720}));
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 0}}));
    close(a_);
    open(a_, "ABAT");
    EXPECT_TRUE(a_.recorded->least_widths().empty());
}

TEST_F(ViewFile, TheOpenHeatmapWidensTheWindowByItsWidthAndClosedAtItsDefaultLeavesNoTraceInTheFile) {
    open(a_, "ABAT");
    ASSERT_TRUE(call(a_, "set_view", {{"heatmap", true}}));
    ASSERT_TRUE(call(a_, "set_view", {{"heatmap_width", 500}}));
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 1}}));
    ASSERT_TRUE(call(a_, "set_view", {{"heatmap", false}}));
    ASSERT_TRUE(call(a_, "set_view", {{"heatmap_width", 200}}));
    // The least width is the text's need plus the open panel: 500 + 360 = 860, 500 + 500 = 1000,
    // then 640 + 500 = 1140 at step 1. Closed, the panel adds nothing, so changing its width to
    // 200 still reports 640.
    EXPECT_EQ(a_.recorded->least_widths(), (std::vector<int>{860, 1000, 1140, 640, 640}));
    // The window grows by the panel's width and gives it back when it closes.
    EXPECT_EQ(a_.recorded->side_panel_widths(), (std::vector<int>{360, 500, 500, 0, 0}));
    // 199 and 1201 lie just outside the accepted range. The string fails earlier, on its type, and
    // so gets a different message.
    for (const auto& [width, error] : std::vector<std::pair<Json, std::string>>{
             {199, "heatmap_width must be from 200 to 1200"},
             {1201, "heatmap_width must be from 200 to 1200"},
             {"wide",
              "invalid args `heatmap_width` for command `set_view`: invalid type: string, expected a "
              "non-negative integer"}}) {
        const auto refused = call(a_, "set_view", {{"heatmap_width", width}});
        ASSERT_FALSE(refused) << width;
        EXPECT_EQ(refused.error(), error);
    }
    // The refusals left the accepted 200 in place. A width other than the default is kept even
    // while the panel is closed, whereas "heatmap" is left out once it is back at false.
    EXPECT_EQ(Json::parse(file_text())["choices"]["heatmap_width"], 200);
    EXPECT_FALSE(Json::parse(file_text())["choices"].contains("heatmap"));
    ASSERT_TRUE(call(a_, "set_view", {{"heatmap_width", 360}, {"text_step", 0}}));
    const Json file = Json::parse(file_text());
    EXPECT_FALSE(file["choices"].contains("heatmap_width"));
    // With each choice back at its default, the choices must equal those written for a fresh
    // ViewState.
    EXPECT_EQ(file["choices"], Json::parse(view_file_text(ViewState{}))["choices"]);
    const auto shown = call(a_, "get_view");
    ASSERT_TRUE(shown);
    EXPECT_EQ((*shown)["heatmap"], false);
    EXPECT_EQ((*shown)["heatmap_width"], 360);
}

TEST_F(ViewFile, AnUnreadableFileAtStartGoesAsideWithOneWarnAndTheDefaultsAreShown) {
    // The new HOME has no configuration directory yet, and ofstream does not create one.
    std::filesystem::create_directories(file_.parent_path());
    // This is well-formed JSON with the expected version; one unknown theme is enough to make the
    // whole file count as unreadable.
    std::ofstream(file_) << R"({"version":1,"choices":{"theme":"neon"}})";
    open(a_, "ABAT");
    EXPECT_FALSE(std::filesystem::exists(file_));
    // Stops the test here if nothing was moved, before aside()[0] is read below.
    ASSERT_EQ(aside().size(), 1u);
    // tessival-view.json.unreadable-YYYYMMDD-HHMMSS
    EXPECT_EQ(aside()[0].filename().string().size(),
              std::string("tessival-view.json.unreadable-20270104-160000").size());
    EXPECT_EQ(warnings(), 1u);
    EXPECT_EQ((*call(a_, "get_view"))["theme"], "default");
    // The next change writes a good file again.
    ASSERT_TRUE(call(a_, "set_view", {{"text_step", 1}}));
    EXPECT_EQ(Json::parse(file_text())["choices"]["text_step"], 1);
    // Still one: the rewritten file was accepted and not moved aside in its turn.
    EXPECT_EQ(aside().size(), 1u);
}

TEST_F(ViewFile, AChangeInOneWindowIsTakenByTheOtherAndChangesAtOnceAreMergedByField) {
    open(a_, "ABAT");
    open(b_, "ABAT");
    ASSERT_TRUE(call(a_, "set_view", {{"theme", "high-contrast"}}));
    ASSERT_TRUE(eventually(
        [&] {
            const auto heard = last_view_event(b_);
            return heard && (*heard)["theme"] == "high-contrast";
        },
        kHeardWithin));
    // Different members at the same instant: the file and both windows end with both.
    send_together({{&a_, {{"text_step", 2}}}, {&b_, {{"rows", "per_price"}}}});
    // send_together returns after both commands have answered, so the file can be read at once.
    // The windows are polled further down, because each may take the other's change later.
    const Json file = Json::parse(file_text());
    EXPECT_EQ(file["choices"]["text_step"], 2);
    EXPECT_EQ(file["choices"]["rows"], "per_price");
    // The theme set before the two simultaneous changes must survive the merge as well.
    EXPECT_EQ(file["choices"]["theme"], "high-contrast");
    for (Window* window : {&a_, &b_}) {
        EXPECT_TRUE(eventually(
            [&] {
                const auto shown = call(*window, "get_view");
                return shown && (*shown)["text_step"] == 2 && (*shown)["rows"] == "per_price";
            },
            kHeardWithin));
    }
}

TEST_F(ViewFile, AFileMadeUnreadableWhileBothRunGoesAsideOnceAndTheWindowsKeepTheirView) {
    open(a_, "ABAT");
    open(b_, "ABAT");
    ASSERT_TRUE(call(a_, "set_view", {{"rows", "per_price"}}));
    // Waits until the second window holds the change too; otherwise breaking the file could leave
    // it with the earlier rows.
    ASSERT_TRUE(eventually([&] { return (*call(b_, "get_view"))["rows"] == "per_price"; }, kHeardWithin));
    // The JSON is cut off after the comma. The temporary stream closes at the end of the
    // statement, so the broken text is on disk before the wait begins.
    std::ofstream(file_) << "{\"version\":1,";
    ASSERT_TRUE(eventually([&] { return aside().size() == 1 && warnings() == 1; }, kHeardWithin));
    for (Window* window : {&a_, &b_}) EXPECT_EQ((*call(*window, "get_view"))["rows"], "per_price");
    // Counted again after both windows have answered, to catch a second move or warning from the
    // other window.
    EXPECT_EQ(aside().size(), 1u);
    EXPECT_EQ(warnings(), 1u);
}

}  // namespace
}  // namespace tessival::app
