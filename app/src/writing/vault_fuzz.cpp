// Fuzz target: the key vault as every key look-up reads it. The first byte
// picks the reader: the text of "secrets.key"; the text of "secrets.vault"
// under a fixed key; a plaintext sealed under that key and opened again (only
// a holder of the key can make a vault that authenticates, so this is how the
// map's reader is reached); or both files on disk through `read_all`.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "writing/vault.h"

namespace vault = secrets::vault;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const vault::Key key = [] {
    vault::Key k;
    k.fill(0x5a);
    return k;
  }();
  if (size == 0) return 0;
  const auto text = fuzz::text(data + 1, size - 1);
  switch (data[0] % 4) {
    case 0: (void)vault::parse_key(text); break;
    case 1: (void)vault::open_sealed(text, key); break;
    case 2: {
      auto sealed = vault::seal(text, key);
      if (!sealed) std::abort();
      // What we sealed ourselves always authenticates.
      if (vault::open_sealed(*sealed, key).will_not_decrypt) std::abort();
      break;
    }
    default: {
      static const bool key_written = [] {
        fuzz::put(fuzz::scratch() / vault::kKeyFile,
                  vault::base64_encode(std::string_view(reinterpret_cast<const char*>(key.data()), key.size())));
        return true;
      }();
      (void)key_written;
      fuzz::put(fuzz::scratch() / vault::kVaultFile, text);
      (void)vault::read_all(fuzz::scratch());
      break;
    }
  }
  return 0;
}
