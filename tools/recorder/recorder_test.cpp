/*
 * Runs the recorder against an in-process relay simulator and checks both ends of the exchange.
 * The route handler sends each text frame followed by a binary one, while the sink collects lines
 * until it refuses one. The lines then go back through the recording parser for comparison with
 * what was sent, and the server's transcript shows what the client replied.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <sstream>

#include "recorder.hpp"
#include "tessival/protocol/recording.hpp"
#include "tessival/relay_sim/server.hpp"

namespace tessival::recorder {
namespace {

using namespace std::chrono_literals;

TEST(Recorder, WritesEveryTextFrameInReplayFormatAndAnswersPings) {
    const std::vector<std::string> sent = {
        R"({"type":"Status"})", R"({"type":"Ping"})",
        R"({"type":"depth","position":0,"operation":0,"side":"bid","price":1.5,"size":100})"};
    relay_sim::ServerOptions options;
    options.routes["/api/ws/l2"] = [&](relay_sim::Session& session) -> boost::asio::awaitable<void> {
        co_await session.next_text(5s);
        for (const auto& frame : sent) {
            co_await session.send_text(frame);
            // A binary frame recorded by mistake would add a line and make the comparison below
            // fail.
            co_await session.send_binary("ignored");
        }
        co_await session.wait_closed();
    };
    auto server = relay_sim::Server::start(std::move(options));
    ASSERT_TRUE(server) << server.error();

    // Record until the last frame has arrived.
    std::vector<std::string> lines;
    boost::asio::io_context context;
    boost::asio::co_spawn(context,
                          record_relay({(*server)->url("/api/ws/l2"), "ABAT"},
                                       [&](const std::string& line) {
                                           lines.push_back(line);
                                           // Three frames are sent, so the fourth line returns
                                           // false; one line is not a frame, as the parser yields
                                           // three.
                                           return lines.size() < 1 + sent.size();
                                       }),
                          [](const std::exception_ptr&, std::uint64_t) {});
    // Bounds the test, since the recorder would otherwise reconnect for ever.
    context.run_for(10s);

    std::stringstream file;
    for (const auto& line : lines) file << line << '\n';
    const auto frames = protocol::read_recording(file);
    ASSERT_TRUE(frames) << frames.error();
    ASSERT_EQ(frames->size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ((*frames)[i].text, sent[i]);
        if (i > 0) {
            // Equal offsets are allowed because neighbouring frames can fall in the same
            // millisecond.
            EXPECT_GE((*frames)[i].t_ms, (*frames)[i - 1].t_ms);
        }
    }
    EXPECT_TRUE((*server)->transcript().wait_until(
        [](const std::vector<relay_sim::ConnectionRecord>& records) {
            // Guards the indexing below until both client frames are in.
            if (records.empty() || records[0].frames.size() < 2) return false;
            return records[0].frames[0].payload == R"({"action":"subscribe","symbol":"ABAT"})" &&
                   records[0].frames[1].payload == R"({"action":"pong"})";
        },
        5s));
}

}  // namespace
}  // namespace tessival::recorder
