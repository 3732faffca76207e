/*
 * Answers requests under the application scheme from the asset table. handle_request parses the
 * address and refuses any host other than kAppHost. It then asks serve_asset for the path and
 * hands WebKit the body, status, content type and headers it returns. register_app_scheme also
 * marks the scheme as secure and as CORS-enabled for the web context.
 */
#include "wkg.scheme.hpp"

#include <libsoup/soup.h>

#include <string>

#include "gtk.app.hpp"
#include "shell/serve.hpp"

namespace shell::gtk {

namespace {

void fail(WebKitURISchemeRequest* request, const char* message) {
    // Every failure is reported with the not-found code, whatever its cause.
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

void handle_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& app = *static_cast<GtkApp*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    // With an encoded path, percent escapes reach serve_asset exactly as they were sent.
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED_PATH, nullptr);
    if (!parsed) return fail(request, "malformed address");
    const char* host = g_uri_get_host(parsed);
    // The host and path point into parsed, so both are copied or compared before it is released.
    const std::string path = g_uri_get_path(parsed) ? g_uri_get_path(parsed) : "";
    const bool own_host = host && std::string_view(host) == kAppHost;
    g_uri_unref(parsed);
    if (!own_host) return fail(request, "unknown host");

    auto response = serve_asset(app.context(), path, [](std::string_view missed, std::string_view next) {
        g_debug("asset %.*s not found, trying %.*s", static_cast<int>(missed.size()), missed.data(),
                static_cast<int>(next.size()), next.data());
    });
    if (!response) return fail(request, "not found");

    // The body moves to the heap, and the free function deletes it when the last reference to the
    // bytes goes, so the stream never reads a freed buffer.
    auto* body = new std::string(std::move(response->body));
    GBytes* bytes = g_bytes_new_with_free_func(
        body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response->status), nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response->mime.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : response->headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    // Only the references this function took are dropped here.
    g_object_unref(answer);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace

void register_app_scheme(WebKitWebContext* context, GtkApp& app) {
    // The app is passed with no destroy function, so it must outlive the web context.
    webkit_web_context_register_uri_scheme(context, kAppScheme, handle_request, &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
}

}  // namespace shell::gtk
