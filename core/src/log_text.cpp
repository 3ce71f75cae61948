/*
 * Makes text fit on one log line by escaping control characters, and cuts it after a number of
 * characters, noting the full count. With a limit of 3, "abcde" becomes "abc…(5 characters)".
 */
#include "tessival/core/log_text.hpp"

namespace tessival::core {
namespace {

constexpr std::string_view kHex = "0123456789abcdef";

// The first byte of a character: anything but a UTF-8 continuation byte.
bool starts_character(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

void append_escaped(std::string& out, char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass unchanged, which keeps UTF-8 characters whole. A backslash also
    // passes, so escaping twice changes nothing more.
    if (byte >= 0x20 && byte != 0x7F) {
        out += c;
        return;
    }
    switch (c) {
        case '\n':
            out += "\\n";
            return;
        case '\r':
            out += "\\r";
            return;
        case '\t':
            out += "\\t";
            return;
        default:
            break;
    }
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
}

// 204812 as "204,812".
std::string grouped(std::size_t count) {
    std::string digits = std::to_string(count);
    // Works from the right, so an inserted comma does not shift the places still to come.
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, ',');
    return digits;
}

}  // namespace

void append_log_text(std::string& out, std::string_view text, std::size_t limit) {
    std::size_t characters = 0;
    std::size_t kept = text.size();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!starts_character(text[i])) continue;
        // The cut falls on the first byte of the next character, never inside one.
        if (characters == limit) {
            kept = i;
            break;
        }
        ++characters;
    }
    for (const char c : text.substr(0, kept)) append_escaped(out, c);
    if (kept == text.size()) return;

    // The count goes on from the limit to cover the whole text.
    for (std::size_t i = kept; i < text.size(); ++i) {
        if (starts_character(text[i])) ++characters;
    }
    out += "\u2026(";
    out += grouped(characters);
    out += " characters)";
}

std::string log_text(std::string_view text, std::size_t limit) {
    std::string out;
    out.reserve(text.size() < limit ? text.size() : limit);
    append_log_text(out, text, limit);
    return out;
}

}  // namespace tessival::core
