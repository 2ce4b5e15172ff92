#include "models/crypto_library.h"

#include <dlfcn.h>

#include <type_traits>

#include <fmt/format.h>

namespace models::crypto_library {
namespace {

constexpr const char* kFileName = "libcrypto.so.3";

std::expected<const Api*, std::string> load() {
  // Kept open for the life of the process.
  void* library = dlopen(kFileName, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char* error = dlerror();
    return std::unexpected(fmt::format("libcrypto could not be loaded: {}", error ? error : kFileName));
  }
  static Api api{};
  std::string missing;
  auto bind = [&](auto& slot, const char* symbol) {
    void* found = dlsym(library, symbol);
    if (!found && missing.empty()) missing = symbol;
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(found);
  };
  bind(api.ctx_new, "EVP_MD_CTX_new");
  bind(api.ctx_free, "EVP_MD_CTX_free");
  bind(api.ctx_copy, "EVP_MD_CTX_copy_ex");
  bind(api.sha256, "EVP_sha256");
  bind(api.init, "EVP_DigestInit_ex");
  bind(api.update, "EVP_DigestUpdate");
  bind(api.final, "EVP_DigestFinal_ex");
  if (!missing.empty()) return std::unexpected(fmt::format("libcrypto lacks {}", missing));
  return &api;
}

}  // namespace

const std::expected<const Api*, std::string>& api() {
  static const std::expected<const Api*, std::string> loaded = load();
  return loaded;
}

}  // namespace models::crypto_library
