#include "shell/snap.h"

#include <chrono>

namespace snap {

std::atomic<bool> MOVED_BY_PERSON{false};
std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS{0};
std::atomic<std::uint64_t> MOVE_GENERATION{0};
std::atomic<std::uint64_t> RESIZE_GENERATION{0};
std::atomic<std::uint64_t> SLIDE_GENERATION{0};

std::uint64_t epoch_ms() {
  static const auto start = std::chrono::steady_clock::now();
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
}

void cancel_pending() {
  MOVED_BY_PERSON.store(false);
  MOVE_GENERATION.fetch_add(1);
  RESIZE_GENERATION.fetch_add(1);
  SLIDE_GENERATION.fetch_add(1);
}

void suppress_events() {
  const std::uint64_t until = epoch_ms() + kSuppressMs;
  std::uint64_t seen = SUPPRESS_UNTIL_MS.load();
  while (seen < until && !SUPPRESS_UNTIL_MS.compare_exchange_weak(seen, until)) {
  }
}

}  // namespace snap
