// Fuzz target: "history.json", the index cache of History, and the store's own
// JSON reader under it; an index that reads is written back as the store would,
// and writing it through the render cache (kept from the inputs before, then
// told that nothing changed) must give the very same text.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "store/history.h"
#include "store/json_doc.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static store::history::RenderCache cache;
  const auto text = fuzz::text(data, size);
  (void)store::json_doc::parse(text);
  if (auto index = store::history::read_index(text)) {
    const std::string plain = store::history::write_index(*index);
    if (store::history::write_index_cached(*index, cache) != plain) std::abort();
    const std::vector<std::string> nothing;
    if (store::history::write_index_cached(*index, cache, &nothing) != plain) std::abort();
  }
  return 0;
}
