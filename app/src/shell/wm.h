#pragma once
// The window-manager side of the main window: it is undecorated, kept above
// others and placed by the program, so maximising and minimising are declined,
// its background is left to the page, it floats over every workspace while on
// top, monitor changes place it again, and the primary button tells a drag by
// the person from a move by the program. Main thread only.
#include <atomic>
#include <cstdint>

struct AppContext;

namespace corners::imp {
// The window's and the web view's backgrounds fully transparent.
void own();
}  // namespace corners::imp

namespace gestures {
// Neither maximisable nor minimisable: the window manager may only move,
// resize and close it.
void decline_os_arrangement();
}  // namespace gestures

namespace gestures::imp {
// Motif function hints: resize, move and close (GDK 2 | 4 | 32).
void decline();
}  // namespace gestures::imp

namespace virtual_desktops {
// Shows the main window on every workspace (on) or only the current one.
void set_floating(bool on);
}  // namespace virtual_desktops

namespace system_changes {
// Raised by every monitor change; a delayed placement runs only if no newer came.
extern std::atomic<std::uint64_t> GENERATION;
inline constexpr std::uint64_t kSettleMs = 500;
// Follows the screen's "monitors-changed": the window is placed again 500 ms
// after the last change of a burst.
void watch(AppContext& app);
// What a monitor change does (also for tests).
void on_change(AppContext& app, const char* change);
}  // namespace system_changes

namespace pointer::imp {
// Whether the primary pointer button is held, as the main window's pointer sees it.
bool primary_button_down();
}  // namespace pointer::imp
