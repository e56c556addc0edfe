// Serves the embedded page under orvane://localhost/ with its MIME type and the
// content-security policy as a response header.
#include <libsoup/soup.h>

#include "host/shell/assets.hpp"
#include "host/shell/gtk_internal.hpp"

namespace orvane::shell::detail {
namespace {

constexpr const char* kScheme = "orvane";

// Builds the whole response for both the found and the missing case, so a 404 carries the same
// policy header as a page file. Objects are released in reverse order at the end; WebKit holds its
// own references until the body has been read.
void finish(WebKitURISchemeRequest* request, guint status, const char* reason,
            const std::string& mime, std::string body, const std::string& csp) {
  const gsize size = body.size();
  // The bytes are copied because WebKit may read the stream after this function has returned and
  // `body` is gone. The GBytes takes over the copy and frees it.
  GBytes* bytes = g_bytes_new_take(g_memdup2(body.data(), size), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, reason);
  if (!mime.empty()) webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "orvane://localhost");
  if (!mime.empty()) soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// `data` is the policy string allocated in register_asset_scheme. A null path is treated as "/",
// which load_asset maps to /index.html.
void on_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* csp = static_cast<const std::string*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (auto asset = load_asset(path ? path : "/")) {
    finish(request, 200, "OK", asset->mime_type, std::move(asset->body), *csp);
  } else {
    finish(request, 404, "Not Found", "text/plain; charset=utf-8", "not found", *csp);
  }
}

}  // namespace

void register_asset_scheme(WebKitWebContext* context, const std::string& content_security_policy) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  auto* csp = new std::string(content_security_policy);  // lives as long as the context
  // The scheme registration owns the policy copy, since on_request reads it on each request; the
  // last argument deletes it when WebKit drops the registration.
  webkit_web_context_register_uri_scheme(
      context, kScheme, on_request, csp, [](gpointer p) { delete static_cast<std::string*>(p); });
}

}  // namespace orvane::shell::detail
