// Fuzzes the parsing of the frames a server sends.
//
// Per input (its first byte seeds the piece sizes, the rest is the byte
// stream): the stream is parsed all at once and again as a reader sees it,
// arriving in pieces of 1 to 64 bytes; both give the same events, payloads
// and errors. Every step stays within the bytes it was given and takes at
// least one; an incomplete frame asks for more than is there; no message is
// over the limit; text messages are valid UTF-8; a failure ends the stream.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.hpp"
#include "tessival/net/ws_frames.hpp"

namespace {

using namespace tessival::net;
using tessival::fuzz::require;

constexpr std::size_t kLimit = 1000;

struct Event {
    WsEvent event;
    bool text;
    std::string payload;
    std::string error;
    std::uint16_t status;

    bool operator==(const Event&) const = default;
};

// Parses whole frames from `bytes` starting at `offset`; false once the stream has failed.
bool parse_available(WsFrameParser& parser, const std::string& bytes, std::size_t& offset, std::vector<Event>& events) {
    for (;;) {
        const std::span<const char> rest(bytes.data() + offset, bytes.size() - offset);
        const WsStep step = parser.next(rest);
        if (step.event == WsEvent::NeedMore) {
            require(step.needed > rest.size(), "an incomplete frame asks for more than is there");
            require(step.consumed == 0, "an incomplete frame takes nothing");
            return true;
        }
        if (step.event == WsEvent::Failed) {
            require(static_cast<bool>(step.error), "a failure carries its error");
            events.push_back({step.event, false, {}, step.error.message(), step.close_status});
            return false;
        }
        require(step.consumed >= 2 && step.consumed <= rest.size(),
                "a frame takes what it was given, at least its header");
        if (step.event == WsEvent::Message) {
            require(step.payload.size() <= kLimit, "no message over the limit");
            require(!step.text || simdjson::validate_utf8(step.payload.data(), step.payload.size()), "text is UTF-8");
        }
        events.push_back({step.event, step.text, std::string(step.payload), {}, 0});
        offset += step.consumed;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::uint32_t seed = data[0];
    const std::string stream(reinterpret_cast<const char*>(data + 1), size - 1);

    // All at once.
    std::vector<Event> whole;
    {
        WsFrameParser parser(kLimit);
        std::size_t offset = 0;
        parse_available(parser, stream, offset, whole);
    }

    // In pieces, as they come off a socket.
    std::vector<Event> pieces;
    {
        WsFrameParser parser(kLimit);
        std::string arrived;
        std::size_t offset = 0;
        std::size_t fed = 0;
        bool going = true;
        while (going && fed < stream.size()) {
            seed = seed * 1103515245u + 12345u;
            const std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 64, stream.size() - fed);
            arrived.append(stream, fed, piece);
            fed += piece;
            going = parse_available(parser, arrived, offset, pieces);
        }
    }
    require(whole == pieces, "the same events whether the bytes come at once or in pieces");
    return 0;
}
