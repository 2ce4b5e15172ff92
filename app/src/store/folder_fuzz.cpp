// Fuzz target: "folder.json" in the notes folder's ".murrelet" folder.
#include "fuzz/fuzz_support.h"
#include "store/folder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto parsed = store::folder::parse(fuzz::text(data, size))) (void)store::folder::serialise(*parsed);
  return 0;
}
