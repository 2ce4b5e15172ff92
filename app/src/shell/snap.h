#pragma once
// Corner snapping: when the person drags the window and lets go, it slides
// into the corner of the quarter of the work area it was dropped in (the pill
// always, the expanded window while "snapEnabled" is on), and the result is
// remembered in the window state. Moves the person did not make only keep the
// window on screen. Everything here runs on the main thread; the waits are
// main-loop time-outs that compare a generation before acting.
#include <atomic>
#include <cstdint>
#include <expected>
#include <string>

#include "shell/geometry.h"

struct AppContext;

namespace snap {

extern std::atomic<bool> MOVED_BY_PERSON;
extern std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS;
extern std::atomic<std::uint64_t> MOVE_GENERATION;
extern std::atomic<std::uint64_t> RESIZE_GENERATION;
extern std::atomic<std::uint64_t> SLIDE_GENERATION;

inline constexpr std::uint64_t kSettleMs = 220;
inline constexpr std::uint64_t kReleasePollMs = 120;
inline constexpr std::uint64_t kSuppressMs = 250;
inline constexpr std::uint64_t kFrameMs = 12;
inline constexpr double kSlideSeconds = 0.12;

// Milliseconds on the snapping clock (the shell's monotonic clock).
std::uint64_t epoch_ms();
// No pending settle or running slide acts any more.
void cancel_pending();
// Raises SUPPRESS_UNTIL_MS to now + 250 ms, never lowering it.
void suppress_events();

// The window's moved and resized events.
void on_moved(AppContext& app);
void on_resized(AppContext& app);
void schedule_move_settle(AppContext& app, std::uint64_t generation, std::uint64_t delay_ms);
void schedule_resize_settle(AppContext& app, std::uint64_t generation, std::uint64_t delay_ms);

void settle(AppContext& app);
void record_expanded_size(AppContext& app);
// Slides the window from one place to another (at once when they are equal);
// false only when an immediate placement failed.
bool move_to(AppContext& app, geometry::Point from, geometry::Point to);
bool set_position(AppContext& app, geometry::Point to);
void dock_to_configured_corner(AppContext& app);
// The command: docks the expanded window when snapping is switched on.
std::expected<void, std::string> set_snap_enabled(AppContext& app, bool enabled);

// The corner of the quarter of `area` that holds the point; a point on a middle
// line goes to the bottom or right.
geometry::DockCorner quadrant_corner(const geometry::Rect& area, geometry::Point point);
// Where a window of size (w, h) stands in `corner` of `area`, `margin` from the edges.
geometry::Point corner_position(const geometry::Rect& area, geometry::DockCorner corner, std::uint32_t w,
                                std::uint32_t h, std::int32_t margin);

}  // namespace snap
