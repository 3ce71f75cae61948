/*
 * Turns a stream of WebSocket bytes into steps for the connection's read loop, and encodes the
 * frames the client sends. The parser owns no input: the caller passes the unparsed bytes, gets
 * one step back, and drops the step's consumed bytes itself before asking again. Single-frame
 * messages are views into the caller's buffer, while fragmented ones are collected in the parser,
 * so the parser's state changes only with data fragments. When bytes are short, the step says how
 * large the frame must grow, and the same frame is parsed again from its start.
 */
#include "tessival/net/ws_frames.hpp"

#include <openssl/rand.h>
#include <simdjson.h>

#include <boost/beast/websocket/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstring>
#include <random>

namespace tessival::net {

namespace websocket = boost::beast::websocket;

namespace {

// Consumed is not set here, so the caller must not expect to step past the offending frame; the
// connection sends the close status and stops reading.
WsStep failed(websocket::error error, std::uint16_t close_status) {
    WsStep step;
    step.event = WsEvent::Failed;
    step.error = error;
    step.close_status = close_status;
    return step;
}

// The size counts from the start of the frame and is not the number of missing bytes. With a
// two-byte length announcing 300, the first answer is 4 (the header) and the next is 304 (header
// and payload).
WsStep need(std::size_t bytes) {
    WsStep step;
    step.needed = bytes;
    return step;
}

WsStep frame(WsEvent event, std::size_t consumed, std::string_view payload = {}, bool text = false) {
    WsStep step;
    step.event = event;
    step.consumed = consumed;
    step.payload = payload;
    step.text = text;
    return step;
}

WsStep protocol_error(websocket::error error) { return failed(error, websocket::close_code::protocol_error); }

bool valid_utf8(std::string_view text) { return simdjson::validate_utf8(text.data(), text.size()); }

// Status codes a close frame may carry: the registered ones that may be sent,
// and everything from 3000 on (libraries, applications, private use).
bool valid_close_status(std::uint16_t status) {
    if (status >= 1000 && status <= 1003) return true;
    if (status >= 1007 && status <= 1013) return true;
    return status >= 3000;
}

// Holds at most eight bytes; with more, the first ones would be shifted out. The bytes 0x01 0x2C
// give 1 * 256 + 44 = 300.
std::uint64_t read_big_endian(const unsigned char* bytes, std::size_t count) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i) value = (value << 8) | bytes[i];
    return value;
}

bool is_control(std::uint8_t opcode) { return (opcode & 0x08) != 0; }

bool known_opcode(std::uint8_t opcode) {
    switch (static_cast<WsOpcode>(opcode)) {
        case WsOpcode::Continuation:
        case WsOpcode::Text:
        case WsOpcode::Binary:
        case WsOpcode::Close:
        case WsOpcode::Ping:
        case WsOpcode::Pong:
            return true;
    }
    return false;
}

}  // namespace

WsFrameParser::WsFrameParser(std::size_t max_message_bytes) : max_message_bytes_(max_message_bytes) {}

// Looks ahead without changing any state. When this is true, next() on the same bytes returns
// either Message or Failed, because no fragment is open and the whole frame is present. Reserved
// bits, length form, size limit and UTF-8 are left for next() to judge.
bool WsFrameParser::message_ready(std::span<const char> bytes) const noexcept {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (in_message_ || bytes.size() < 2) return false;
    // FIN with a text or binary opcode, unmasked.
    const std::uint8_t opcode = data[0] & 0x0F;
    const bool final_data = (data[0] & 0x80) != 0 && (opcode == static_cast<std::uint8_t>(WsOpcode::Text) ||
                                                      opcode == static_cast<std::uint8_t>(WsOpcode::Binary));
    if (!final_data || (data[1] & 0x80) != 0) return false;
    // The whole payload present.
    const std::uint8_t short_length = data[1] & 0x7F;
    // 126 and 127 are markers rather than lengths: the real length follows in 2 or 8 bytes.
    const std::size_t length_bytes = short_length == 126 ? 2 : (short_length == 127 ? 8 : 0);
    if (bytes.size() < 2 + length_bytes) return false;
    const std::uint64_t length = length_bytes == 0 ? short_length : read_big_endian(data + 2, length_bytes);
    // The subtraction cannot wrap, since the line above it made sure the header is there.
    // Comparing this way round also avoids adding to a length that may be close to the 64-bit
    // maximum.
    return length <= bytes.size() - 2 - length_bytes;
}

// A payload from this call stays valid only while its storage does: a single-frame payload until
// the caller moves or refills its buffer, a gathered message until the next call here, which may
// free or overwrite it.
WsStep WsFrameParser::next(std::span<const char> bytes) {
    // The message gathered for the last call is done with: a buffer that
    // grew large for it goes.
    if (!in_message_ && gathered_bytes_.capacity() > kKeptMessageBytes) std::vector<char>().swap(gathered_bytes_);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());

    // The fixed two bytes, then the extended length and the masking key if any.
    if (bytes.size() < 2) return need(2);
    const bool fin = (data[0] & 0x80) != 0;
    const std::uint8_t reserved = data[0] & 0x70;
    const std::uint8_t opcode = data[0] & 0x0F;
    const bool masked = (data[1] & 0x80) != 0;
    const std::uint8_t short_length = data[1] & 0x7F;
    const std::size_t length_bytes = short_length == 126 ? 2 : (short_length == 127 ? 8 : 0);
    // The key's four bytes count although masked frames are refused below, so such a frame is
    // reported only once its full header has arrived.
    const std::size_t header_size = 2 + length_bytes + (masked ? 4 : 0);
    if (bytes.size() < header_size) return need(header_size);

    // The header's rules, in the order a Beast stream checks them.
    if (reserved != 0) return protocol_error(websocket::error::bad_reserved_bits);
    if (!known_opcode(opcode)) return protocol_error(websocket::error::bad_opcode);
    if (is_control(opcode)) {
        if (!fin) return protocol_error(websocket::error::bad_control_fragment);
        // Checks the seven-bit field itself, so the markers 126 and 127 fail here and a control
        // frame never has an extended length.
        if (short_length > 125) return protocol_error(websocket::error::bad_control_size);
    } else if (opcode == static_cast<std::uint8_t>(WsOpcode::Continuation)) {
        if (!in_message_) return protocol_error(websocket::error::bad_continuation);
    } else if (in_message_) {
        return protocol_error(websocket::error::bad_data_frame);
    }
    if (masked) return protocol_error(websocket::error::bad_masked_frame);
    std::uint64_t length = short_length;
    if (short_length == 126) {
        length = read_big_endian(data + 2, 2);
        // A length that would fit a shorter form is refused, here and for the eight-byte form,
        // which must also have its top bit clear.
        if (length < 126) return protocol_error(websocket::error::bad_size);
    } else if (short_length == 127) {
        length = read_big_endian(data + 2, 8);
        if (length <= 0xFFFF || (length >> 63) != 0) return protocol_error(websocket::error::bad_size);
    }

    // A data frame may not take its message past the limit.
    const std::size_t so_far = in_message_ ? gathered_ : 0;
    // Checked before waiting for the payload, so an oversized frame is refused on its header alone
    // and the read buffer never grows for it. With a limit of 100 and 60 bytes gathered, a frame
    // of 41 fails because only 40 remain. The min keeps the unsigned subtraction from wrapping.
    // Control frames are exempt, as they add nothing to the message.
    if (!is_control(opcode) && length > max_message_bytes_ - std::min(so_far, max_message_bytes_)) {
        return failed(websocket::error::message_too_big, websocket::close_code::too_big);
    }

    // Wait for the whole payload.
    const std::size_t frame_size = header_size + static_cast<std::size_t>(length);
    if (bytes.size() < frame_size) return need(frame_size);
    const std::string_view payload(bytes.data() + header_size, static_cast<std::size_t>(length));

    // Control frames.
    switch (static_cast<WsOpcode>(opcode)) {
        case WsOpcode::Ping:
            return frame(WsEvent::Ping, frame_size, payload);
        case WsOpcode::Pong:
            return frame(WsEvent::Pong, frame_size, payload);
        case WsOpcode::Close: {
            // The payload is either empty or starts with a two-byte status, so a single byte
            // cannot be valid.
            if (payload.size() == 1) return protocol_error(websocket::error::bad_close_size);
            if (payload.size() >= 2) {
                const auto status = static_cast<std::uint16_t>(read_big_endian(data + header_size, 2));
                if (!valid_close_status(status)) return protocol_error(websocket::error::bad_close_code);
                if (!valid_utf8(payload.substr(2))) return protocol_error(websocket::error::bad_close_payload);
            }
            return frame(WsEvent::Close, frame_size, payload);
        }
        default:
            break;
    }

    // A message in one frame: handed out in place.
    if (fin && !in_message_) {
        const bool text = opcode == static_cast<std::uint8_t>(WsOpcode::Text);
        if (text && !valid_utf8(payload))
            return failed(websocket::error::bad_frame_payload, websocket::close_code::bad_payload);
        return frame(WsEvent::Message, frame_size, payload, text);
    }

    // A fragment: gathered, with the padding kept after the message so far.
    if (!in_message_) {
        in_message_ = true;
        message_is_text_ = opcode == static_cast<std::uint8_t>(WsOpcode::Text);
        gathered_ = 0;
    }
    // Each fragment overwrites the padding left by the one before. Fragments of 10 and 5 bytes
    // make the size 10 and then 15, plus padding, with the second copied to offset 10.
    gathered_bytes_.resize(gathered_ + payload.size() + kWsMessagePadding);
    std::memcpy(gathered_bytes_.data() + gathered_, payload.data(), payload.size());
    gathered_ += payload.size();
    if (!fin) return frame(WsEvent::Fragment, frame_size);

    // The final fragment completes the message.
    in_message_ = false;
    const std::string_view message(gathered_bytes_.data(), gathered_);
    // Validated only when complete, because a multi-byte character may be split between two
    // fragments.
    if (message_is_text_ && !valid_utf8(message)) {
        return failed(websocket::error::bad_frame_payload, websocket::close_code::bad_payload);
    }
    return frame(WsEvent::Message, frame_size, message, message_is_text_);
}

std::string encode_client_frame(WsOpcode opcode, std::string_view payload, std::uint32_t mask_key) {
    std::string frame;
    // 14 is the largest header: two fixed bytes, eight of length and four of key.
    frame.reserve(payload.size() + 14);
    frame.push_back(static_cast<char>(0x80 | static_cast<std::uint8_t>(opcode)));

    // The length in the shortest form, the mask bit set.
    const std::uint64_t length = payload.size();
    if (length <= 125) {
        frame.push_back(static_cast<char>(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.push_back(static_cast<char>(0x80 | 126));
        // Most significant byte first: 300 becomes 0x01, 0x2C.
        for (int shift = 8; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((length >> shift) & 0xFF));
    }

    // The key, then the payload masked byte by byte with it.
    const char key[4] = {static_cast<char>(mask_key >> 24), static_cast<char>((mask_key >> 16) & 0xFF),
                         static_cast<char>((mask_key >> 8) & 0xFF), static_cast<char>(mask_key & 0xFF)};
    frame.append(key, 4);
    // The key repeats every four bytes, so payload byte 5 is combined with key byte 1. The key's
    // bytes must be used in the order they were sent, or the peer unmasks to something else.
    for (std::size_t i = 0; i < payload.size(); ++i) frame.push_back(static_cast<char>(payload[i] ^ key[i % 4]));
    return frame;
}

std::uint32_t random_mask_key() {
    unsigned char bytes[4];
    // RAND_bytes reports success as exactly 1; any other result leaves the bytes unusable.
    if (RAND_bytes(bytes, sizeof bytes) == 1) {
        return static_cast<std::uint32_t>(read_big_endian(bytes, sizeof bytes));
    }
    // OpenSSL's generator failed: the kernel's random device instead.
    std::random_device device;
    return static_cast<std::uint32_t>(device());
}

}  // namespace tessival::net
