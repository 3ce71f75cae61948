// The limits the page and the back end share are written once, in
// core/shared_limits.json: neither side may define one of their names by
// hand again, and the generated header holds each with its value.
#include "tessival/core/shared_limits.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace tessival::core {
namespace {

const std::filesystem::path kSourceDir = TESSIVAL_SOURCE_DIR;

std::string text_of(const std::filesystem::path& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

nlohmann::json limits() { return nlohmann::json::parse(text_of(kSourceDir / "core" / "shared_limits.json"))["limits"]; }

// Every file below `folder` (of the source tree) whose name ends in one of `endings`.
std::vector<std::filesystem::path> files_below(const std::string& folder, const std::vector<std::string>& endings) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(kSourceDir / folder)) {
        // Directories are entries too, hence the first check. Anything with node_modules in its
        // path is left out, so installed packages may use these names freely.
        if (!entry.is_regular_file() || entry.path().string().find("node_modules") != std::string::npos) continue;
        for (const auto& ending : endings) {
            // There is no break after a match, so no ending may be the tail of another, or a file
            // would be listed twice. `.h` is not the tail of `.hpp`.
            if (entry.path().string().ends_with(ending)) found.push_back(entry.path());
        }
    }
    return found;
}

TEST(SharedLimits, NeitherSideDefinesOneByHand) {
    std::vector<std::filesystem::path> cpp;
    // A folder that does not exist makes the directory iterator throw, so a renamed one fails the
    // test until this list follows.
    for (const char* folder : {"async", "core", "protocol", "net", "app", "tools", "testing", "bench", "fuzz"}) {
        const auto found = files_below(folder, {".hpp", ".cpp", ".h"});
        cpp.insert(cpp.end(), found.begin(), found.end());
    }
    const auto js = files_below("ui/src", {".js"});
    // With nothing found, the loops below would pass without checking anything.
    ASSERT_FALSE(cpp.empty());
    ASSERT_FALSE(js.empty());
    for (const auto& limit : limits()) {
        // Both names go into the patterns unescaped, so they must stay plain identifiers. The C++
        // pattern may cross line breaks between `constexpr` and the name but not an `=`, so a use
        // inside another constant's value is not taken for a definition.
        const std::string cpp_name = limit["cpp"];
        const std::string js_name = limit["js"];
        // A definition: `constexpr <type> kName =` or `{`; `const NAME =` (let, var) in the page.
        const std::regex cpp_definition("constexpr[^;=(]*\\b" + cpp_name + "\\s*[={]");
        const std::regex js_definition("\\b(const|let|var)\\s+" + js_name + "\\s*=");
        for (const auto& file : cpp) {
            EXPECT_FALSE(std::regex_search(text_of(file), cpp_definition))
                << file << " defines " << cpp_name << ", which core/shared_limits.json holds";
        }
        for (const auto& file : js) {
            EXPECT_FALSE(std::regex_search(text_of(file), js_definition))
                << file << " defines " << js_name << ", which core/shared_limits.json holds";
        }
    }
}

TEST(SharedLimits, TheHeaderHoldsEachWithItsValue) {
    const nlohmann::json all = limits();
    // This has to stop the test: the entries below are read by index from a const array, where an
    // index past the end is not checked. A ninth limit fails here until its name and comparison
    // are added.
    ASSERT_EQ(all.size(), 8u);
    const std::vector<std::string> names{"kPaintBudget",      "kPrintsListed",   "kMinPrintsForMedian",
                                         "kLargePrintFactor", "kRecentAlerts",   "kDefaultHeatmapWidth",
                                         "kMinHeatmapWidth",  "kMaxHeatmapWidth"};
    // The values below are picked by position, so a reordered file shows up here by name.
    for (std::size_t i = 0; i < names.size(); ++i) EXPECT_EQ(all[i]["cpp"], names[i]);
    // The JSON number counts milliseconds; chrono converts before comparing, whatever unit the
    // constant is kept in.
    EXPECT_EQ(kPaintBudget, std::chrono::milliseconds(all[0]["value"].get<int>()));
    EXPECT_EQ(kPrintsListed, all[1]["value"].get<std::size_t>());
    EXPECT_EQ(kMinPrintsForMedian, all[2]["value"].get<std::size_t>());
    EXPECT_EQ(kLargePrintFactor, all[3]["value"].get<double>());
    EXPECT_EQ(kRecentAlerts, all[4]["value"].get<std::size_t>());
    EXPECT_EQ(kDefaultHeatmapWidth, all[5]["value"].get<std::uint32_t>());
    EXPECT_EQ(kMinHeatmapWidth, all[6]["value"].get<std::uint32_t>());
    EXPECT_EQ(kMaxHeatmapWidth, all[7]["value"].get<std::uint32_t>());
}

}  // namespace
}  // namespace tessival::core
