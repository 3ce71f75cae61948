// The rows of a table in the README, for the tests that hold a README table
// to the code's own (commands, events).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tessival::app {

// The rows under the header line `header` of `readme`, the separator row
// left out, up to the first line that is not a row.
inline std::vector<std::string> readme_table_rows(const std::filesystem::path& readme, std::string_view header) {
    std::ifstream in(readme);
    std::vector<std::string> rows;
    bool in_table = false;
    for (std::string line; std::getline(in, line);) {
        if (line == header) {
            in_table = true;
            continue;
        }
        if (!in_table || line.starts_with("|---")) continue;
        if (!line.starts_with("|")) break;
        rows.push_back(line);
    }
    return rows;
}

}  // namespace tessival::app
