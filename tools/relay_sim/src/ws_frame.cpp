/*
 * Writes and reads WebSocket frame headers and keeps a run of prebuilt server frames in one
 * buffer. append_server_frame puts an unmasked header before a payload, and FrameCycle uses it to
 * store frames back to back so that neighbouring ones can be handed out as a single view.
 * parse_frame_header goes the other way and also accepts the masked frames that clients send.
 */
#include "tessival/relay_sim/ws_frame.hpp"

namespace tessival::relay_sim {

namespace {

constexpr std::uint8_t kFinalBit = 0x80;
constexpr std::uint8_t kMaskBit = 0x80;
constexpr std::size_t kLargestShortLength = 125;
constexpr std::uint8_t kSixteenBitLength = 126;
constexpr std::uint8_t kSixtyFourBitLength = 127;

void push_byte(std::string& out, std::uint64_t value) {
    out.push_back(static_cast<char>(static_cast<std::uint8_t>(value & 0xFFu)));
}

// A final frame's header, unmasked.
void append_header(std::string& out, Opcode opcode, std::size_t size) {
    push_byte(out, kFinalBit | static_cast<std::uint8_t>(opcode));
    if (size <= kLargestShortLength) {
        push_byte(out, size);
    } else if (size <= 0xFFFF) {
        push_byte(out, kSixteenBitLength);
        push_byte(out, size >> 8);
        push_byte(out, size);
    } else {
        push_byte(out, kSixtyFourBitLength);
        // The size is widened first because shifting a 32-bit size_t by 56 would be undefined.
        for (int shift = 56; shift >= 0; shift -= 8) push_byte(out, static_cast<std::uint64_t>(size) >> shift);
    }
}

// Goes through an unsigned byte so that values from 0x80 up do not sign-extend when widened or
// shifted.
std::uint8_t byte_at(std::string_view bytes, std::size_t index) noexcept {
    return static_cast<std::uint8_t>(bytes[index]);
}

}  // namespace

void append_server_frame(std::string& out, Opcode opcode, std::string_view payload) {
    append_header(out, opcode, payload.size());
    out.append(payload);
}

// Returns nothing while the header is incomplete, so a caller can retry with more bytes. A result
// says nothing about whether the payload has arrived.
std::optional<FrameHeader> parse_frame_header(std::string_view bytes) noexcept {
    if (bytes.size() < 2) return std::nullopt;
    FrameHeader header;
    header.final = (byte_at(bytes, 0) & kFinalBit) != 0;
    header.opcode = static_cast<Opcode>(byte_at(bytes, 0) & 0x0Fu);
    header.masked = (byte_at(bytes, 1) & kMaskBit) != 0;
    const std::uint8_t short_length = byte_at(bytes, 1) & 0x7Fu;

    // The length: in the second byte, or in the next 2 or 8 bytes.
    std::size_t offset = 2;
    if (short_length == kSixteenBitLength) {
        if (bytes.size() < 4) return std::nullopt;
        header.payload_size = (std::uint64_t{byte_at(bytes, 2)} << 8) | byte_at(bytes, 3);
        offset = 4;
    } else if (short_length == kSixtyFourBitLength) {
        if (bytes.size() < 10) return std::nullopt;
        // Shifts each byte in from the right, which relies on payload_size starting at zero.
        for (std::size_t i = 2; i < 10; ++i) header.payload_size = (header.payload_size << 8) | byte_at(bytes, i);
        offset = 10;
    } else {
        header.payload_size = short_length;
    }

    // The mask key, when the sender is a client.
    if (header.masked) {
        if (bytes.size() < offset + 4) return std::nullopt;
        for (std::size_t i = 0; i < 4; ++i) header.mask[i] = byte_at(bytes, offset + i);
        offset += 4;
    }
    header.header_size = offset;
    return header;
}

void FrameCycle::append(Opcode opcode, std::string_view payload) {
    append_server_frame(bytes_, opcode, payload);
    // Each entry is the offset just past its frame. Payloads of 5 and 200 bytes take headers of 2
    // and 4, so the ends are 7 and 211.
    ends_.push_back(bytes_.size());
}

// Needs first + count to be at most the number of frames appended. With the ends 7 and 211,
// frames(1, 1) covers bytes 7 to 211. The view points into bytes_, so a later append may
// invalidate it.
std::string_view FrameCycle::frames(std::size_t first, std::size_t count) const noexcept {
    if (count == 0) return {};
    const std::size_t begin = first == 0 ? 0 : ends_[first - 1];
    const std::size_t end = ends_[first + count - 1];
    return std::string_view(bytes_).substr(begin, end - begin);
}

}  // namespace tessival::relay_sim
