// A moment as the local wall clock writes it, in a strftime format: the
// one way the program turns a moment into a file name's stamp or an alert's
// time. At most 63 characters of text.
#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace tessival::app {

inline std::string local_time_text(std::chrono::system_clock::time_point moment, const char* format) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    const std::size_t length = std::strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}

}  // namespace tessival::app
