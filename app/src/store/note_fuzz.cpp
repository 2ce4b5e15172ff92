// Fuzz target: a note file's header block and body, as the store reads every file
// of History, and the measures the store takes of a body (words, characters, preview).
#include "fuzz/fuzz_support.h"
#include "store/history.h"
#include "store/note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = store::note::parse(fuzz::text(data, size));
  (void)store::history::word_count(parsed.body);
  (void)store::history::char_count(parsed.body);
  (void)store::history::preview_of(parsed.body);
  if (parsed.header) (void)store::note::render(*parsed.header, parsed.body);
  return 0;
}
