// The shortest text that reads back as the same double, exactly as
// std::to_chars(first, last, value) writes it, with a fast path for prices.
//
// A ladder event writes a hundred prices; most have at most four decimals
// and lie between 1 and 100,000, where the general shortest-digits search is
// the dearest part of the event. For such a value the fewest decimals k
// whose integer m = round(|value| * 10^k) gives back the value as m / 10^k
// are the shortest digits, and fixed notation is what std::to_chars picks
// in that range (scientific is longer, or as long and then fixed wins), so
// the text is m with a point k digits from the right. Anything else goes to
// std::to_chars. Costs: at most five multiplications and divisions.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace tessival::core {

// Writes into [first, last), which holds at least 32 characters; returns the
// end of the text.
inline char* write_shortest_double(char* first, char* last, double value) {
    const double magnitude = std::fabs(value);
    if (magnitude >= 1.0 && magnitude < 100'000.0) {
        constexpr double kPowersOfTen[] = {1.0, 10.0, 100.0, 1'000.0, 10'000.0};
        for (int decimals = 0; decimals <= 4; ++decimals) {
            const double scale = kPowersOfTen[decimals];
            // NOLINTNEXTLINE(bugprone-incorrect-roundings): magnitude is not negative
            const auto units = static_cast<std::int64_t>(magnitude * scale + 0.5);
            if (static_cast<double>(units) / scale != magnitude) continue;
            // units >= 10^decimals, so there is a digit before the point.
            char digits[24];
            const char* const digits_end = std::to_chars(digits, digits + sizeof digits, units).ptr;
            const auto count = static_cast<std::size_t>(digits_end - digits);
            const std::size_t whole = count - static_cast<std::size_t>(decimals);
            char* out = first;
            if (std::signbit(value)) *out++ = '-';
            std::memcpy(out, digits, whole);
            out += whole;
            if (decimals > 0) {
                *out++ = '.';
                std::memcpy(out, digits + whole, static_cast<std::size_t>(decimals));
                out += decimals;
            }
            return out;
        }
    }
    return std::to_chars(first, last, value).ptr;
}

}  // namespace tessival::core
