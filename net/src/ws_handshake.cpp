/*
 * Covers the client's half of the WebSocket opening handshake, without any network I/O. A fresh
 * random key goes into the upgrade request, and the server's response is later checked against an
 * accept value computed from that key. No state is kept here, so the caller must hold on to the
 * key and pass the same one to both steps.
 */
#include "tessival/net/ws_handshake.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <boost/beast/http/field.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/error.hpp>
#include <random>

namespace tessival::net {

namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;

namespace {

std::string base64(const unsigned char* bytes, std::size_t count) {
    // Four characters for each started group of three bytes: 16 bytes give 24, 20 give 28.
    // EVP_EncodeBlock also writes a NUL after the text, which lands on the string's own
    // terminator.
    std::string text(4 * ((count + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes, static_cast<int>(count));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

}  // namespace

std::string make_websocket_key() {
    unsigned char nonce[16];
    if (RAND_bytes(nonce, sizeof nonce) != 1) {
        // OpenSSL's generator failed: the kernel's random device instead.
        std::random_device device;
        for (unsigned char& byte : nonce) byte = static_cast<unsigned char>(device());
    }
    return base64(nonce, sizeof nonce);
}

std::string websocket_accept_for(std::string_view key) {
    // The key is hashed as its base64 text, not decoded first; the suffix is the fixed GUID of the
    // WebSocket protocol.
    const std::string input = std::string(key) + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    return base64(digest, sizeof digest);
}

UpgradeRequest make_upgrade_request(std::string_view host_header, std::string_view target, std::string_view key) {
    UpgradeRequest request;
    request.target(target);
    request.version(11);
    request.method(http::verb::get);
    request.set(http::field::host, host_header);
    request.set(http::field::upgrade, "websocket");
    request.set(http::field::connection, "upgrade");
    request.set(http::field::sec_websocket_key, key);
    request.set(http::field::sec_websocket_version, "13");
    return request;
}

boost::system::error_code check_upgrade_response(const UpgradeResponse& response, std::string_view key) {
    // The status comes first, so a 401 is reported as declined whatever its headers hold.
    if (response.result() != http::status::switching_protocols) return websocket::error::upgrade_declined;
    if (response.version() != 11) return websocket::error::bad_http_version;

    // Connection must list "upgrade" and Upgrade must list "websocket".
    const auto connection = response.find(http::field::connection);
    if (connection == response.end()) return websocket::error::no_connection;
    // Token matching ignores case and accepts lists, so "keep-alive, Upgrade" passes.
    if (!http::token_list{connection->value()}.exists("upgrade")) return websocket::error::no_connection_upgrade;
    const auto upgrade = response.find(http::field::upgrade);
    if (upgrade == response.end()) return websocket::error::no_upgrade;
    if (!http::token_list{upgrade->value()}.exists("websocket")) return websocket::error::no_upgrade_websocket;

    // The server proves it read our key.
    const auto accept = response.find(http::field::sec_websocket_accept);
    if (accept == response.end()) return websocket::error::no_sec_accept;
    // Compared exactly, since case matters in base64.
    if (accept->value() != websocket_accept_for(key)) return websocket::error::bad_sec_accept;
    return {};
}

}  // namespace tessival::net
