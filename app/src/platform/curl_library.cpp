/*
 * Finds libcurl at run time and fills one table of function pointers that callers use in place of
 * linked calls. The first api() call opens the library, binds each symbol, checks that none is
 * missing and runs curl's global set-up, in that order. The outcome, table or error text, is then
 * kept for the life of the process.
 */
#include "platform/curl_library.h"

#include <fmt/format.h>

#include "base/shared_library.h"

namespace platform::curl_library {
namespace {

std::expected<const Api*, std::string> load() {
  // The sonames of libcurl 7.16 and later (one ABI since): Debian's OpenSSL
  // build, then its GnuTLS build.
  auto library = base::shared_library::open_first({"libcurl.so.4", "libcurl-gnutls.so.4"}, "the HTTP library (libcurl)");
  if (!library) return std::unexpected(library.error());
  // Static because callers keep the returned pointer long after load() has ended.
  static Api api{};
  base::shared_library::Symbols symbols(*library);
  symbols.bind(api.global_init, "curl_global_init");
  symbols.bind(api.easy_init, "curl_easy_init");
  symbols.bind(api.easy_cleanup, "curl_easy_cleanup");
  symbols.bind(api.easy_setopt, "curl_easy_setopt");
  symbols.bind(api.easy_getinfo, "curl_easy_getinfo");
  symbols.bind(api.easy_perform, "curl_easy_perform");
  symbols.bind(api.easy_strerror, "curl_easy_strerror");
  symbols.bind(api.slist_append, "curl_slist_append");
  symbols.bind(api.slist_free_all, "curl_slist_free_all");
  symbols.bind(api.mime_init, "curl_mime_init");
  symbols.bind(api.mime_free, "curl_mime_free");
  symbols.bind(api.mime_addpart, "curl_mime_addpart");
  symbols.bind(api.mime_name, "curl_mime_name");
  symbols.bind(api.mime_data, "curl_mime_data");
  symbols.bind(api.mime_filedata, "curl_mime_filedata");
  symbols.bind(api.mime_filename, "curl_mime_filename");
  symbols.bind(api.mime_type, "curl_mime_type");
  // Checked before the first call through the table, as global_init itself could be among the
  // missing.
  if (!symbols.missing().empty())
    return std::unexpected(fmt::format("the HTTP library (libcurl) lacks {}", symbols.missing()));
  if (CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(fmt::format("the HTTP library (libcurl) did not start: {}", api.easy_strerror(code)));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  // The language runs this initialiser once, with other threads waiting for it. A failure is
  // stored as well, so it is not retried.
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace platform::curl_library
