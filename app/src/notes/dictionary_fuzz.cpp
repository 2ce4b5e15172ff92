// Fuzz target: "dictionary.txt", the user's accepted words.
#include "fuzz/fuzz_support.h"
#include "notes/dictionary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the path is worked out on the first input only; each later input overwrites the
  // same file before it is read.
  static const auto file = fuzz::scratch() / "dictionary.txt";
  const auto text = fuzz::text(data, size);
  fuzz::put(file, text);
  (void)dictionary::read(file);
  (void)dictionary::is_word(text);
  (void)dictionary::debug_quoted(dictionary::trim(text));
  return 0;
}
