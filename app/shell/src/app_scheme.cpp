/*
 * Answers WebKit's requests for the app's own scheme from the bytes embedded in the program. Once
 * the scheme is registered on a web context, WebKit calls the handler for each load; it gets
 * status, type and bytes from respond_to, wraps them in a stream and finishes the request before
 * it returns. A 404 takes the same path as a 200, so it carries the same security headers.
 */
#include "tessival/shell/app_scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "tessival/shell/app_origin.hpp"
#include "tessival/shell/asset_response.hpp"
#include "tessival/shell/gobject_ptr.hpp"

namespace tessival::shell {

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
    const AssetResponse answer =
        respond_to(webkit_uri_scheme_request_get_uri(request), webkit_uri_scheme_request_get_path(request));

    // The body is read straight from the embedded bytes, which live forever.
    GObjectPtr<GInputStream> body(
        g_memory_input_stream_new_from_data(answer.body.data(), static_cast<gssize>(answer.body.size()), nullptr));
    // The C calls below need null-terminated text, which a string_view does not promise.
    const std::string content_type(answer.content_type);
    // The response takes its own reference to the stream, so `body` can drop its one on return.
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(body.get(), static_cast<gint64>(answer.body.size())));
    webkit_uri_scheme_response_set_status(response.get(), answer.status, std::string(answer.reason).c_str());
    webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());

    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
    soup_message_headers_set_content_type(headers, content_type.c_str(), nullptr);
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers

    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_app_scheme(WebKitWebContext* context) {
    const std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve, nullptr, nullptr);
}

}  // namespace tessival::shell
