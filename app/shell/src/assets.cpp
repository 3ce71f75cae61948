/*
 * Finds embedded files by exact path and derives their media type from the extension.
 */
#include "tessival/shell/assets.hpp"

#include <array>
#include <utility>

namespace tessival::shell {

const EmbeddedFile* find_embedded_file(std::string_view path) {
    for (const EmbeddedFile& file : embedded_files()) {
        if (file.path == path) return &file;
    }
    return nullptr;
}

// Case matters: "/a.js" gives text/javascript, "/a.JS" the fallback, which WebKit will not run as
// a script under the nosniff header.
std::string_view content_type_for(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> types{{
        {".html", "text/html"},
        {".css", "text/css"},
        {".js", "text/javascript"},
    }};
    for (const auto& [extension, type] : types) {
        if (path.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace tessival::shell
