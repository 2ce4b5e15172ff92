#include "platform/curl_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace platform::curl_library {
namespace {

// The sonames of libcurl 7.16 and later (one ABI since): Debian's OpenSSL build,
// then its GnuTLS build.
constexpr const char* kNames[] = {"libcurl.so.4", "libcurl-gnutls.so.4"};

std::expected<const Api*, std::string> load() {
  void* library = nullptr;
  std::string why;
  for (const char* name : kNames) {
    library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (library) break;
    if (const char* error = dlerror(); why.empty() && error) why = error;
  }
  if (!library) return std::unexpected(fmt::format("the HTTP library (libcurl) could not be loaded: {}", why));

  static Api api{};
  bool complete = true;
  std::string missing;
  auto bind = [&](auto& slot, const char* symbol) {
    void* found = dlsym(library, symbol);
    if (!found && complete) {
      complete = false;
      missing = symbol;
    }
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_getinfo, "curl_easy_getinfo");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.mime_init, "curl_mime_init");
  bind(api.mime_free, "curl_mime_free");
  bind(api.mime_addpart, "curl_mime_addpart");
  bind(api.mime_name, "curl_mime_name");
  bind(api.mime_data, "curl_mime_data");
  bind(api.mime_filedata, "curl_mime_filedata");
  bind(api.mime_filename, "curl_mime_filename");
  bind(api.mime_type, "curl_mime_type");
  if (!complete) return std::unexpected(fmt::format("the HTTP library (libcurl) lacks {}", missing));
  // Kept open for the life of the process: transfers may run until exit.
  if (CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
    return std::unexpected(fmt::format("the HTTP library (libcurl) did not start: {}", api.easy_strerror(code)));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace platform::curl_library
