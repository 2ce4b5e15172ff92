// Fuzz target: a note file's header block and body, as the store reads every file of History.
#include "fuzz/fuzz_support.h"
#include "store/note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = store::note::parse(fuzz::text(data, size));
  (void)parsed;
  return 0;
}
