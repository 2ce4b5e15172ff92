#pragma once
// The part of corner snapping that every programmatic placement touches: the
// generations that end pending settles and slides, and the quiet period during
// which the window's own move and resize events are not taken for the user's.
// Settling itself (reacting to drags) is not in this build; nothing reads these
// yet except the placements that raise them.
#include <atomic>
#include <cstdint>

namespace snap {

extern std::atomic<bool> MOVED_BY_PERSON;
extern std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS;
extern std::atomic<std::uint64_t> MOVE_GENERATION;
extern std::atomic<std::uint64_t> RESIZE_GENERATION;
extern std::atomic<std::uint64_t> SLIDE_GENERATION;

inline constexpr std::uint64_t kSuppressMs = 250;

// Milliseconds on a monotonic clock since the first call in this process.
std::uint64_t epoch_ms();
// No pending settle or running slide acts any more.
void cancel_pending();
// Raises SUPPRESS_UNTIL_MS to now + 250 ms, never lowering it.
void suppress_events();

}  // namespace snap
