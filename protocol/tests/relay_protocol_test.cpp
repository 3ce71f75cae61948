/*
 * Tests frame decoding, the two outgoing texts and the URL helpers. Most decoding cases are rows
 * of name, frame and expected message that run through the single DecodeFrame test, each with a
 * fresh decoder. The RelayDecoder tests instead keep one decoder over several frames, to check
 * that reuse changes no result and that large buffers are given back. The URL tests build a URL
 * with a key and then mask it, as a log would show it.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::protocol {

using core::ContractInfo;
using core::DepthOperation;
using core::DepthSide;
using core::DepthUpdate;
using core::RtVolumeUpdate;
using core::TradeUpdate;
namespace {

// Builds an expected update. The initializer is positional, so it must follow the member order of
// DepthUpdate; the `false` is the one member no case here varies.
DepthUpdate depth(std::int32_t position, DepthOperation operation, DepthSide side, double price, std::int64_t size,
                  std::string exchange = "") {
    return DepthUpdate{position, operation, side, false, price, size, std::move(exchange)};
}

// One row of the table. The name also becomes part of the test's name through case_name, so it
// must be unique within its suite.
struct FrameCase {
    const char* name;
    std::string frame;
    RelayMessage expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in FrameCase's namespace.
// Without it a parameter would be printed as raw bytes.
void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class DecodeFrame : public ::testing::TestWithParam<FrameCase> {};

// GoogleTest accepts only letters, digits and underscores in a parameter's name, so "size written
// as 200.0" becomes "size_written_as_200_0". Two names that differ only in punctuation would
// collide.
std::string case_name(const ::testing::TestParamInfo<FrameCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

TEST_P(DecodeFrame, YieldsExpectedRecord) {
    const FrameCase& c = GetParam();
    EXPECT_EQ(decode_relay_frame(c.frame), c.expected) << c.frame;
}

// Has no braces and no operation, so that each case can add its own operation and further members
// before closing the object.
const std::string kDepth = R"("type":"depth","position":3,"side":"bid","price":10.5,"size":200)";

// The required members and their types. 4294967297 is 2^32 + 1, so its position wraps to 1. A size
// must be written as an integer: 200.0 and 2e2 drop the frame although their value is whole, and
// so does 2^63, which is one too large. A price takes any JSON number a double can hold, so 1e23
// written out as an integer passes and 1e400 does not.
INSTANTIATE_TEST_SUITE_P(
    Depth, DecodeFrame,
    ::testing::Values(
        FrameCase{"update without exchange", "{" + kDepth + R"(,"operation":1})",
                  depth(3, DepthOperation::Update, DepthSide::Bid, 10.5, 200)},
        FrameCase{"insert with exchange", "{" + kDepth + R"(,"operation":0,"exchange":"ARCA"})",
                  depth(3, DepthOperation::Insert, DepthSide::Bid, 10.5, 200, "ARCA")},
        FrameCase{"delete", "{" + kDepth + R"(,"operation":2})",
                  depth(3, DepthOperation::Delete, DepthSide::Bid, 10.5, 200)},
        FrameCase{"unknown operation is update", "{" + kDepth + R"(,"operation":7})",
                  depth(3, DepthOperation::Update, DepthSide::Bid, 10.5, 200)},
        FrameCase{"operation on low 32 bits", "{" + kDepth + R"(,"operation":4294967298})",
                  depth(3, DepthOperation::Delete, DepthSide::Bid, 10.5, 200)},
        FrameCase{"exchange of another type is empty", "{" + kDepth + R"(,"operation":1,"exchange":5})",
                  depth(3, DepthOperation::Update, DepthSide::Bid, 10.5, 200)},
        FrameCase{"side in capitals is ask",
                  R"({"type":"depth","position":3,"operation":1,"side":"BID","price":10.5,"size":200})",
                  depth(3, DepthOperation::Update, DepthSide::Ask, 10.5, 200)},
        FrameCase{"position on low 32 bits",
                  R"({"type":"depth","position":4294967297,"operation":1,"side":"ask","price":1,"size":1})",
                  depth(1, DepthOperation::Update, DepthSide::Ask, 1.0, 1)},
        FrameCase{"negative zero is an integer",
                  R"({"type":"depth","position":-0,"operation":1,"side":"ask","price":-0,"size":5})",
                  depth(0, DepthOperation::Update, DepthSide::Ask, 0.0, 5)},
        FrameCase{
            "big integer is a number for price",
            R"({"type":"depth","position":1,"operation":1,"side":"ask","price":100000000000000000000000,"size":5})",
            depth(1, DepthOperation::Update, DepthSide::Ask, 1e23, 5)},
        FrameCase{"last duplicate key wins",
                  R"({"type":"depth","position":1,"position":2,"operation":1,"side":"ask","price":1,"size":5})",
                  depth(2, DepthOperation::Update, DepthSide::Ask, 1.0, 5)},
        FrameCase{
            "size written as 200.0",
            "{" + std::string(R"("type":"depth","position":3,"operation":1,"side":"bid","price":10.5,"size":200.0})"),
            DroppedFrame{}},
        FrameCase{"size written as 2e2",
                  R"({"type":"depth","position":3,"operation":1,"side":"bid","price":10.5,"size":2e2})",
                  DroppedFrame{}},
        FrameCase{"size as text",
                  R"({"type":"depth","position":3,"operation":1,"side":"bid","price":10.5,"size":"200"})",
                  DroppedFrame{}},
        FrameCase{"size beyond signed 64 bits",
                  R"({"type":"depth","position":3,"operation":1,"side":"bid","price":10.5,"size":9223372036854775808})",
                  DroppedFrame{}},
        FrameCase{"price missing", R"({"type":"depth","position":3,"operation":1,"side":"bid","size":200})",
                  DroppedFrame{}},
        FrameCase{"side not a string", R"({"type":"depth","position":3,"operation":1,"side":0,"price":1,"size":200})",
                  DroppedFrame{}},
        FrameCase{"price overflowing a double",
                  R"({"type":"depth","position":3,"operation":1,"side":"bid","price":1e400,"size":200})",
                  DroppedFrame{}}),
    case_name);

// Separates the two ways a frame can yield nothing. Valid JSON of no known kind, such as an array
// or a lower-case "ping", is UnknownKind; text that is not valid JSON, or a known kind lacking a
// required member, is DroppedFrame. Extra members such as "ts" do no harm.
INSTANTIATE_TEST_SUITE_P(
    OtherKinds, DecodeFrame,
    ::testing::Values(
        FrameCase{"trade", R"({"type":"trade","time":"14:03:22.123","price":5,"size":100})",
                  TradeUpdate{"14:03:22.123", 5.0, 100, ""}},
        FrameCase{"trade with exchange", R"({"type":"trade","time":" t ","price":5.25,"size":-3,"exchange":"NYSE"})",
                  TradeUpdate{" t ", 5.25, -3, "NYSE"}},
        FrameCase{"trade time as number", R"({"type":"trade","time":1400,"price":5,"size":100})", DroppedFrame{}},
        FrameCase{"rt_volume", R"({"type":"rt_volume","total_volume":1200,"vwap":4.02})", RtVolumeUpdate{1200.0, 4.02}},
        FrameCase{"rt_volume without vwap", R"({"type":"rt_volume","total_volume":1200})", DroppedFrame{}},
        FrameCase{"contract_info", R"({"type":"contract_info","long_name":"A <b>","industry":"I","category":"C"})",
                  ContractInfo{"A <b>", "I", "C"}},
        FrameCase{"contract_info without category", R"({"type":"contract_info","long_name":"A","industry":"I"})",
                  DroppedFrame{}},
        FrameCase{"Ping", R"({"type":"Ping","ts":1})", RelayPing{}},
        FrameCase{"Status", R"({"type":"Status","message":"ok"})", RelayStatus{}},
        FrameCase{"lower-case ping is unknown", R"({"type":"ping"})", UnknownKind{}},
        FrameCase{"type not a string", R"({"type":1})", UnknownKind{}},
        FrameCase{"no type", R"({"position":1})", UnknownKind{}}, FrameCase{"array", R"([1,2])", UnknownKind{}},
        FrameCase{"bare string", R"("depth")", UnknownKind{}}, FrameCase{"not JSON", "depth 1 2 3", DroppedFrame{}},
        FrameCase{"trailing text", R"({"type":"Ping"} x)", DroppedFrame{}},
        FrameCase{"empty frame", "", DroppedFrame{}},
        FrameCase{"invalid UTF-8", "{\"type\":\"Ping\",\"x\":\"\xff\"}", DroppedFrame{}}),
    case_name);

// A Ping whose member "x" nests `levels` containers deep, the frame's own
// object counted. With `big_number` an integer beyond 64 bits comes first,
// so the first parser stops there and the second reads the whole nesting.
std::string ping_nested(std::size_t levels, bool big_number) {
    // The outer object is one level, so levels - 1 arrays are added: 3 gives "x":[[1]]. `levels`
    // must be at least 1, as 0 would wrap round to a huge count.
    return std::string(R"({"type":"Ping",)") + (big_number ? R"("big":100000000000000000000000,)" : "") + R"("x":)" +
           std::string(levels - 1, '[') + "1" + std::string(levels - 1, ']') + "}";
}

// Repeats the rules with an integer beyond 64 bits in the frame, so that both parsers must agree.
// Each accepts 1023 levels and refuses 1024. The second parser must be as strict about UTF-8,
// control characters, trailing text and overflow as the first. 1e400 drops the frame, while
// 1e-400, too small for a double, does not.
INSTANTIATE_TEST_SUITE_P(
    BothParsers, DecodeFrame,
    ::testing::Values(
        FrameCase{"nesting at the limit", ping_nested(1023, false), RelayPing{}},
        FrameCase{"nesting beyond the limit", ping_nested(1024, false), DroppedFrame{}},
        FrameCase{"nesting at the limit with a big number", ping_nested(1023, true), RelayPing{}},
        FrameCase{"nesting beyond the limit with a big number", ping_nested(1024, true), DroppedFrame{}},
        FrameCase{"last duplicate key wins with a big number",
                  R"({"type":"depth","position":1,"position":2,"operation":1,"side":"ask","price":1,"size":5,)"
                  R"("x":100000000000000000000000})",
                  depth(2, DepthOperation::Update, DepthSide::Ask, 1.0, 5)},
        FrameCase{"big number beside one overflowing a double",
                  R"({"type":"Ping","x":100000000000000000000000,"y":1e400})", DroppedFrame{}},
        FrameCase{"invalid UTF-8 with a big number",
                  "{\"type\":\"Ping\",\"x\":100000000000000000000000,\"y\":\"\xff\"}", DroppedFrame{}},
        FrameCase{"control character in a string with a big number",
                  "{\"type\":\"Ping\",\"x\":100000000000000000000000,\"y\":\"a\x01\"}", DroppedFrame{}},
        FrameCase{"trailing text with a big number", R"({"type":"Ping","x":100000000000000000000000} x)",
                  DroppedFrame{}},
        FrameCase{"size beyond signed 64 bits with a big number",
                  R"({"type":"depth","position":3,"operation":1,"side":"bid","price":1e30,"size":9223372036854775808,)"
                  R"("x":100000000000000000000000})",
                  DroppedFrame{}},
        FrameCase{"big integer and fractions read on the second parse",
                  R"({"type":"trade","time":"t","price":10.25,"size":100,"x":100000000000000000000000,"y":1e-400})",
                  TradeUpdate{"t", 10.25, 100, ""}}),
    case_name);

// What a level in asks becomes when nothing usable can be read from it.
const DepthUpdate kDefaultAsk = depth(0, DepthOperation::Insert, DepthSide::Ask, 0.0, 0);

// The first frame lists asks before bids, yet the bids are expected first. The later cases fix the
// lenient side of snapshots: a level that is empty, a bare number or wrongly typed throughout
// still gives an insert, while a "bids" that is not an array gives none.
INSTANTIATE_TEST_SUITE_P(
    Snapshot, DecodeFrame,
    ::testing::Values(
        FrameCase{"bids then asks",
                  R"({"type":"snapshot","asks":[{"position":0,"price":4.2,"size":100}],)"
                  R"("bids":[{"position":0,"side":"bid","price":4.1,"size":300,"exchange":"ISLAND"}]})",
                  SnapshotInserts{{depth(0, DepthOperation::Insert, DepthSide::Bid, 4.1, 300, "ISLAND"),
                                   depth(0, DepthOperation::Insert, DepthSide::Ask, 4.2, 100)}}},
        FrameCase{"side inside a level wins", R"({"type":"snapshot","bids":[{"side":"ask","position":2,"size":1}]})",
                  SnapshotInserts{{depth(2, DepthOperation::Insert, DepthSide::Ask, 0.0, 1)}}},
        FrameCase{"bare number level takes defaults", R"({"type":"snapshot","asks":[7]})",
                  SnapshotInserts{{kDefaultAsk}}},
        FrameCase{"bids not an array", R"({"type":"snapshot","bids":{"position":1},"asks":[{}]})",
                  SnapshotInserts{{kDefaultAsk}}},
        FrameCase{"wrongly typed members take defaults",
                  R"({"type":"snapshot","asks":[{"position":1.5,"price":"4","size":2.0,"exchange":null}]})",
                  SnapshotInserts{{kDefaultAsk}}},
        FrameCase{"empty", R"({"type":"snapshot"})", SnapshotInserts{}}),
    case_name);

TEST(RelayDecoder, ReusedDecoderGivesSameResultsAcrossFrameSizes) {
    RelayDecoder decoder;
    // A long frame goes first so that the shorter ones run in buffers still holding its text. The
    // last frame has no exchange, so a leftover 'x' would show up there.
    const std::string long_exchange(5000, 'x');
    const std::string big = R"({"type":"trade","time":"t","price":1,"size":1,"exchange":")" + long_exchange + R"("})";
    // The outer parentheses are needed because the preprocessor splits macro arguments at commas
    // inside braces.
    EXPECT_EQ(decoder.decode(big), (RelayMessage{TradeUpdate{"t", 1.0, 1, long_exchange}}));
    EXPECT_EQ(decoder.decode(R"({"type":"Ping"})"), RelayMessage{RelayPing{}});
    EXPECT_EQ(decoder.decode(R"({"type":"trade","time":"t","price":1,"size":1})"),
              (RelayMessage{TradeUpdate{"t", 1.0, 1, ""}}));
}

TEST(RelayDecoder, BuffersGrownForAFrameNearTheLimitAreGivenBackAfterIt) {
    RelayDecoder decoder;
    std::string snapshot = R"({"type":"snapshot","bids":[)";
    // A level takes about 60 bytes, so some 66,000 of them fit before the text reaches 4,000,000
    // bytes, well above the 40,000 checked below.
    for (int i = 0; snapshot.size() < 4'000'000; ++i) {
        if (i > 0) snapshot += ',';
        snapshot += R"({"position":)" + std::to_string(i) + R"(,"price":4.5,"size":100,"exchange":"NSDQ"})";
    }
    snapshot += "]}";
    // Both paths: copied with padding, and parsed in place.
    std::string padded = snapshot + std::string(kDecodePadding, ' ');
    const RelayMessage copied = decoder.decode(snapshot);
    // The view stops at the snapshot's length, while the spaces behind it supply the readable
    // bytes that decode_padded requires.
    const RelayMessage in_place = decoder.decode_padded(std::string_view(padded.data(), snapshot.size()));
    ASSERT_TRUE(std::holds_alternative<SnapshotInserts>(copied));
    EXPECT_GT(std::get<SnapshotInserts>(copied).inserts.size(), 40'000u);
    EXPECT_EQ(copied, in_place);
    // 524,288 bytes is far below the 4 MB frame, so this fails if either the copy buffer or the
    // parser stayed at the size that frame needed.
    EXPECT_LE(decoder.retained_bytes(), 512u * 1024);

    // Ordinary frames keep their buffers.
    EXPECT_EQ(decoder.decode(R"({"type":"Ping"})"), RelayMessage{RelayPing{}});
    // Proves that releasing depends on size: after a small frame something is still held for the
    // next one.
    EXPECT_GT(decoder.retained_bytes(), 0u);
}

// The symbols bring a quote, a backslash and a newline, which unescaped would break the JSON text.
TEST(OutgoingMessages, SubscribeAndPongTexts) {
    EXPECT_EQ(subscribe_message("ABAT"), R"({"action":"subscribe","symbol":"ABAT"})");
    EXPECT_EQ(subscribe_message(R"(A"B\C)"), R"({"action":"subscribe","symbol":"A\"B\\C"})");
    EXPECT_EQ(subscribe_message("\n"), R"({"action":"subscribe","symbol":"\n"})");
    EXPECT_EQ(pong_message(), R"({"action":"pong"})");
}

// The key percent-encoded into the URL, and the URL as it is logged.
TEST(RelayUrl, KeyIsAppendedPercentEncodedAndMaskedWholeInTheLog) {
    struct Case {
        std::string url;
        std::optional<std::string> key;
        std::string expected;
    };
    // A '%' in the key is encoded too, so "%41" becomes "%2541" and decodes back to "%41", not to
    // "A". The key with the NUL byte needs its length of 3 given, since a plain literal would end
    // at that byte. An empty key still adds the parameter, whereas nullopt leaves the URL as it
    // was.
    const std::string l2 = "ws://127.0.0.1:30083/api/ws/l2";
    for (const Case& c : {
             Case{l2, "k1", l2 + "?api_key=k1"},
             Case{l2, "Az09-._~", l2 + "?api_key=Az09-._~"},
             Case{l2, "ab+c/d==", l2 + "?api_key=ab%2Bc%2Fd%3D%3D"},
             Case{l2, "a&b c#d", l2 + "?api_key=a%26b%20c%23d"},
             Case{l2, "%41?x=1", l2 + "?api_key=%2541%3Fx%3D1"},
             Case{l2, "cl\xC3\xA9", l2 + "?api_key=cl%C3%A9"},
             Case{l2, std::string("\x00\x7F\xFF", 3), l2 + "?api_key=%00%7F%FF"},
             Case{l2, "", l2 + "?api_key="},
             Case{"ws://h/p?x=1", "a&b", "ws://h/p?x=1&api_key=a%26b"},
             Case{"ws://h/p", std::nullopt, "ws://h/p"},
             Case{"ws://h/p?api_key=old", std::nullopt, "ws://h/p?api_key=old"},
         }) {
        SCOPED_TRACE(c.expected);
        const std::string url = relay_url_with_key(c.url, c.key);
        EXPECT_EQ(url, c.expected);
        // Logged, no byte of a key survives: the whole value reads ***.
        const std::string masked = mask_api_key(url);
        if (c.key) {
            // The expectation is built from the URL before the key was added, so a case with a key
            // must not already carry an api_key in its URL.
            EXPECT_EQ(masked, c.url + (c.url.find('?') == std::string::npos ? "?" : "&") + "api_key=***");
        }
    }
}

// The name has to match from the start of a parameter, so my_api_key stays readable. An empty
// value reads *** as well, so the masked text does not tell whether a key was set, and a lone '?'
// is kept.
TEST(RelayUrl, MaskHidesEveryApiKeyValue) {
    struct Case {
        std::string url;
        std::string expected;
    };
    for (const Case& c : {Case{"ws://h/p?api_key=SECRET", "ws://h/p?api_key=***"},
                          Case{"ws://h/p?x=1&api_key=SECRET&y=2", "ws://h/p?x=1&api_key=***&y=2"},
                          Case{"ws://h/p?api_key=A&api_key=B", "ws://h/p?api_key=***&api_key=***"},
                          Case{"ws://h/p?my_api_key=1", "ws://h/p?my_api_key=1"}, Case{"ws://h/p", "ws://h/p"},
                          Case{"ws://h/p?", "ws://h/p?"}, Case{"ws://h/p?api_key=", "ws://h/p?api_key=***"}}) {
        EXPECT_EQ(mask_api_key(c.url), c.expected);
    }
}

}  // namespace
}  // namespace tessival::protocol
