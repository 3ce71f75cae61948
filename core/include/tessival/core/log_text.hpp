// A text from outside the program as it appears inside a log line: always on
// that one line, and bounded.
//
// Control characters are escaped ("\n", "\r" and "\t" as such, every other
// byte below 0x20 and DEL as "\xNN"); bytes from 0x80 up (UTF-8) are kept as
// they are, and so is the backslash. A text longer than kLogTextLimit
// characters (code points) keeps its first kLogTextLimit characters followed
// by its full length: "…(204,812 characters)". Escaping costs one pass over
// the kept part of the text; a cut text is counted to its end once.
//
// The logger applies this to every string argument of a record (logging.hpp)
// and escapes every line's message as a whole; nothing else needs to call it.
#pragma once

#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

#include <spdlog/fmt/fmt.h>

namespace tessival::core {

// Characters of one text kept in a log line.
inline constexpr std::size_t kLogTextLimit = 512;

// No cut: only the escaping.
inline constexpr std::size_t kLogTextUncut = std::numeric_limits<std::size_t>::max();

// Appends `text` escaped, and cut after `limit` characters.
void append_log_text(std::string& out, std::string_view text, std::size_t limit = kLogTextLimit);

[[nodiscard]] std::string log_text(std::string_view text, std::size_t limit = kLogTextLimit);

// A string argument of a log record, formatted as log_text() gives it.
struct LogText {
    std::string_view text;
};

}  // namespace tessival::core

template <>
struct fmt::formatter<tessival::core::LogText> : fmt::formatter<fmt::string_view> {
    template <class FormatContext>
    auto format(const tessival::core::LogText& value, FormatContext& context) const {
        const std::string shown = tessival::core::log_text(value.text);
        return fmt::formatter<fmt::string_view>::format(fmt::string_view(shown.data(), shown.size()), context);
    }
};
