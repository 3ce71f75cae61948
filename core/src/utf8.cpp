/*
 * Tests whether text is valid UTF-8 and makes a repaired copy in which bad sequences become
 * U+FFFD. The repair walks the bytes, asking lead_of() what may follow each lead byte.
 */
#include "tessival/core/utf8.hpp"

#include <algorithm>
#include <cstddef>

#include <simdjson.h>

namespace tessival::core {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// What a lead byte promises: how many continuation bytes follow, and the
// range the first of them must fall in (the rest are 0x80..0xBF).
struct Lead {
    int continuations = 0;
    unsigned char first_low = 0x80;
    unsigned char first_high = 0xBF;
};

Lead lead_of(unsigned char byte) {
    if (byte >= 0xC2 && byte <= 0xDF) return {1, 0x80, 0xBF};
    if (byte == 0xE0) return {2, 0xA0, 0xBF};  // no overlong forms
    if (byte == 0xED) return {2, 0x80, 0x9F};  // no surrogates
    // 0xED falls in this range as well, so its narrower rule has to be tested first.
    if (byte >= 0xE1 && byte <= 0xEF) return {2, 0x80, 0xBF};
    if (byte == 0xF0) return {3, 0x90, 0xBF};  // no overlong forms
    if (byte >= 0xF1 && byte <= 0xF3) return {3, 0x80, 0xBF};
    if (byte == 0xF4) return {3, 0x80, 0x8F};  // nothing past U+10FFFF
    // Marks bytes that cannot start a multi-byte sequence: stray continuations, 0xC0, 0xC1 and
    // 0xF5 upwards. ASCII also lands here, so the caller handles it beforehand.
    return {-1, 0, 0};
}

}  // namespace

bool is_utf8(std::string_view text) noexcept {
    const bool ascii =
        std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    return ascii || simdjson::validate_utf8(text.data(), text.size());
}

std::string repaired_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size() + kReplacement.size());
    std::size_t at = 0;
    while (at < text.size()) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            out += text[at++];
            continue;
        }
        const Lead lead = lead_of(byte);
        if (lead.continuations < 0) {
            out += kReplacement;
            ++at;
            continue;
        }
        std::size_t next = at + 1;
        bool complete = true;
        for (int i = 0; i < lead.continuations; ++i, ++next) {
            // Only the first continuation byte has a range that depends on the lead.
            const unsigned char low = i == 0 ? lead.first_low : 0x80;
            const unsigned char high = i == 0 ? lead.first_high : 0xBF;
            if (next >= text.size() || static_cast<unsigned char>(text[next]) < low ||
                static_cast<unsigned char>(text[next]) > high) {
                complete = false;
                break;
            }
        }
        out += complete ? text.substr(at, next - at) : kReplacement;
        // After a failure, next is at the byte that did not fit, which is then read afresh: E2 82
        // 41 becomes one replacement followed by "A". It is always past the lead byte, so the loop
        // advances.
        at = next;
    }
    return out;
}

}  // namespace tessival::core
