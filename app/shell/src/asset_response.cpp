/*
 * Turns a request's URI and path into an answer: the embedded file if the URI is of the app's
 * origin and the path is known, else a 404.
 */
#include "tessival/shell/asset_response.hpp"

#include "tessival/shell/app_origin.hpp"
#include "tessival/shell/assets.hpp"

namespace tessival::shell {

namespace {

constexpr std::string_view kNotFoundBody = "Not Found";

// The body views a string literal, so it outlives the stream that reads it uncopied.
AssetResponse not_found() {
    const auto* bytes = reinterpret_cast<const unsigned char*>(kNotFoundBody.data());
    return AssetResponse{404, "Not Found", "text/plain", {bytes, kNotFoundBody.size()}};
}

}  // namespace

AssetResponse respond_to(std::string_view uri, std::string_view path) {
    if (!is_app_uri(uri)) return not_found();
    const EmbeddedFile* file = find_embedded_file(path);
    if (file == nullptr) return not_found();
    return AssetResponse{200, "OK", content_type_for(file->path), file->bytes};
}

}  // namespace tessival::shell
