// The client's half of the WebSocket opening handshake: the upgrade request
// and the check of the server's answer.
//
// The request carries exactly the fields a Beast client stream sends (Host,
// Upgrade, Connection, a fresh Sec-WebSocket-Key, Sec-WebSocket-Version 13;
// no extensions offered), and the answer is checked in the same order with
// the same error codes, so a refused upgrade reads as a Beast client's would.
#pragma once

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

namespace tessival::net {

using UpgradeRequest = boost::beast::http::request<boost::beast::http::empty_body>;
using UpgradeResponse = boost::beast::http::response<boost::beast::http::string_body>;

// 16 random bytes from the system's cryptographic source, in base64.
std::string make_websocket_key();

// base64(SHA-1(key + the protocol's GUID)): the answer a server must give to `key`.
std::string websocket_accept_for(std::string_view key);

UpgradeRequest make_upgrade_request(std::string_view host_header, std::string_view target, std::string_view key);

// Empty when the response accepts the upgrade asked for with `key`;
// websocket::error::upgrade_declined when its status is not 101.
boost::system::error_code check_upgrade_response(const UpgradeResponse& response, std::string_view key);

}  // namespace tessival::net
