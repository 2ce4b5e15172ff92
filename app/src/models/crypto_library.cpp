/*
 * Opens libcrypto at run time and binds the digest calls into one table of function pointers that
 * the hashing code shares.
 */
#include "models/crypto_library.h"

#include <fmt/format.h>

#include "base/shared_library.h"

namespace models::crypto_library {
namespace {

constexpr const char* kFileName = "libcrypto.so.3";

std::expected<const Api*, std::string> load() {
  auto library = base::shared_library::open_first({kFileName}, "libcrypto");
  if (!library) return std::unexpected(library.error());
  // Static because callers keep the returned pointer; load runs only once, from api().
  static Api api{};
  base::shared_library::Symbols symbols(*library);
  symbols.bind(api.ctx_new, "EVP_MD_CTX_new");
  symbols.bind(api.ctx_free, "EVP_MD_CTX_free");
  symbols.bind(api.ctx_copy, "EVP_MD_CTX_copy_ex");
  symbols.bind(api.sha256, "EVP_sha256");
  symbols.bind(api.init, "EVP_DigestInit_ex");
  symbols.bind(api.update, "EVP_DigestUpdate");
  symbols.bind(api.final, "EVP_DigestFinal_ex");
  // One absent symbol fails the whole load, so a caller that gets a table finds no null entries.
  if (!symbols.missing().empty()) return std::unexpected(fmt::format("libcrypto lacks {}", symbols.missing()));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  // Initialisation of a local static is thread-safe, and a failure is kept like a success, without
  // another try.
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace models::crypto_library
