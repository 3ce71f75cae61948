/*
 * Checks the text scripts that drive a simulated relay, first as parsed steps and then as played
 * over a real WebSocket connection. The playing tests share one path: a script is parsed or
 * loaded, given to script_handler as the route for /api/ws/l2, and served while a TestClient reads
 * frames to compare with a literal list. Parse errors are compared as whole strings, so a change
 * of wording in the parser has to be repeated here.
 */
#include "tessival/relay_sim/script.hpp"

#include <gtest/gtest.h>

#include "tessival/protocol/relay_protocol.hpp"
#include "tessival/relay_sim/handlers.hpp"
#include "tessival/relay_sim/server.hpp"
#include "test_client.hpp"

namespace tessival::relay_sim {
namespace {

using namespace std::chrono_literals;
using testing::ServerFrame;
using testing::ServerFrameKind;
using testing::TestClient;

TEST(ScriptParsing, ReadsFramesDirectivesAndComments) {
    // The input mixes both line endings and holds 14 lines, but gives 12 steps, because the
    // comment and the empty line produce none. The last line has no newline and must still count.
    const auto script = script::parse_script(
        "# a comment\r\n"
        "{\"type\":\"Ping\"}\r\n"
        "\n"
        "#!wait-subscribe\n"
        "#!wait-text 250\n"
        "#!sleep 15\n"
        "#!text \n"
        "#!binary raw bytes\n"
        "#!binary-hex 0aFF\n"
        "#!ping\n"
        "#!stop-reading\n"
        "#!close 4000 bye now\n"
        "#!drop\n"
        "last line without newline");
    ASSERT_TRUE(script) << script.error();
    // Arguments left out fall back to defaults, as with the wait-subscribe timeout and the empty
    // ping payload. The digits 0aFF become the two bytes 0x0A and 0xFF, which shows that both
    // letter cases are read. The close reason is everything after the code, inner space included.
    const std::vector<script::Step> expected{
        script::SendText{"{\"type\":\"Ping\"}"},
        script::WaitSubscribe{script::kDefaultWaitTimeout},
        script::WaitText{250ms},
        script::Sleep{15ms},
        script::SendText{""},
        script::SendBinary{"raw bytes"},
        script::SendBinary{"\n\xff"},
        script::SendPing{""},
        script::StopReading{},
        script::Close{4000, "bye now"},
        script::Drop{},
        script::SendText{"last line without newline"},
    };
    EXPECT_EQ(script->steps, expected);
}

// Pairs a faulty script with the complete message it must produce.
struct BadScript {
    const char* text;
    const char* error;
};

class ScriptErrors : public ::testing::TestWithParam<BadScript> {};

TEST_P(ScriptErrors, NameTheLineAndTheProblem) {
    const auto script = script::parse_script(GetParam().text);
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Directives, ScriptErrors,
    ::testing::Values(BadScript{"#!sleep", "line 1: #!sleep takes a duration in milliseconds"},
                      BadScript{"{}\n#!sleep soon", "line 2: #!sleep takes a duration in milliseconds"},
                      BadScript{"{}\n\n#!bogus", "line 3: unknown directive #!bogus"},
                      BadScript{"#!drop now", "line 1: unknown directive #!drop (or it takes no argument)"},
                      BadScript{"#!wait-subscribe -1", "line 1: #!wait-subscribe takes a timeout in milliseconds"},
                      BadScript{"#!binary-hex 0g", "line 1: #!binary-hex takes pairs of hex digits"},
                      BadScript{"#!binary-hex abc", "line 1: #!binary-hex takes pairs of hex digits"},
                      BadScript{"#!close 999", "line 1: #!close takes a close code from 1000 to 4999"},
                      BadScript{
                          "#!ping xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
                          "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
                          "line 1: a ping payload holds at most 125 bytes"}));

// Starts a server that plays the given script. The ASSERT macros only work in functions returning
// void, so problems are recorded with ADD_FAILURE and the function carries on: a script that
// doesn't parse is replaced by an empty one, and a failed start gives null. Callers must check the
// pointer before using it.
std::unique_ptr<Server> script_server(const std::string& text) {
    auto script = script::parse_script(text);
    if (!script) ADD_FAILURE() << script.error();
    ServerOptions options;
    options.routes["/api/ws/l2"] = script_handler(script ? std::move(script.value()) : script::Script{});
    auto server = Server::start(std::move(options));
    if (!server) ADD_FAILURE() << server.error();
    return server ? std::move(server.value()) : nullptr;
}

TEST(ScriptMode, PlaysTheFixtureExactly) {
    // The path is joined by literal concatenation, so the macro has to expand to a string literal.
    auto script = script::load_script(TESSIVAL_RELAY_SIM_FIXTURES "/every_directive.script");
    ASSERT_TRUE(script) << script.error();
    ServerOptions options;
    options.routes["/api/ws/l2"] = script_handler(std::move(script.value()));
    auto started = Server::start(std::move(options));
    ASSERT_TRUE(started) << started.error();
    const auto& server = started.value();

    // The client subscribes, answers the "Ping" text, and reads to the close.
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(protocol::subscribe_message("ABAT")));
    std::vector<ServerFrame> frames;
    // The loop stops at a timeout, when next() returns nothing, or at the frame that ends the
    // connection. That last frame is stored before the break, so it takes part in the comparison.
    while (auto frame = client->next()) {
        frames.push_back(*frame);
        if (frame->payload == R"({"type":"Ping"})") {
            ASSERT_TRUE(client->send_text(protocol::pong_message()));
        }
        if (frame->kind == ServerFrameKind::Close || frame->kind == ServerFrameKind::Ended) break;
    }
    // The three-byte binary payload is built with an explicit length because its first byte is
    // zero, where a plain C string would end.
    const std::vector<ServerFrame> expected{
        {ServerFrameKind::Text, R"({"type":"Status","message":"scripted"})", 0},
        {ServerFrameKind::Binary, R"({"type":"depth"})", 0},
        {ServerFrameKind::Ping, "keepalive-1", 0},
        {ServerFrameKind::Text, "#not a comment", 0},
        {ServerFrameKind::Binary, std::string("\x00\xff\x7f", 3), 0},
        {ServerFrameKind::Text, "", 0},
        {ServerFrameKind::Text, R"({"type":"Ping"})", 0},
        {ServerFrameKind::Close, "scripted end", 4001},
    };
    EXPECT_EQ(frames, expected);

    // The transcript holds what the client sent, in order, the pong frame included.
    ASSERT_TRUE(
        server->transcript().wait_until([](const auto& records) { return !records.empty() && records[0].ended; }, 5s));
    // The client can see the close before the server has finished recording, so the record is read
    // only after the wait above has seen it marked as ended.
    const auto record = server->transcript().connections().at(0);
    EXPECT_EQ(record.target, "/api/ws/l2");
    EXPECT_EQ(record.http_status, 101U);
    // Only a lower bound, because the record may also hold what the client sends while closing.
    ASSERT_GE(record.frames.size(), 3U);
    EXPECT_EQ(record.frames[0], (ClientFrame{ClientFrameKind::Text, R"({"action":"subscribe","symbol":"ABAT"})", 0}));
    // The test never sends this pong itself. Beast answers a ping with the same payload while the
    // client is reading.
    EXPECT_EQ(record.frames[1], (ClientFrame{ClientFrameKind::Pong, "keepalive-1", 0}));
    EXPECT_EQ(record.frames[2], (ClientFrame{ClientFrameKind::Text, R"({"action":"pong"})", 0}));
}

// The text after the drop directive must not arrive, which leaves the Status text and the ending.
// The ending's payload is a system error message that can differ by platform, so only its kind is
// compared.
TEST(ScriptMode, DropEndsTheConnectionWithoutACloseFrame) {
    const auto server = script_server("#!wait-subscribe\n{\"type\":\"Status\"}\n#!drop\n{\"type\":\"never\"}\n");
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(protocol::subscribe_message("ABAT")));
    const auto frames = client->read_to_end();
    ASSERT_EQ(frames.size(), 2U);
    EXPECT_EQ(frames[0], (ServerFrame{ServerFrameKind::Text, R"({"type":"Status"})", 0}));
    EXPECT_EQ(frames[1].kind, ServerFrameKind::Ended);
}

// A text that isn't a subscribe request must not satisfy the wait. After 50 ms the connection is
// closed normally, with code 1000 and no reason, and the rest of the script is not played.
TEST(ScriptMode, WaitSubscribeTimingOutClosesTheConnection) {
    const auto server = script_server("#!wait-subscribe 50\n{\"type\":\"never\"}\n");
    ASSERT_TRUE(server);
    auto client = TestClient::connect(testing::plain(server->port()));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->send_text(R"({"action":"hello"})"));  // not a subscribe request
    EXPECT_EQ(client->read_to_end(), (std::vector<ServerFrame>{{ServerFrameKind::Close, "", 1000}}));
}

TEST(ScriptMode, EveryConnectionStartsFromTheTop) {
    const auto server = script_server("{\"n\":1}\n{\"n\":2}\n#!close\n");
    ASSERT_TRUE(server);
    // Each client is destroyed at the end of its round, so the connections follow one another. If
    // the handler kept its place in the script between connections, the second client would miss
    // the texts.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto client = TestClient::connect(testing::plain(server->port()));
        ASSERT_TRUE(client);
        EXPECT_EQ(client->read_to_end(), (std::vector<ServerFrame>{{ServerFrameKind::Text, R"({"n":1})", 0},
                                                                   {ServerFrameKind::Text, R"({"n":2})", 0},
                                                                   {ServerFrameKind::Close, "", 1000}}));
    }
    EXPECT_EQ(server->transcript().connection_count(), 2U);
}

}  // namespace
}  // namespace tessival::relay_sim
