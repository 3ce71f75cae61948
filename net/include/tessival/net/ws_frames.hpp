// WebSocket framing for the client side, without any I/O: reading the frames
// a server sends and encoding the masked frames a client sends.
//
// The parser takes one frame at a time from the front of a byte range and
// says what it was; the caller owns the bytes and drops them once the frame
// is handled. A message in a single frame is handed out as a view into the
// caller's bytes (no copy); the fragments of a longer message are gathered in
// the parser's own buffer. Refusals carry Beast's WebSocket error codes, so
// their texts read the same as a Beast stream's, and the status a connection
// refused for that reason is closed with. Server frames must be unmasked,
// carry no extension bits, keep control frames whole and short, and text
// messages must be valid UTF-8. A message larger than the limit is refused
// as soon as a frame header announces it, before its payload is waited for.
#pragma once

#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::net {

// Bytes after a gathered message that stay readable, so that a JSON parser
// needing padding past the end can read the message in place. A reader
// handing out single-frame messages from its own buffer keeps as much.
inline constexpr std::size_t kWsMessagePadding = 64;

// A buffer grown past this for one large message is given back once that
// message is done with; ordinary traffic never reaches it.
inline constexpr std::size_t kKeptMessageBytes = 128 * 1024;

enum class WsOpcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

enum class WsEvent {
    NeedMore,  // the next frame is not complete yet: `needed` bytes in all
    Message,   // a whole text or binary message
    Fragment,  // a fragment gathered; nothing to hand out yet
    Ping,
    Pong,
    Close,   // payload: the status code and reason, as received
    Failed,  // a protocol violation: the connection cannot go on
};

struct WsStep {
    WsEvent event = WsEvent::NeedMore;
    std::size_t consumed = 0;         // bytes at the front this frame took
    std::size_t needed = 0;           // NeedMore: bytes the frame takes in all
    bool text = false;                // Message: a text message
    std::string_view payload;         // Message, Ping, Pong, Close: valid until the bytes move or the next call
    boost::system::error_code error;  // Failed
    std::uint16_t close_status = 0;   // Failed: the status to close the connection with
};

class WsFrameParser {
public:
    explicit WsFrameParser(std::size_t max_message_bytes);

    // The first frame in `bytes`, which start on a frame boundary.
    WsStep next(std::span<const char> bytes);

    // Whether `bytes`, which start on a frame boundary, begin with a whole
    // message in one frame, so that next() would answer Message (or Failed)
    // at once, without waiting for more bytes. Reads the header only.
    [[nodiscard]] bool message_ready(std::span<const char> bytes) const noexcept;

    // Bytes held for gathering fragmented messages between calls.
    [[nodiscard]] std::size_t retained_bytes() const noexcept { return gathered_bytes_.capacity(); }

private:
    std::size_t max_message_bytes_;
    bool in_message_ = false;  // fragments gathered, the final one still to come
    bool message_is_text_ = false;
    std::size_t gathered_ = 0;  // message bytes in `gathered_bytes_`
    std::vector<char> gathered_bytes_;
};

// One client frame with FIN set: the header, `mask_key` and the payload masked by it.
std::string encode_client_frame(WsOpcode opcode, std::string_view payload, std::uint32_t mask_key);

// A fresh masking key from the system's cryptographic random source.
std::uint32_t random_mask_key();

}  // namespace tessival::net
