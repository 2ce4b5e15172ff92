// murrelet://localhost/ serves the embedded page, decompressed on request,
// with its MIME type and the content security policy.
#include <webkit2/webkit2.h>

#include "platform/assets.h"
#include "platform/config.h"
#include "platform/internal.h"
#include "platform/log.h"

namespace shell::scheme {
namespace {

void fail(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = assets::request_path(uri ? uri : "");
  if (!path) {
    logging::warn(detail::kTarget, "refused the page request {}", uri ? uri : "");
    fail(request, G_IO_ERROR_PERMISSION_DENIED, "not a page address");
    return;
  }
  auto asset = assets::embedded().read(*path);
  if (!asset) {
    if (asset.error() == assets::LookupError::corrupt)
      logging::error(detail::kTarget, "the embedded file {} is damaged", *path);
    fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  const auto size = bytes->size();
  GBytes* data = g_bytes_new_with_free_func(bytes->data(), size,
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_content_type(response, asset->mime.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", config::get().content_security_policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "murrelet", on_page_request, nullptr, nullptr);
}

}  // namespace shell::scheme
