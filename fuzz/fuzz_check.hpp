// Invariant checks shared by the fuzz targets.
//
// A broken invariant prints what broke and aborts; libFuzzer reports the
// abort as a crash and keeps the input that caused it. Checks are plain
// functions, so they stay on whatever the build type (no NDEBUG surprises).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace tessival::fuzz {

inline void require(bool holds, const char* invariant) {
    if (holds) return;
    std::fprintf(stderr, "fuzz invariant broken: %s\n", invariant);
    std::abort();
}

// Equal to 14 significant digits. Boost.JSON 1.81 (the decoders' parser
// for LULD frames and for relay frames with out-of-range numbers) does not
// round every decimal correctly: about one 17-digit number in ten comes out
// a unit in the last place off, and numbers with large exponents (written
// back as 1.8454775333333333e+162) several units off. Round trips allow for
// that, and nothing more.
inline bool same_number(double a, double b) {
    return a == b || std::fabs(a - b) <= 1e-14 * std::fmax(std::fabs(a), std::fabs(b));
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessival::fuzz
