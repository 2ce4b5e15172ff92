// Fuzz target: the model catalogue, read and checked as the engine and the recogniser load it.
#include "fuzz/fuzz_support.h"
#include "models/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::scratch();  // a rejected catalogue is logged: keep the log quiet
  const auto text = fuzz::text(data, size);
  (void)models::catalogue::read(text);
  (void)models::catalogue::load_all_from(text);
  (void)models::catalogue::repair_model_from(text);
  return 0;
}
