// Fuzz target: "window.json", the window's remembered mode, corner and places.
#include "fuzz/fuzz_support.h"
#include "shell/window_state.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto state = window_state::parse(fuzz::text(data, size))) (void)window_state::to_file_text(*state);
  return 0;
}
