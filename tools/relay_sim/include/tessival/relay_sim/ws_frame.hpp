// WebSocket frame bytes (RFC 6455) on the server's side, for what bypasses
// Beast's per-message writer and reader: a flood's pre-built frames, and
// tests that read a client's masked frames straight from the socket. The
// client's side (reading server frames, masking its own) is core's
// ws_frames.hpp.
//
// Only whole, final frames are encoded, unmasked, as a server sends them. No
// extension is ever negotiated by the simulator, so the reserved bits stay
// clear. Encoding appends to a caller's buffer; parsing a header reads at
// most 14 bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::relay_sim {

enum class Opcode : std::uint8_t {
    Continuation = 0x0,
    Text = 0x1,
    Binary = 0x2,
    Close = 0x8,
    Ping = 0x9,
    Pong = 0xA,
};

// The two kinds of data frame.
enum class FrameType : bool { Text = false, Binary = true };

// The key a client masks its frame with.
using MaskKey = std::array<std::uint8_t, 4>;

// Appends one final, unmasked frame, as a server sends it.
void append_server_frame(std::string& out, Opcode opcode, std::string_view payload);

struct FrameHeader {
    bool final = true;
    Opcode opcode = Opcode::Text;
    bool masked = false;
    MaskKey mask{};
    std::uint64_t payload_size = 0;
    std::size_t header_size = 0;  // bytes before the payload
};

// The header at the start of `bytes`, with the mask key of a client's frame,
// or nothing while more bytes are needed.
[[nodiscard]] std::optional<FrameHeader> parse_frame_header(std::string_view bytes) noexcept;

// Server frames encoded back to back, for a writer that sends them again and
// again without touching them: a flood writes whole runs of this buffer.
class FrameCycle {
public:
    void append(Opcode opcode, std::string_view payload);

    [[nodiscard]] std::size_t frame_count() const noexcept { return ends_.size(); }
    [[nodiscard]] std::string_view bytes() const noexcept { return bytes_; }

    // The bytes of frames [first, first + count), which must lie in the cycle.
    [[nodiscard]] std::string_view frames(std::size_t first, std::size_t count) const noexcept;

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;  // offset just past each frame
};

}  // namespace tessival::relay_sim
