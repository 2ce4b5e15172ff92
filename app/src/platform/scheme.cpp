// murrelet://localhost/ serves the embedded page, decompressed on request,
// with its MIME type and the content security policy.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/paths.h"
#include "platform/assets.h"
#include "platform/config.h"
#include "platform/internal.h"
#include "platform/log.h"
#include "platform/page_document.h"
#include "platform/start_state_ahead.h"
#include "platform/runtime.h"

namespace shell::scheme {
namespace {

void fail(WebKitURISchemeRequest* request, int code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void serve(WebKitURISchemeRequest* request, const std::string& path, std::string_view start_state = {});

// The document waits at most this long for its start state; without it the
// page asks for the same by calls, as it does in a plain browser.
constexpr auto kStartStateWait = std::chrono::milliseconds(40);

struct PendingDocument {
  WebKitURISchemeRequest* request;  // a reference of our own until served
  std::string path;
  bool served = false;              // main thread only
};

void serve_pending(const std::shared_ptr<PendingDocument>& pending, std::string_view start_state) {
  if (pending->served) return;
  pending->served = true;
  serve(pending->request, pending->path, start_state);
  g_object_unref(pending->request);
}

std::string read_start_state(const std::function<std::string()>& read_state) {
  try {
    return read_state();
  } catch (const std::exception& e) {
    logging::warn(detail::kTarget, "the page's start state could not be read: {}", e.what());
    return {};
  }
}

// A navigation asks for its document well within this; a read older than it
// is not taken for a request, as the pad may have changed since.
start_state::ReadAhead& read_ahead() {
  static start_state::ReadAhead ahead(std::chrono::milliseconds(250));
  return ahead;
}

// Reads the start state on the blocking pool: it reads the user's notes
// folder, which must never hold the main thread.
void begin_reading(const std::function<std::string()>& read_state) {
  auto read = read_ahead().begin(std::chrono::steady_clock::now());
  runtime::spawn_blocking([read, read_state] {
    std::string start_state = read_start_state(read_state);
    post_to_main([read, start_state = std::move(start_state)]() mutable {
      start_state::ReadAhead::finish(read, std::move(start_state));
    });
  });
}

// The document carries the start state, read ahead of the request when its
// navigation began the read, else from now; whichever comes first, the state
// or the time-out, serves it.
bool serve_with_start_state(WebKitURISchemeRequest* request, const std::string& path) {
  auto& s = detail::state();
  if (path != "/index.html" || !s.handlers.start_state) return false;
  auto pending = std::make_shared<PendingDocument>(
      PendingDocument{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), path});
  auto serve_it = [pending](const std::string& state) { serve_pending(pending, state); };
  const auto now = std::chrono::steady_clock::now();
  if (!read_ahead().take(now, serve_it)) {
    begin_reading(s.handlers.start_state);
    read_ahead().take(now, serve_it);
  }
  after(kStartStateWait, [pending] { serve_pending(pending, {}); });
  return true;
}

// Test mode only: the editor's script is served once the file that
// MURRELET_E2E_EDITOR_GATE names exists (at most ten minutes), so that a test
// can deliver dictated text while the page has no editor yet. The request
// waits on the main loop's timer, never blocking it.
struct HeldRequest {
  WebKitURISchemeRequest* request;
  std::string path;
  std::filesystem::path gate;
  std::chrono::steady_clock::time_point until;
};

bool hold_for_test_gate(WebKitURISchemeRequest* request, const std::string& path) {
  if (!e2e::enabled() || !path.starts_with("/assets/PadEditor-")) return false;
  const char* gate = std::getenv("MURRELET_E2E_EDITOR_GATE");
  if (!gate || *gate == '\0') return false;
  auto* held = new HeldRequest{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), path, gate,
                               std::chrono::steady_clock::now() + std::chrono::minutes(10)};
  g_timeout_add(50, [](gpointer data) -> gboolean {
    auto* held = static_cast<HeldRequest*>(data);
    std::error_code ec;
    if (!std::filesystem::exists(held->gate, ec) && std::chrono::steady_clock::now() < held->until)
      return G_SOURCE_CONTINUE;
    serve(held->request, held->path);
    g_object_unref(held->request);
    delete held;
    return G_SOURCE_REMOVE;
  }, held);
  return true;
}

void on_page_request(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto path = assets::request_path(uri ? uri : "");
  if (!path) {
    logging::warn(detail::kTarget, "refused the page request {}", uri ? uri : "");
    fail(request, G_IO_ERROR_PERMISSION_DENIED, "not a page address");
    return;
  }
  if (hold_for_test_gate(request, *path)) return;
  if (serve_with_start_state(request, *path)) return;
  serve(request, *path);
}

void serve(WebKitURISchemeRequest* request, const std::string& path, std::string_view start_state) {
  auto asset = assets::embedded().read(path);
  if (!asset) {
    if (asset.error() == assets::LookupError::corrupt)
      logging::error(detail::kTarget, "the embedded file {} is damaged", path);
    fail(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  std::string policy = config::get().content_security_policy;
  if (asset->mime.starts_with("text/html")) {
    const std::string_view document(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    policy = page_document::with_script_sources(policy, page_document::inline_script_sources(document));
  }
  if (!start_state.empty()) {
    const std::string_view document(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    const std::string carried = page_document::with_start_state(document, start_state);
    asset->bytes.assign(carried.begin(), carried.end());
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
  soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
  soup_message_headers_append(headers, "Content-Type", asset->mime.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void read_start_state_ahead(std::string_view uri) {
  auto& s = detail::state();
  if (!s.handlers.start_state || assets::request_path(uri) != "/index.html") return;
  begin_reading(s.handlers.start_state);
}

void register_page_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, "murrelet", on_page_request, nullptr, nullptr);
}

}  // namespace shell::scheme
