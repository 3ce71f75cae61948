// Reading captured log lines in tests: the messages one module logged at one
// level, and how often a message occurs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tessival/core/logging.hpp"

namespace tessival::testing {

// The messages of the lines at `level` from `target`, without timestamp,
// level and target.
inline std::vector<std::string> messages_at(const core::LogCapture& log, std::string_view level,
                                            std::string_view target) {
    const std::string marker = " " + std::string(level) + " " + std::string(target) + ": ";
    std::vector<std::string> messages;
    for (const std::string& line : log.lines()) {
        const auto at = line.find(marker);
        if (at != std::string::npos) messages.push_back(line.substr(at + marker.size()));
    }
    return messages;
}

inline std::size_t count_of(const std::vector<std::string>& messages, std::string_view text) {
    return static_cast<std::size_t>(std::count(messages.begin(), messages.end(), text));
}

}  // namespace tessival::testing
