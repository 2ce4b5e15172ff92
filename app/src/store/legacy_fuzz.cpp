// Fuzz target: the manifest of the older pad layout, read when notes are brought across.
#include "fuzz/fuzz_support.h"
#include "store/legacy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)store::legacy::read_manifest(fuzz::text(data, size));
  return 0;
}
