// The back end end to end without a window, the fixture its suites share:
// commands, the depth stream and the LULD feed against the relay
// simulator's server on 127.0.0.1, with a recording window in place of the
// real one. Each backend_*_test.cpp file holds one feature's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>

#include "tessival/testing/async_test_support.hpp"
#include "tessival/testing/hanging_lookup.hpp"
#include "tessival/testing/raw_tcp_server.hpp"
#include "tessival/app/commands.hpp"
#include "tessival/app/depth_stream.hpp"
#include "tessival/app/heatmap.hpp"
#include "tessival/app/rewind.hpp"
#include "tessival/app/session_recording.hpp"
#include "tessival/app/session_spill_file.hpp"
#include "tessival/app/startup.hpp"
#include "tessival/core/logging.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/protocol/messages.hpp"
#include "tessival/protocol/recording.hpp"
#include "tessival/relay_sim/server.hpp"
#include "tessival/testing/recording_window.hpp"

namespace tessival::app::backend_test {

using testing::RecordingWindow;

using namespace std::chrono_literals;
using async::testing::TestRuntime;
using relay_sim::ConnectionRecord;
using relay_sim::Session;
using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;  // payloads keep their key order
template <class T>
using awaitable = boost::asio::awaitable<T>;

inline constexpr std::string_view kSecretKey = "s3cret-relay-key-9f2";

// Both feed clients: a short pause, and a dead link found in 1.5 s; each
// state lasts long enough to be seen by a 100 ms tick on a busy machine.
inline const net::FeedTiming kQuickFeed{
    .retry_pause = 50ms, .ping_after = 300ms, .dead_after = 1500ms, .pong_wait = 200ms};

using async::testing::eventually;
using async::testing::kSlowBuildDeadline;

// Gives a fault that sends what must not come time to show itself, before
// a test checks that nothing came. The look is at least this long; a busy
// machine can only make such a fault harder to see, never fail a correct
// back end, so the time needs no margin for load.
inline void look_for_anything_more() { std::this_thread::sleep_for(std::chrono::milliseconds(300)); }

inline std::string depth_frame(int position, int operation, const char* side, double price, int size,
                               const char* exchange = "") {
    std::ostringstream frame;
    frame << R"({"type":"depth","position":)" << position << R"(,"operation":)" << operation << R"(,"side":")" << side
          << R"(","price":)" << price << R"(,"size":)" << size << R"(,"exchange":")" << exchange << R"("})";
    return frame.str();
}

// A relay that opens with the given frames after the subscribe request and then stays open.
inline relay_sim::Handler relay_opening_with(std::vector<std::string> frames) {
    return [frames](Session& session) -> awaitable<void> {
        co_await session.next_text(5s);
        for (const auto& frame : frames) co_await session.send_text(frame);
        co_await session.wait_closed();
    };
}

class Backend : public ::testing::Test {
protected:
    void SetUp() override {
        home_ = std::filesystem::temp_directory_path() / ("tessival-home-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_);
        ::setenv("HOME", home_.c_str(), 1);
    }

    void TearDown() override {
        stop_stream();
        for (const std::string& line : log.lines()) EXPECT_EQ(line.find(kSecretKey), std::string::npos) << line;
        for (const auto& event : window->events()) EXPECT_EQ(event.payload.find(kSecretKey), std::string::npos);
        for (const auto& title : window->titles()) EXPECT_EQ(title.find(kSecretKey), std::string::npos);
        std::filesystem::remove_all(home_);
    }

    // Starts the relay (and LULD) server and the back end pointed at it.
    void start(relay_sim::Handler l2, relay_sim::Handler luld = {}, StartupValues values = {},
               relay_sim::SessionFaults faults = {}) {
        relay_sim::ServerOptions options;
        options.faults = faults;
        options.routes["/api/ws/l2"] = std::move(l2);
        if (luld) options.routes["/api/ws/luld"] = std::move(luld);
        auto started = relay_sim::Server::start(std::move(options));
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
        values.settings.remote = server->url("/api/ws/l2");
        values.settings.luld_ws_url = server->url("/api/ws/luld");
        app = AppHandle{runtime.executor(), window};
        state = setup_app(app, values);
    }

    void set_remote(const std::string& url) {
        runtime.run([&]() -> awaitable<void> {
            auto settings = co_await state->settings.lock();
            settings->remote = url;
        }());
    }

    // The states the indicator was sent, in order, repeats folded.
    std::vector<std::string> health_states() const {
        std::vector<std::string> states;
        for (const auto& payload : payloads("feed-health")) {
            const std::string state_name = payload["state"];
            if (states.empty() || states.back() != state_name) states.push_back(state_name);
        }
        return states;
    }

    CommandResult call(std::string name, Json args = Json::object()) {
        std::optional<CommandResult> result;
        runtime.run([&]() -> awaitable<void> { result = co_await dispatch_command(app, state, name, args); }());
        return result ? *result : CommandResult(core::unexpected("the command did not finish"));
    }

    void stop_stream() {
        if (state) runtime.run([&]() -> awaitable<void> { co_await tear_down_stream(app, state); }());
    }

    std::vector<Ordered> payloads(std::string_view event) const {
        std::vector<Ordered> parsed;
        for (const auto& e : window->events_named(event)) parsed.push_back(Ordered::parse(e.payload));
        return parsed;
    }

    // Waits for a "depth-update" that satisfies `wanted` and returns it.
    std::optional<Ordered> depth_update_where(const std::function<bool(const Ordered&)>& wanted,
                                              std::chrono::milliseconds limit = 5s) {
        std::optional<Ordered> found;
        eventually(
            [&] {
                for (const auto& payload : payloads("depth-update")) {
                    if (wanted(payload)) {
                        found = payload;
                        return true;
                    }
                }
                return false;
            },
            limit);
        return found;
    }

    std::size_t relay_connections() const { return server->transcript().connection_count(); }

    core::LogCapture log;
    TestRuntime runtime{2};
    std::shared_ptr<RecordingWindow> window = std::make_shared<RecordingWindow>();
    std::unique_ptr<relay_sim::Server> server;
    AppHandle app;
    std::shared_ptr<AppState> state;
    std::filesystem::path home_;
};

// Every view the session kept, oldest first.
inline std::vector<core::ShownView> kept_views(TestRuntime& runtime, AppState& state) {
    std::vector<core::ShownView> views;
    runtime.run([&]() -> awaitable<void> {
        auto session = co_await state.session.lock();
        views = session->history.views().value();
    }());
    return views;
}

}  // namespace tessival::app::backend_test
