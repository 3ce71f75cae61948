// Invariant checks shared by the fuzz targets.
//
// A broken invariant prints what broke and aborts; libFuzzer reports the
// abort as a crash and keeps the input that caused it. Checks are plain
// functions, so they stay on whatever the build type (no NDEBUG surprises).
#pragma once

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

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

}  // namespace tessival::fuzz
