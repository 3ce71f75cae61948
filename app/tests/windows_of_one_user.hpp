// Two windows of one user: two back ends in one process sharing a HOME, so
// one set of the user's files, each with its own recorded window and its
// stream on one relay simulator that keeps every link open and sends
// nothing. The tests of the files windows share derive their fixtures from
// WindowsOfOneUser; its HOME is made afresh for each test and removed after.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app {

using testing::RecordingWindow;

// One window: its back end, its recorded window and the symbol it shows.
struct UserWindow {
    std::string symbol;
    std::shared_ptr<RecordingWindow> recorded = std::make_shared<RecordingWindow>();
    AppHandle app;
    std::shared_ptr<AppState> state;
};

class WindowsOfOneUser : public ::testing::Test {
protected:
    using Json = nlohmann::json;

    void SetUp() override {
        using namespace std::chrono_literals;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        home_ = std::filesystem::temp_directory_path() / ("tessival-" + std::string(test->test_suite_name()) + "-" +
                                                          std::to_string(::getpid()) + "-" + test->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
        relay_sim::ServerOptions options;
        options.routes["/api/ws/l2"] = [](relay_sim::Session& session) -> boost::asio::awaitable<void> {
            co_await session.next_text(5s);
            co_await session.wait_closed();
        };
        auto started = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server_ = std::move(*started);
    }

    void TearDown() override {
        for (UserWindow* window : {&a_, &b_}) close(*window);
        std::filesystem::remove_all(home_);
    }

    // The user's file `name` in the configuration directory.
    [[nodiscard]] std::filesystem::path config_file(const std::string& name) const {
        return home_ / ".config" / "vellmarch" / name;
    }

    // Starts the window's back end; with `stream`, connects it to its symbol.
    void start(UserWindow& window, std::string symbol, bool stream = true) {
        window.symbol = std::move(symbol);
        StartupValues values;
        values.settings.remote = server_->url("/api/ws/l2");
        values.command_line = values.settings;
        window.app = AppHandle{runtime_.executor(), window.recorded};
        window.state = setup_app(window.app, values);
        if (!stream) return;
        ASSERT_TRUE(call(window, "connect", {{"symbol", window.symbol}, {"depth", 10}}));
    }

    // Ends the window's stream and its back end; a new recorded window waits for the next start.
    void close(UserWindow& window) {
        if (!window.state) return;
        runtime_.run([&]() -> boost::asio::awaitable<void> { co_await tear_down_stream(window.app, window.state); }());
        window.state.reset();
        window.recorded = std::make_shared<RecordingWindow>();
    }

    CommandResult call(UserWindow& window, std::string name, Json args = Json::object()) {
        std::optional<CommandResult> result;
        runtime_.run([&]() -> boost::asio::awaitable<void> {
            result = co_await dispatch_command(window.app, window.state, name, args);
        }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    }

    // Sends `command` from each window with its arguments at the same
    // instant, each from its own task; every one must succeed.
    void send_together(const std::string& command, const std::vector<std::pair<UserWindow*, Json>>& sends) {
        using namespace std::chrono_literals;
        std::vector<std::future<CommandResult>> answers;
        for (const auto& [window, args] : sends) {
            auto answer = std::make_shared<std::promise<CommandResult>>();
            answers.push_back(answer->get_future());
            boost::asio::co_spawn(
                runtime_.executor(),
                [window = window, args = args, command, answer]() -> boost::asio::awaitable<void> {
                    answer->set_value(co_await dispatch_command(window->app, window->state, command, args));
                },
                boost::asio::detached);
        }
        for (auto& answer : answers) {
            ASSERT_EQ(answer.wait_for(20s), std::future_status::ready);
            const CommandResult result = answer.get();
            EXPECT_TRUE(result) << result.error();
        }
    }

    core::LogCapture log_;
    async::testing::TestRuntime runtime_{2};
    std::unique_ptr<relay_sim::Server> server_;
    std::filesystem::path home_;
    UserWindow a_;
    UserWindow b_;
};

}  // namespace tessival::app
