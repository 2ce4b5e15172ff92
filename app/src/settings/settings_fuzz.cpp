// Fuzz target: "settings.json" read from disk the way every start-up and command
// reads it (text check, lenient decoding, range checks, the copy kept aside).
#include "fuzz/fuzz_support.h"
#include "settings/read.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto file = fuzz::scratch() / "settings.json";
  fuzz::put(file, fuzz::text(data, size));
  const auto record = settings::settings_from_read(file, settings::read_text(file));
  (void)settings::to_page_text(record);
  return 0;
}
