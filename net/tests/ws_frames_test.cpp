/*
 * Checks WebSocket framing in both directions: server bytes going into WsFrameParser and client
 * frames coming out of encode_client_frame. For the first, server_frame builds the bytes by hand,
 * bytes_of lends them to next(), and the returned WsStep gives an event, the bytes consumed and,
 * for a failure, an error and a close status. The parser remembers an unfinished fragmented
 * message between calls, so the order of next() calls matters and independent cases each get a new
 * parser. For the second, unmask_client_frame decodes the encoder's output without using the
 * parser, so a mistake shared by both can't hide.
 */
#include "tessival/net/ws_frames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessival::net {
namespace {

// A server frame: unmasked, FIN and opcode as given, the length in its shortest form.
std::string server_frame(std::uint8_t first_byte, std::string_view payload) {
    std::string frame(1, static_cast<char>(first_byte));
    const std::uint64_t length = payload.size();
    // Picks the header size: 2 bytes up to 125, 4 up to 65535, 10 beyond. The parser refuses a
    // longer form than needed, so these bounds must stay exact.
    if (length <= 125) {
        frame.push_back(static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(126));
        // Most significant byte first: 1000 is 0x03E8 and goes out as 03 E8. The shift is signed
        // so that it can drop below zero and end the loop.
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    } else {
        frame.push_back(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }
    return frame + std::string(payload);
}

// The top bit is FIN and the low four bits the opcode. kMore and kLast are both continuations with
// opcode 0; only the FIN bit tells them apart.
constexpr std::uint8_t kText = 0x81, kBinary = 0x82, kTextStart = 0x01, kMore = 0x00, kLast = 0x80, kClose = 0x88,
                       kPing = 0x89, kPong = 0x8A;

// The span only borrows the string. With a temporary argument the bytes last until the end of the
// full expression, so such calls may read the event but must not keep a payload.
std::span<const char> bytes_of(const std::string& text) { return {text.data(), text.size()}; }

TEST(WsFrameParser, HandsOutSingleFrameMessagesInPlaceInEveryLengthForm) {
    // The lengths sit on both sides of each switch of length form: 125 and 126, 65535 and 65536.
    for (const std::size_t length : {0u, 1u, 125u, 126u, 65535u, 65536u, 300000u}) {
        SCOPED_TRACE(length);
        const std::string payload(length, 'x');
        // Four bytes of a following frame are appended to show that the parser stops at the end of
        // its own frame.
        const std::string frame = server_frame(kText, payload) + "next";
        WsFrameParser parser(1 << 20);
        const WsStep step = parser.next(bytes_of(frame));
        ASSERT_EQ(step.event, WsEvent::Message);
        EXPECT_TRUE(step.text);
        EXPECT_EQ(step.consumed, frame.size() - 4);
        EXPECT_EQ(step.payload, payload);
        // The offset works out as the header size: for length 126 the buffer holds 134 bytes, and
        // 134 - 4 - 126 = 4.
        EXPECT_EQ(step.payload.data(), frame.data() + (frame.size() - 4 - length));  // not copied
    }
}

TEST(WsFrameParser, SaysHowManyBytesAnIncompleteFrameNeeds) {
    const std::string short_frame = server_frame(kText, "hello");
    const std::string medium_frame = server_frame(kBinary, std::string(1000, 'b'));
    const std::string long_frame = server_frame(kText, std::string(70000, 'l'));
    const struct {
        const char* name;
        std::string bytes;
        // Total size counted from the start of the frame, not the bytes still missing. Until the
        // length is readable it covers just the header: 3 bytes of the 1000-byte frame ask for 4,
        // and once those are there the answer is 1004.
        std::size_t needed;
    } cases[] = {
        {"nothing", "", 2},
        {"one byte", short_frame.substr(0, 1), 2},
        {"payload cut", short_frame.substr(0, 4), 7},
        {"16-bit length cut", medium_frame.substr(0, 3), 4},
        {"16-bit payload cut", medium_frame.substr(0, 500), 1004},
        {"64-bit length cut", long_frame.substr(0, 9), 10},
        {"64-bit payload cut", long_frame.substr(0, 10), 70010},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsFrameParser parser(1 << 20);
        const WsStep step = parser.next(bytes_of(c.bytes));
        EXPECT_EQ(step.event, WsEvent::NeedMore);
        EXPECT_EQ(step.needed, c.needed);
        // Nothing is taken from an incomplete frame, so the caller has to offer the same bytes
        // again with more behind them.
        EXPECT_EQ(step.consumed, 0u);
    }
}

TEST(WsFrameParser, SaysAMessageIsReadyExactlyWhenTheNextFrameIsAWholeMessage) {
    // Every prefix of each frame: ready exactly when next() would hand out a message.
    const std::string frames[] = {
        server_frame(kText, "hello"),
        server_frame(kBinary, std::string(1000, 'b')),
        server_frame(kText, std::string(70000, 'l')),
        server_frame(kPing, "p"),
        server_frame(kPong, ""),
        server_frame(kClose, ""),
        server_frame(kTextStart, "part"),
    };
    for (const std::string& frame : frames) {
        // Single steps up to 12 pass through each possible cut of a header, which has at most 10
        // bytes. Strides of 997 then sample the payload.
        for (std::size_t size = 0; size <= frame.size(); size = size < 12 ? size + 1 : size + 997) {
            SCOPED_TRACE(testing::Message() << "frame " << frame.size() << " bytes, prefix " << size);
            const std::string prefix = frame.substr(0, size);
            WsFrameParser parser(1 << 20);
            // Asked before next(), because next() can move the parser on, as the opening fragment
            // does.
            const bool ready = parser.message_ready(bytes_of(prefix));
            EXPECT_EQ(ready, parser.next(bytes_of(prefix)).event == WsEvent::Message);
        }
    }
    // Inside a fragmented message a whole final frame is no message of its own.
    WsFrameParser parser(1 << 20);
    ASSERT_EQ(parser.next(bytes_of(server_frame(kTextStart, "part"))).event, WsEvent::Fragment);
    EXPECT_FALSE(parser.message_ready(bytes_of(server_frame(kLast, "end"))));
    EXPECT_FALSE(parser.message_ready(bytes_of(server_frame(kText, "new"))));
}

TEST(WsFrameParser, GathersFragmentsAroundControlFramesAndKeepsPaddingAfterThem) {
    const std::string stream = server_frame(kTextStart, "{\"type\":") + server_frame(kPing, "are you there") +
                               server_frame(kMore, "\"depth\"") + server_frame(kPong, "") + server_frame(kLast, "}") +
                               server_frame(kBinary, "\xff\xfe");
    WsFrameParser parser(1 << 20);
    std::size_t offset = 0;
    std::vector<WsEvent> events;
    std::string message;
    for (int i = 0; i < 6; ++i) {
        // Each call starts where the previous frame ended; the frames take 10, 15, 9, 2, 3 and 4
        // bytes.
        const WsStep step = parser.next(bytes_of(stream).subspan(offset));
        events.push_back(step.event);
        if (step.event == WsEvent::Ping) {
            EXPECT_EQ(step.payload, "are you there");
        }
        // The final frame is a bare continuation, so the text flag has to be remembered from the
        // opening frame, across the ping and pong.
        if (step.event == WsEvent::Message && step.text) {
            message = std::string(step.payload);
            // The gathered message has the padding a JSON parser may read (AddressSanitizer checks these reads).
            const volatile char* after = step.payload.data() + step.payload.size();
            // The volatile pointer forces the reads to happen; otherwise the compiler could drop
            // them as unused and AddressSanitizer would have nothing to check.
            for (std::size_t j = 0; j < kWsMessagePadding; ++j) (void)after[j];
        }
        if (step.event == WsEvent::Message && !step.text) {
            EXPECT_EQ(step.payload, "\xff\xfe");  // binary: no UTF-8 rule
        }
        offset += step.consumed;
    }
    EXPECT_EQ(offset, stream.size());
    EXPECT_EQ(events, (std::vector<WsEvent>{WsEvent::Fragment, WsEvent::Ping, WsEvent::Fragment, WsEvent::Pong,
                                            WsEvent::Message, WsEvent::Message}));
    EXPECT_EQ(message, "{\"type\":\"depth\"}");
}

TEST(WsFrameParser, CloseFramesCarryTheirStatusAndReason) {
    // The first two bytes are the status, high byte first: 03 E8 is 1000 and 0F A0 is 4000. They
    // stay in the payload handed out. "bye" is a separate literal because its b would otherwise be
    // read as another hex digit of the escape.
    for (const std::string& payload : {std::string(), std::string("\x03\xe8", 2) + "bye", std::string("\x0f\xa0", 2)}) {
        WsFrameParser parser(1 << 20);
        const std::string frame = server_frame(kClose, payload);
        const WsStep step = parser.next(bytes_of(frame));
        ASSERT_EQ(step.event, WsEvent::Close);
        EXPECT_EQ(step.payload, payload);
        EXPECT_EQ(step.consumed, frame.size());
    }
}

TEST(WsFrameParser, RefusesProtocolViolationsWithBeastsTextsAndTheStatusToCloseWith) {
    const std::string in_message = server_frame(kTextStart, "part");
    // Each row breaks one rule. 0xC1 is a text frame with bit 0x40 added, a 64-bit length of 256
    // would have fitted in 16 bits, and 03 ED is close status 1005. Literals containing zero bytes
    // pass their size explicitly, since the string would otherwise end at the first zero.
    const struct {
        const char* name;
        // For the split UTF-8 case the opening fragment must be accepted: its last byte C3 could
        // still be completed by the next frame. Only the "!" that follows proves it broken.
        std::string prefix;  // frames accepted before the faulty one
        std::string frame;
        const char* error;
        std::uint16_t status;
    } cases[] = {
        {"reserved bit", "", server_frame(0xC1, "x"), "The WebSocket frame contained illegal reserved bits", 1002},
        {"unknown data opcode", "", server_frame(0x83, "x"), "The WebSocket frame contained an illegal opcode", 1002},
        {"unknown control opcode", "", server_frame(0x8B, ""), "The WebSocket frame contained an illegal opcode", 1002},
        {"fragmented ping", "", server_frame(0x09, ""), "The WebSocket control frame was fragmented", 1002},
        {"long ping", "", server_frame(kPing, std::string(126, 'p')), "The WebSocket control frame size was invalid",
         1002},
        {"stray continuation", "", server_frame(kLast, "x"), "The WebSocket continuation frame was unexpected", 1002},
        {"new message inside one", in_message, server_frame(kText, "x"), "The WebSocket data frame was unexpected",
         1002},
        {"masked", "", std::string("\x81\x81\x01\x02\x03\x04\x79", 7), "The WebSocket frame was masked", 1002},
        {"16-bit length too small", "", std::string("\x82\x7e\x00\x05", 4) + "12345",
         "The WebSocket frame size was not canonical", 1002},
        {"64-bit length too small", "", std::string("\x82\x7f\x00\x00\x00\x00\x00\x00\x01\x00", 10),
         "The WebSocket frame size was not canonical", 1002},
        {"64-bit length, top bit", "", std::string("\x82\x7f\x80\x00\x00\x00\x00\x01\x00\x00", 10),
         "The WebSocket frame size was not canonical", 1002},
        {"close of one byte", "", server_frame(kClose, "\x03"), "The WebSocket close frame payload size was invalid",
         1002},
        {"reserved close status", "", server_frame(kClose, std::string("\x03\xed", 2)),
         "The WebSocket close frame reason code was invalid", 1002},
        {"close reason not UTF-8", "", server_frame(kClose, std::string("\x03\xe8\xc3", 3)),
         "The WebSocket close frame payload was not valid utf8", 1002},
        {"text not UTF-8", "", server_frame(kText, "caf\xc3"), "The WebSocket frame payload was not valid utf8", 1007},
        {"UTF-8 broken across fragments", server_frame(kTextStart, "caf\xc3"), server_frame(kLast, "!"),
         "The WebSocket frame payload was not valid utf8", 1007},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WsFrameParser parser(1 << 20);
        if (!c.prefix.empty()) {
            const WsStep first = parser.next(bytes_of(c.prefix));
            ASSERT_EQ(first.event, WsEvent::Fragment);
        }
        const WsStep step = parser.next(bytes_of(c.frame));
        // ASSERT leaves the whole test, remaining rows included, because error and status are only
        // worth comparing after a failure event.
        ASSERT_EQ(step.event, WsEvent::Failed);
        EXPECT_EQ(step.error.message(), c.error);
        EXPECT_EQ(step.close_status, c.status);
    }
}

TEST(WsFrameParser, RefusesAMessageOverTheLimitFromTheHeaderAlone) {
    constexpr std::size_t limit = 1000;
    const std::string exact = server_frame(kText, std::string(limit, 'a'));
    WsFrameParser parser(limit);
    EXPECT_EQ(parser.next(bytes_of(exact)).event, WsEvent::Message);

    // One byte over: refused with only the header at hand.
    const std::string over = server_frame(kText, std::string(limit + 1, 'a')).substr(0, 4);
    // The four bytes are 81 7E 03 E9, announcing 1001. Without the limit check this would be
    // NeedMore, and the caller would go on to buffer a message that is bound to be refused.
    const WsStep refused = WsFrameParser(limit).next(bytes_of(over));
    ASSERT_EQ(refused.event, WsEvent::Failed);
    EXPECT_EQ(refused.error.message(), "The WebSocket message exceeded the locally configured limit");
    EXPECT_EQ(refused.close_status, 1009);

    // Fragments adding up past the limit: the one that crosses it is refused.
    WsFrameParser fragments(limit);
    const std::string first = server_frame(kTextStart, std::string(600, 'a'));
    ASSERT_EQ(fragments.next(bytes_of(first)).event, WsEvent::Fragment);
    // 600 + 400 lands exactly on the limit, which is still allowed.
    const std::string second = server_frame(kMore, std::string(400, 'a'));
    ASSERT_EQ(fragments.next(bytes_of(second)).event, WsEvent::Fragment);
    // Only the two header bytes are offered; the announced single byte makes 1001, so the running
    // total is checked before the payload arrives.
    const std::string third = server_frame(kLast, "a").substr(0, 2);
    EXPECT_EQ(fragments.next(bytes_of(third)).event, WsEvent::Failed);
}

// Undoes a client frame: checks its header and unmasks its payload.
std::string unmask_client_frame(const std::string& frame, std::uint8_t first_byte) {
    // Two header bytes and a four-byte key are the smallest masked frame. EXPECT is used since
    // ASSERT can't be used in a function that returns a value.
    EXPECT_GE(frame.size(), 6u);
    EXPECT_EQ(static_cast<std::uint8_t>(frame[0]), first_byte);
    EXPECT_NE(static_cast<std::uint8_t>(frame[1]) & 0x80, 0);  // masked
    const std::uint8_t short_length = static_cast<std::uint8_t>(frame[1]) & 0x7F;
    std::size_t offset = 2;
    std::uint64_t length = short_length;
    if (short_length >= 126) {
        const std::size_t count = short_length == 126 ? 2 : 8;
        length = 0;
        // Each byte goes through uint8_t first, as a plain char may be signed and a value such as
        // 0xFF would then fill the upper bits of the length.
        for (std::size_t i = 0; i < count; ++i) length = (length << 8) | static_cast<std::uint8_t>(frame[offset + i]);
        offset += count;
        EXPECT_GT(length, short_length == 126 ? 125u : 0xFFFFu);  // the shortest form
    }
    const std::string key = frame.substr(offset, 4);
    offset += 4;
    EXPECT_EQ(frame.size(), offset + length);
    std::string payload = frame.substr(offset);
    // XOR undoes itself, so applying the same key byte to every fourth position restores the
    // payload.
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
    return payload;
}

// The fixed example pins the key's byte order, which the round trips below can't, as they take the
// key from the frame itself. 0x37fa213d goes out as 37 FA 21 3D, and "H" becomes 48 ^ 37 = 7F.
TEST(WsClientFrames, AreMaskedInTheShortestLengthForm) {
    // The masked "Hello" of RFC 6455, section 5.7.
    EXPECT_EQ(encode_client_frame(WsOpcode::Text, "Hello", 0x37fa213d),
              std::string("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11));

    for (const std::size_t length : {0u, 125u, 126u, 65535u, 65536u}) {
        SCOPED_TRACE(length);
        std::string payload(length, '\0');
        // The pattern repeats only after 256 bytes, so payload bytes that end up a few places off
        // show as a mismatch.
        for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i * 7);
        EXPECT_EQ(unmask_client_frame(encode_client_frame(WsOpcode::Binary, payload, 0xa1b2c3d4), 0x82), payload);
    }
    // The key differs from run to run, yet the expected text doesn't depend on it.
    EXPECT_EQ(unmask_client_frame(encode_client_frame(WsOpcode::Pong, "ping data", random_mask_key()), 0x8A),
              "ping data");
    EXPECT_EQ(
        unmask_client_frame(encode_client_frame(WsOpcode::Close, std::string("\x03\xe8", 2), random_mask_key()), 0x88),
        std::string("\x03\xe8", 2));
}

}  // namespace
}  // namespace tessival::net
