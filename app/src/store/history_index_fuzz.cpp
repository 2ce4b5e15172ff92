// Fuzz target: "history.json", the index cache of History, and the store's own
// JSON reader under it; an index that reads is written back as the store would.
#include "fuzz/fuzz_support.h"
#include "store/history.h"
#include "store/json_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::text(data, size);
  (void)store::json_doc::parse(text);
  if (auto index = store::history::read_index(text)) (void)store::history::write_index(*index);
  return 0;
}
