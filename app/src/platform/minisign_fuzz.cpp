// Fuzz target: a minisign signature (the ".minisig" file or its base64, as a
// manifest carries it) and a public key text, read and verified with libsodium.
#include "fuzz/fuzz_support.h"
#include "platform/minisign.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  (void)minisign::parse_public_key(text);
  if (auto signature = minisign::parse_signature(text)) {
    // A key whose id matches reaches the Ed25519 checks themselves.
    minisign::PublicKey key;
    key.key_id = signature->key_id;
    key.key.fill(0x5a);
    (void)minisign::verify(key, text, "package bytes");
    (void)minisign::key_id_text(signature->key_id);
  }
  return 0;
}
