#pragma once
// OpenSSL's libcrypto, opened at the first hash of a model file rather than at
// start-up: its SHA-256 uses the CPU's SHA instructions (several times faster
// than portable code on multi-gigabyte models), but the library costs about
// 3 MiB of memory from the moment it is mapped, in a run that may check nothing.
#include <openssl/evp.h>

#include <expected>
#include <string>

namespace models::crypto_library {

// The digest calls the model hashes make.
struct Api {
  EVP_MD_CTX* (*ctx_new)();
  void (*ctx_free)(EVP_MD_CTX* ctx);
  int (*ctx_copy)(EVP_MD_CTX* out, const EVP_MD_CTX* in);
  const EVP_MD* (*sha256)();
  int (*init)(EVP_MD_CTX* ctx, const EVP_MD* type, ENGINE* engine);
  int (*update)(EVP_MD_CTX* ctx, const void* data, size_t length);
  int (*final)(EVP_MD_CTX* ctx, unsigned char* digest, unsigned int* length);
};

// Opens the library once per process, whichever thread asks first; later calls
// give the same answer. The error names the library or the call that was missing.
const std::expected<const Api*, std::string>& api();

}  // namespace models::crypto_library
