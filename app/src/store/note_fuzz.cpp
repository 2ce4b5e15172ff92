// Fuzz target: a note file's header block and body, as the store reads every file
// of History, the measures the store takes of a body (words, characters, preview),
// and a pin written into the file as it stands.
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "store/history.h"
#include "store/note.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto parsed = store::note::parse(fuzz::text(data, size));
  (void)store::history::word_count(parsed.body);
  (void)store::history::char_count(parsed.body);
  (void)store::history::preview_of(parsed.body);
  if (parsed.header) (void)store::note::render(*parsed.header, parsed.body);

  // A pin or an unpin leaves one block that reads it back, and the body as it was.
  const std::string_view text = fuzz::text(data, size);
  const store::note::Header before = parsed.header.value_or(store::note::Header{});
  store::note::Header after = before;
  after.pinned = !before.pinned;
  if (auto merged = store::note::merge(text, before, after, std::nullopt)) {
    const auto again = store::note::parse(*merged);
    if (again.body != parsed.body) std::abort();
    if (after.pinned && !(again.header && again.header->pinned)) std::abort();
    if (!after.pinned && again.header && again.header->pinned) std::abort();
  }
  return 0;
}
