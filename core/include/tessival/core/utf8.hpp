// Text made safe to write as a JSON string: valid UTF-8 kept as it is, each
// broken piece replaced by U+FFFD.
//
// A broken piece is the longest start of a sequence that cannot be completed
// (a lone continuation byte, a byte that never starts one, a sequence cut
// short, an overlong or surrogate form): one replacement each, the byte that
// broke it read again as a start. Validation is simdjson's, after an ASCII
// pass that settles nearly every text; the repair walks the text once and is
// met only by text that failed.
#pragma once

#include <string>
#include <string_view>

namespace tessival::core {

[[nodiscard]] bool is_utf8(std::string_view text) noexcept;

// The text with each broken piece replaced by U+FFFD.
[[nodiscard]] std::string repaired_utf8(std::string_view text);

// The text itself when valid, else repaired.
[[nodiscard]] inline std::string valid_utf8_text(std::string_view text) {
    return is_utf8(text) ? std::string(text) : repaired_utf8(text);
}

}  // namespace tessival::core
