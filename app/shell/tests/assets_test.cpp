/*
 * Compares the files embedded in the program, byte for byte, with the files they come from, whose
 * locations arrive as build-time macros. Further tests pin the list of embedded paths, the exact
 * matching of find_embedded_file and the fallback content type.
 */
#include "tessival/shell/assets.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tessival::shell {
namespace {

// A file that cannot be opened gives an empty vector, not an error, so the caller has to check for
// emptiness before it compares.
std::vector<unsigned char> read_page_file(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The page's files on disk: index.html and styles.css in ui/, main.js the
// bundle built from ui/'s modules.
struct PageFileCase {
    const char* path;
    const char* file;
    const char* content_type;
};

class EmbeddedPageFile : public testing::TestWithParam<PageFileCase> {};

TEST_P(EmbeddedPageFile, HoldsTheBytesOfTheFileWithItsContentType) {
    const PageFileCase& page = GetParam();
    const EmbeddedFile* embedded = find_embedded_file(page.path);
    ASSERT_NE(embedded, nullptr);
    const std::vector<unsigned char> on_disk = read_page_file(page.file);
    ASSERT_FALSE(on_disk.empty());
    EXPECT_EQ(std::vector<unsigned char>(embedded->bytes.begin(), embedded->bytes.end()), on_disk);
    EXPECT_EQ(content_type_for(embedded->path), page.content_type);
}

INSTANTIATE_TEST_SUITE_P(ThePage, EmbeddedPageFile,
                         testing::Values(PageFileCase{"/index.html", TESSIVAL_UI_DIR "/index.html", "text/html"},
                                         PageFileCase{"/styles.css", TESSIVAL_UI_DIR "/styles.css", "text/css"},
                                         PageFileCase{"/main.js", TESSIVAL_PAGE_SCRIPT, "text/javascript"}));

TEST(EmbeddedFiles, AreExactlyThePagesThreeFiles) {
    std::vector<std::string> paths;
    for (const EmbeddedFile& file : embedded_files()) paths.emplace_back(file.path);
    // The order is compared too, so reordering the embedded files fails here.
    EXPECT_EQ(paths, (std::vector<std::string>{"/index.html", "/styles.css", "/main.js"}));
}

TEST(EmbeddedFiles, OtherPathsFindNothing) {
    // Lookup normalizes nothing: case, a trailing slash, ".." and a query each make a path
    // unknown. "/main.js?x=1" shows that the query must be removed before the lookup.
    for (const char* path : {"", "/", "index.html", "/INDEX.HTML", "/index.html/", "/../ui/index.html",
                             "/icons/32x32.png", "/main.js?x=1"}) {
        EXPECT_EQ(find_embedded_file(path), nullptr) << path;
    }
}

TEST(ContentType, UnknownExtensionIsOpaqueBytes) {
    EXPECT_EQ(content_type_for("/icon.png"), "application/octet-stream");
    // There is no dot in "/html", so the name itself must not be taken for an extension.
    EXPECT_EQ(content_type_for("/html"), "application/octet-stream");
}

}  // namespace
}  // namespace tessival::shell
