// The page's files, compiled into the program.
//
// A build step turns ui/index.html, ui/styles.css and main.js, the script
// bundled from ui/'s modules (ui/CMakeLists.txt), into arrays of bytes (see
// cmake/embed_assets.cmake); nothing is read from disk at run time.
// Lookups compare a path against the three entries: no allocation, no
// copy, the bytes live for the whole process.
#pragma once

#include <span>
#include <string_view>

namespace tessival::shell {

struct EmbeddedFile {
    std::string_view path;  // URL path, starting with "/"
    std::span<const unsigned char> bytes;
};

// Every embedded file, in build order. Defined by the generated source.
std::span<const EmbeddedFile> embedded_files();

// The file served at this URL path, or nullptr.
[[nodiscard]] const EmbeddedFile* find_embedded_file(std::string_view path);

// The MIME type a file is served with, chosen by its extension;
// "application/octet-stream" for an extension the page does not use.
[[nodiscard]] std::string_view content_type_for(std::string_view path);

}  // namespace tessival::shell
