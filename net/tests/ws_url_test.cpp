// Reading a feed URL: what the connection takes from it, and every URL that
// can never work refused with its reason before anything is sent.
#include "tessival/net/ws_url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tessival::net {
namespace {

using namespace std::string_literals;

// Compared in full with parse_ws_url's error, so a reason reworded in the parser has to be
// reworded here too.
constexpr auto kCannotHold = "the URL contains a character a URL cannot hold";
constexpr auto kNotWebSocket = "the URL does not start with ws:// or wss://";
constexpr auto kNoHost = "the URL has no host";
constexpr auto kBadPort = "the URL's port must be a number from 1 to 65535";
constexpr auto kOpenBracket = "the URL's IPv6 address has no closing bracket";

// `read` is filled by position: whether the scheme is wss, then host, port and target. The port
// stays text.
struct ReadCase {
    std::string url;
    WsUrl read;
};

TEST(WsUrl, TheHostPortAndTargetAreRead) {
    // A missing or empty port becomes 80 for ws and 443 for wss. The target gets a leading slash
    // and loses its fragment, so "?x=1#frag" reads as "/?x=1". Brackets and "user:pw@" are left
    // out of the host, and escapes stay encoded: "%0D%0A" remains six characters.
    const ReadCase cases[] = {
        {"ws://127.0.0.1:30083/api/ws/l2", {false, "127.0.0.1", "30083", "/api/ws/l2"}},
        {"WSS://relay.example/api/ws/l2?api_key=a%0D%0Ab",
         {true, "relay.example", "443", "/api/ws/l2?api_key=a%0D%0Ab"}},
        {"ws://relay.example", {false, "relay.example", "80", "/"}},
        {"ws://relay.example?x=1#frag", {false, "relay.example", "80", "/?x=1"}},
        {"ws://[::1]:9/x", {false, "::1", "9", "/x"}},
        {"ws://user:pw@127.0.0.1:1/x", {false, "127.0.0.1", "1", "/x"}},
        {"ws://h:/x", {false, "h", "80", "/x"}},
        {"ws://h/a-._~:@!$&'()*+,;=%20[]", {false, "h", "80", "/a-._~:@!$&'()*+,;=%20[]"}},
    };
    for (const ReadCase& c : cases) {
        const auto read = parse_ws_url(c.url);
        // Stops here on a refusal, since the next line dereferences the result.
        ASSERT_TRUE(read) << c.url << ": " << read.error();
        EXPECT_EQ(*read, c.read) << c.url;
    }
}

// `url` is a std::string because one case holds a NUL byte; as a C string it would end at "/api/"
// and no longer test that byte.
struct RefusedCase {
    std::string url;
    const char* reason;
};

TEST(WsUrl, AUrlThatCanNeverWorkIsRefusedWithItsReason) {
    const RefusedCase cases[] = {
        {"ws://127.0.0.1:1/api/ws/l2\r\nX-Injected: yes\r\nX-More: 1", kCannotHold},
        {"ws://127.0.0.1:1/api/ws/l2?api_key=k\r\nX-Injected: yes", kCannotHold},
        {"ws://127.0.0.1\r\nX-Injected: yes\r\n:1/api/ws/l2", kCannotHold},
        {"ws://127.0.0.1:1/api/ws/l2\nX-Injected: yes", kCannotHold},
        {"ws://127.0.0.1:1/api ws/l2", kCannotHold},
        {"ws://127.0.0.1:1/api/\x7fws", kCannotHold},
        {"ws://127.0.0.1:1/api/\0ws"s, kCannotHold},
        {"ws://127.0.0.1:1/\tx", kCannotHold},
        {"ws://127.0.0.1:1/caf\xC3\xA9", kCannotHold},
        {"ws://127.0.0.1:1/a\"b<c>d\\e^f`g{h|i}", kCannotHold},
        {"ws://127.0.0.1:1/x ", kCannotHold},
        {" ws://127.0.0.1:1/x", kNotWebSocket},
        {"not a url", kNotWebSocket},
        {"not-a-url", kNotWebSocket},
        {"http://127.0.0.1:1/x", kNotWebSocket},
        {"://127.0.0.1:1/x", kNotWebSocket},
        {"ws://", kNoHost},
        {"ws:///x", kNoHost},
        {"ws://:1/x", kNoHost},
        {"ws://127.0.0.1:99999/x", kBadPort},
        {"ws://127.0.0.1:0/x", kBadPort},
        {"ws://127.0.0.1:8o/x", kBadPort},
        {"ws://[::1]x/x", kBadPort},
        {"ws://[::1/x", kOpenBracket},
    };
    for (const RefusedCase& c : cases) {
        const auto read = parse_ws_url(c.url);
        ASSERT_FALSE(read) << c.url;
        EXPECT_EQ(read.error(), c.reason) << c.url;
    }
}

}  // namespace
}  // namespace tessival::net
