// The back end at start-up and its commands: settings saved and refused,
// command errors, display options, the start-up symbol and the command line.
#include "backend_fixture.hpp"

namespace tessival::app::backend_test {
namespace {

// Saves settings once while disconnected and once while connected, and tells the two apart by the
// server's connection count and the window's events. The second save must change only the key, so
// that the restarted stream's request shows the new settings are in use.
TEST_F(Backend, SaveSettingsStoresAndReconnectsOnlyWhileConnected) {
    start(relay_opening_with({}));
    const std::string remote = server->url("/api/ws/l2");
    const std::string luld = server->url("/api/ws/luld");

    // Disconnected: stored, nothing restarts; an empty key is no key.
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", ""}, {"luldWsUrl", luld}}));
    // Compared as text, so the order of the fields counts too. The command takes `apiKey` and
    // `luldWsUrl`, while the reply names them `api_key` and `luld_ws_url`.
    EXPECT_EQ(call("get_settings")->dump(),
              Ordered({{"remote", remote}, {"api_key", ""}, {"luld_ws_url", luld}}).dump());
    std::ifstream file(home_ / ".config/vellmarch/tessival-gui.json");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The file holds an empty key as null, although get_settings gives it back as an empty string.
    EXPECT_NE(text.find(R"("api_key": null)"), std::string::npos) << text;
    EXPECT_EQ(relay_connections(), 0u);
    EXPECT_TRUE(window->events().empty());

    // Connected: the stream restarts with the new key.
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    // The first connection must be accepted before the save restarts the stream. Otherwise the
    // restarted one might not be the second record, and the index 1 used below would be wrong.
    ASSERT_TRUE(eventually([&] { return relay_connections() == 1; }));
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", std::string(kSecretKey)}, {"luldWsUrl", luld}}));
    // One event comes from the connect and one from the restart. They are counted without waiting,
    // so both must be out by the time save_settings returns.
    EXPECT_EQ(window->events_named("connection-status").size(), 2u);
    // A connection is recorded when accepted; its target once the upgrade request is read.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 2 && !records[1].target.empty(); },
        5s));
    // The key travels in the query string of the upgrade request. It is added to the saved remote
    // URL, which itself carries no key.
    EXPECT_EQ(server->transcript().connections()[1].target, "/api/ws/l2?api_key=" + std::string(kSecretKey));
}

// Takes a snapshot of the settings in memory and in the file after a good save, then holds every
// refused save against both.
TEST_F(Backend, SaveSettingsRefusesAUrlThatCanNeverWorkAndChangesNothing) {
    start(relay_opening_with({}));
    const std::string remote = server->url("/api/ws/l2");
    const std::string luld = server->url("/api/ws/luld");
    const std::filesystem::path file = home_ / ".config/vellmarch/tessival-gui.json";
    // Opens the file anew on each call, so a comparison sees what is on disk at that moment.
    const auto file_text = [&] {
        std::ifstream in(file);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };

    // Empty URLs are no URL to refuse.
    ASSERT_TRUE(call("save_settings", {{"remote", ""}, {"apiKey", ""}, {"luldWsUrl", ""}}));
    EXPECT_EQ(call("get_settings")->dump(), Ordered({{"remote", ""}, {"api_key", ""}, {"luld_ws_url", ""}}).dump());
    ASSERT_TRUE(call("save_settings", {{"remote", remote}, {"apiKey", "kept-key"}, {"luldWsUrl", luld}}));
    ASSERT_TRUE(call("connect", {{"symbol", "ABAT"}, {"depth", 10}}));
    const std::string saved_file = file_text();
    const std::string live = call("get_settings")->dump();
    // Pins the snapshot to known values, so the comparisons with `live` below cannot pass on
    // settings that were already wrong.
    ASSERT_EQ(live, Ordered({{"remote", remote}, {"api_key", "kept-key"}, {"luld_ws_url", luld}}).dump());

    struct Case {
        std::string remote;
        std::string luld;
        std::string error;
    };
    // Most rows pair one bad URL with a good one, so the error must name the right argument. In
    // the last row both are bad and the error is remote's, which fixes the order in which they are
    // reported.
    const Case cases[] = {
        {"not a url", luld, "remote: the URL does not start with ws:// or wss://"},
        {"ws://", luld, "remote: the URL has no host"},
        {"http://127.0.0.1:1/x", luld, "remote: the URL does not start with ws:// or wss://"},
        {"ws://127.0.0.1:99999/x", luld, "remote: the URL's port must be a number from 1 to 65535"},
        {"ws://[::1/x", luld, "remote: the URL's IPv6 address has no closing bracket"},
        {remote + "\r\nX-Injected: yes", luld, "remote: the URL contains a character a URL cannot hold"},
        {remote, luld + " x", "luldWsUrl: the URL contains a character a URL cannot hold"},
        {remote, "wss://", "luldWsUrl: the URL has no host"},
        {"ws://", "wss://", "remote: the URL has no host"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote + " | " + c.luld);
        // The key is valid and differs from the stored `kept-key`. If a save stored any field
        // before both URLs were checked, `new-key` would show up in the settings or in the file.
        const auto saved = call("save_settings", {{"remote", c.remote}, {"apiKey", "new-key"}, {"luldWsUrl", c.luld}});
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error(), c.error);
        EXPECT_EQ(call("get_settings")->dump(), live);
        EXPECT_EQ(file_text(), saved_file);
    }
    // The running stream was never restarted.
    EXPECT_EQ(window->events_named("connection-status").size(), 1u);
}

// Runs all the bad calls against one back end without resetting it, so the one state check after
// the loop covers the whole table.
TEST_F(Backend, CommandErrorsNameTheArgumentAndChangeNothing) {
    start(relay_opening_with({}));
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // A symbol of spaces counts as empty. The 0x7f row needs its own check, as that control
    // character lies above the printable ASCII range and not below it. A missing `apiKey` is an
    // error, unlike an empty one.
    const Case cases[] = {
        {"bogus", Json::object(), "command bogus not found"},
        {"connect", {{"symbol", "   "}, {"depth", 40}}, "Symbol cannot be empty"},
        {"connect",
         {{"symbol", "AB\nZZ 2026-01-01T00:00:00Z ERROR fake line"}, {"depth", 40}},
         "a symbol cannot contain control characters"},
        {"connect", {{"symbol", " ab\x1b[31mc "}, {"depth", 40}}, "a symbol cannot contain control characters"},
        {"connect", {{"symbol", "ab\x7f"}, {"depth", 40}}, "a symbol cannot contain control characters"},
        {"connect", {{"depth", 40}}, "invalid args `symbol` for command `connect`"},
        {"set_depth", {{"depth", -1}}, "invalid args `depth` for command `set_depth`"},
        {"set_depth", {{"depth", 12.5}}, "invalid args `depth` for command `set_depth`"},
        {"set_luld_enabled", {{"enabled", "yes"}}, "invalid args `enabled` for command `set_luld_enabled`"},
        {"set_stats_visible", Json::object(), "invalid args `visible` for command `set_stats_visible`"},
        {"save_settings",
         {{"remote", "ws://127.0.0.1:1/x"}, {"luldWsUrl", "ws://127.0.0.1:1/y"}},
         "invalid args `apiKey` for command `save_settings`"},
    };
    for (const Case& c : cases) {
        const auto result = call(c.command, c.args);
        ASSERT_FALSE(result) << c.command;
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test: an error may go on with details after the expected text.
        EXPECT_EQ(result.error().rfind(c.error, 0), 0u) << result.error();
    }
    // The depth is still 15 although several refused connects asked for 40, so a refused connect
    // stores none of its arguments.
    EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,)"
                                         R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    EXPECT_EQ(relay_connections(), 0u);

    // Valid calls now change the same state, which shows that get_state would have reported a
    // change made by the refused ones.
    ASSERT_TRUE(call("set_stats_visible", {{"visible", false}}));
    ASSERT_TRUE(call("set_always_on_top", {{"enabled", true}}));
    EXPECT_EQ(window->always_on_top_calls(), std::vector<bool>{true});
    EXPECT_EQ(call("get_state")->at("stats_visible"), false);
    EXPECT_EQ(call("get_state")->at("always_on_top"), true);
    ASSERT_TRUE(call("close_window"));
    EXPECT_EQ(window->close_calls(), 1);
}

TEST_F(Backend, DisplayOptionsReportTheLargeSizeOfTheCommandLine) {
    struct Case {
        std::optional<std::uint64_t> large_size;
        const char* result;
    };
    // The largest value is 2^64 - 1. Passed through a double it would become 18446744073709551616,
    // so the exact text shows that it stays an integer all the way.
    const Case cases[] = {
        {std::nullopt, R"({"large_size":null})"},
        {1, R"({"large_size":1})"},
        {5000, R"({"large_size":5000})"},
        {std::numeric_limits<std::uint64_t>::max(), R"({"large_size":18446744073709551615})"},
    };
    for (const Case& c : cases) {
        StartupValues values;
        values.large_size = c.large_size;
        // The large size enters through the start-up values, so each case sets up a new app and
        // state. The window is shared, and the check for no events after the loop therefore covers
        // all cases.
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
        // Arguments are ignored, like those of the other queries.
        for (const Json& args : {Json::object(), Json{{"large_size", 7}}}) {
            const auto result = call("get_display_options", args);
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(result->dump(), c.result);
        }
        EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":15,"ibkr_rows":10,)"
                                             R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    }
    EXPECT_TRUE(window->events().empty());
}

TEST_F(Backend, StartupSymbolConnectsByItself) {
    StartupValues values;
    values.symbol = "  abat ";
    values.depth = 5;
    start(relay_opening_with({}), {}, values);
    // Waits for the first frame and not just for the connection, since the subscription arrives
    // later and is read by index below.
    ASSERT_TRUE(server->transcript().wait_until(
        [](const std::vector<ConnectionRecord>& records) { return records.size() == 1 && !records[0].frames.empty(); },
        10s));
    EXPECT_TRUE(eventually([&] { return call("get_state")->at("connected") == true; }));
    EXPECT_EQ(call("get_state")->at("depth"), 5);  // the command line's depth is kept as given
    // The symbol `  abat ` was given with spaces and in lower case; it is subscribed to as `ABAT`.
    EXPECT_EQ(server->transcript().connections()[0].frames.at(0).payload, R"({"action":"subscribe","symbol":"ABAT"})");
}

TEST_F(Backend, AStartupSymbolWithAControlCharacterFailsTheAutoConnectOnOneLine) {
    StartupValues values;
    values.symbol = "AB\nZZ 2026-01-01T00:00:00Z ERROR fake line";
    values.depth = 30;
    start(relay_opening_with({}), {}, values);
    const std::string failed = "Auto-connect failed: a symbol cannot contain control characters";
    // No command was called that could return the error, so the log is where the test looks for
    // it.
    ASSERT_TRUE(eventually([&] { return log.contains(failed); }));
    // The attempt ends before any connection; the command line's other values stay.
    EXPECT_EQ(relay_connections(), 0u);
    EXPECT_EQ(call("get_state")->dump(), R"({"symbol":null,"connected":false,"depth":30,"ibkr_rows":10,)"
                                         R"("company_info":null,"stats_visible":true,"always_on_top":false})");
    // The symbol holds a line break, so quoting it in the log could start a line of its own. No
    // logged line may contain its text.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("fake line"), std::string::npos) << line;
}

TEST_F(Backend, BlankStartupSymbolConnectsNothing) {
    StartupValues values;
    values.symbol = "   ";
    start(relay_opening_with({}), {}, values);
    // Nothing signals that a connection will not come, so the count is read after this look and
    // not straight after the start.
    look_for_anything_more();
    EXPECT_EQ(relay_connections(), 0u);
}

TEST(Startup, SettingsFileWinsOverTheCommandLine) {
    core::Args args;
    args.remote = "ws://127.0.0.1:1/cli";
    args.api_key = "cli-key";
    struct Case {
        SavedSettings saved;
        AppSettings expected;
    };
    // Each field is merged on its own. In the second case the file sets only the remote, so the
    // key stays `cli-key`. In the third the file's remote is an empty string, which is a value and
    // wins; only an absent field falls back to the command line.
    const Case cases[] = {
        {{}, {"ws://127.0.0.1:1/cli", "cli-key", args.luld_ws_url}},
        {{"ws://127.0.0.1:2/file", std::nullopt, std::nullopt}, {"ws://127.0.0.1:2/file", "cli-key", args.luld_ws_url}},
        {{"", "file-key", "ws://127.0.0.1:3/luld"}, {"", "file-key", "ws://127.0.0.1:3/luld"}},
    };
    for (const Case& c : cases) EXPECT_EQ(merge_settings(c.saved, args), c.expected);
}

// HOME points to a directory that should not exist, so that no settings file of the machine takes
// part. The variable stays set for the rest of the process.
TEST(Startup, TheLargeSizeComesFromTheCommandLineAndABadOneDiscardsTheWholeLine) {
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    struct Case {
        std::vector<const char*> argv;
        std::optional<std::uint64_t> large_size;
        std::optional<std::string> symbol;
    };
    // Zero, a negative number, a word and a repeated option each lose the symbol `ABAT` as well,
    // not just the large size.
    const Case cases[] = {
        {{"tessival", "ABAT"}, std::nullopt, "ABAT"},
        {{"tessival", "ABAT", "--large-size", "2500"}, 2500, "ABAT"},
        {{"tessival", "ABAT", "--large-size", "0"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size=-5"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size", "lots"}, std::nullopt, std::nullopt},
        {{"tessival", "ABAT", "--large-size", "10", "--large-size", "20"}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        // The vector has no null pointer after its last argument, so the count alone marks the
        // end.
        const StartupValues values = read_startup_values(static_cast<int>(c.argv.size()), c.argv.data());
        EXPECT_EQ(values.large_size, c.large_size) << c.argv.back();
        EXPECT_EQ(values.symbol, c.symbol) << c.argv.back();
    }
}

TEST(Startup, ASymbolWithAControlCharacterKeepsTheOtherOptions) {
    // The symbol is refused when the auto-connect runs, not by the parser.
    const char* argv[] = {"tessival", "AB\nZZ", "--depth", "30", "--luld-enabled", "--remote", "ws://127.0.0.1:9/l2"};
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    // The count is written by hand and must follow the list above; a smaller one would cut off the
    // remote's value.
    const StartupValues values = read_startup_values(7, argv);
    EXPECT_EQ(values.symbol, "AB\nZZ");
    EXPECT_EQ(values.depth, 30u);
    EXPECT_TRUE(values.luld_enabled);
    EXPECT_EQ(values.settings.remote, "ws://127.0.0.1:9/l2");
}

TEST(Startup, AnUnparsableCommandLineCountsAsEmpty) {
    const char* argv[] = {"tessival", "--depth", "30", "--bogus", "ABAT"};
    ::setenv("HOME", "/nonexistent-tessival-home", 1);
    const StartupValues values = read_startup_values(5, argv);
    // `--depth 30` is valid and stands before the unknown option, yet the depth is the default 15:
    // nothing parsed before the error is kept.
    EXPECT_EQ(values.depth, 15u);
    EXPECT_FALSE(values.symbol);
    EXPECT_EQ(values.settings.remote, "ws://127.0.0.1:30083/api/ws/l2");
}

}  // namespace
}  // namespace tessival::app::backend_test
