#pragma once
// Time and deferred work for the desktop shell. Every delayed step of the
// window (settling after a drag, slide frames, the display-change settle, the
// expand fallback, debounced saves) is a time-out on the event loop, so it
// runs on the main thread and needs no thread of its own. Tests put a manual
// clock in place of the event loop.
#include <chrono>
#include <cstdint>
#include <functional>

namespace timers {

using Task = std::function<void()>;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds on a monotonic clock since a fixed instant of the process.
  virtual std::uint64_t now_ms() = 0;
  // Runs `task` on the main thread once `delay_ms` have passed.
  virtual void after(std::uint64_t delay_ms, Task task) = 0;
  // Runs `task` on the main thread soon.
  virtual void on_main(Task task) = 0;
};

// The event loop's clock, or the one a test installed.
Clock& clock();
// Tests: use `replacement` until called again with nullptr.
void set_clock(Clock* replacement);

inline std::uint64_t now_ms() { return clock().now_ms(); }
inline void after(std::uint64_t delay_ms, Task task) { clock().after(delay_ms, std::move(task)); }
inline void on_main(Task task) { clock().on_main(std::move(task)); }

}  // namespace timers
