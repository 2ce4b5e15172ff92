/*
 * Supplies the clock behind all timed work: the shell's event loop by default, or a replacement
 * that tests install through an atomic pointer, which is borrowed and must outlive its use.
 */
#include "shell/timers.h"

#include <atomic>

#include "platform/shell.h"

namespace timers {
namespace {

class LoopClock final : public Clock {
 public:
  std::uint64_t now_ms() override {
    // Fixed on the first call, before the subtraction below, so readings start near 0 and do not
    // go negative.
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  }
  void after(std::uint64_t delay_ms, Task task) override {
    shell::after(std::chrono::milliseconds(delay_ms), std::move(task));
  }
  void on_main(Task task) override { shell::post_to_main(std::move(task)); }
};

LoopClock g_loop_clock;
std::atomic<Clock*> g_replacement{nullptr};

}  // namespace

Clock& clock() {
  Clock* replacement = g_replacement.load();
  return replacement ? *replacement : g_loop_clock;
}

void set_clock(Clock* replacement) { g_replacement.store(replacement); }

}  // namespace timers
