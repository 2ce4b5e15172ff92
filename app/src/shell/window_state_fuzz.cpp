// Fuzz target: "window.json", the window's remembered mode, corner and places.
#include "fuzz/fuzz_support.h"
#include "shell/timers.h"
#include "shell/window_state.h"

// The fuzz run has no event loop: the reader schedules nothing, and what the
// rest of the file would schedule is dropped.
namespace timers {
namespace {
class NoLoop final : public Clock {
 public:
  std::uint64_t now_ms() override { return 0; }
  void after(std::uint64_t, Task) override {}
  void on_main(Task) override {}
};
}  // namespace
Clock& clock() {
  static NoLoop no_loop;
  return no_loop;
}
}  // namespace timers

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (auto state = window_state::parse(fuzz::text(data, size))) (void)window_state::to_file_text(*state);
  return 0;
}
