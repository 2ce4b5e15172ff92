#pragma once
// libcurl, opened on the first request rather than at start-up: most runs of the
// program send nothing over HTTP, and the library with what it pulls in (TLS,
// SSH, LDAP, ...) costs several MiB of memory from the moment it is mapped.
#include <curl/curl.h>

#include <expected>
#include <string>

namespace platform::curl_library {

// The libcurl calls the HTTP client makes. Every pointer is set once loaded.
struct Api {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL* easy);
  CURLcode (*easy_setopt)(CURL* easy, CURLoption option, ...);
  CURLcode (*easy_getinfo)(CURL* easy, CURLINFO info, ...);
  CURLcode (*easy_perform)(CURL* easy);
  const char* (*easy_strerror)(CURLcode code);
  curl_slist* (*slist_append)(curl_slist* list, const char* text);
  void (*slist_free_all)(curl_slist* list);
  curl_mime* (*mime_init)(CURL* easy);
  void (*mime_free)(curl_mime* mime);
  curl_mimepart* (*mime_addpart)(curl_mime* mime);
  CURLcode (*mime_name)(curl_mimepart* part, const char* name);
  CURLcode (*mime_data)(curl_mimepart* part, const char* data, size_t size);
  CURLcode (*mime_filedata)(curl_mimepart* part, const char* path);
  CURLcode (*mime_filename)(curl_mimepart* part, const char* name);
  CURLcode (*mime_type)(curl_mimepart* part, const char* type);
};

// Opens libcurl and runs its global set-up, once per process whichever thread
// asks first; later calls give the same answer. The error says which library or
// call was missing, or why the set-up failed.
const std::expected<const Api*, std::string>& api();

}  // namespace platform::curl_library
