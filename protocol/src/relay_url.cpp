/*
 * Builds the relay URL with the API key in its query, and the form of that URL meant for logs.
 * relay_url_with_key encodes the key through append_percent_encoded, so a '&' inside it cannot end
 * the parameter early. mask_api_key depends on that: it takes a value to run up to the next '&'.
 */
#include <string>

#include "tessival/protocol/relay_protocol.hpp"

namespace tessival::protocol {

std::string relay_url_with_key(std::string_view url, const std::optional<std::string>& api_key) {
    std::string composed(url);
    if (!api_key) return composed;
    composed += composed.find('?') != std::string::npos ? "&api_key=" : "?api_key=";
    append_percent_encoded(composed, *api_key);
    return composed;
}

void append_percent_encoded(std::string& out, std::string_view value) {
    constexpr std::string_view kHex = "0123456789ABCDEF";
    for (const char c : value) {
        // Made unsigned because a negative char would give a wrong index into kHex. For '+', 0x2B,
        // the two halves 2 and 11 give "%2B".
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
}

std::string mask_api_key(std::string_view url) {
    constexpr std::string_view kName = "api_key=";
    const auto query = url.find('?');
    if (query == std::string_view::npos) return std::string(url);

    // Copy up to the query, then each parameter, masking every api_key value.
    std::string masked(url.substr(0, query));
    std::size_t start = query;
    while (start < url.size()) {
        const char separator = url[start];  // '?' or '&'
        std::size_t end = url.find('&', start + 1);
        if (end == std::string_view::npos) end = url.size();
        const std::string_view parameter = url.substr(start + 1, end - start - 1);
        masked += separator;
        if (parameter.starts_with(kName)) {
            masked += kName;
            masked += "***";
        } else {
            masked += parameter;
        }
        // `end` is the next '&' or the URL's length, always past `start`, so the loop advances and
        // that '&' becomes the next separator.
        start = end;
    }
    return masked;
}

}  // namespace tessival::protocol
