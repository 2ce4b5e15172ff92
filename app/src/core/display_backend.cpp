/*
 * Turns the presence of two environment variables into a decision, then prints its message and
 * sets GDK_BACKEND if asked.
 */
#include "core/display_backend.h"

#include <cstdio>
#include <cstdlib>

namespace display_backend {

Choice choose(bool gdk_backend_present, bool wayland_display_present) {
  // Tested first, so an existing GDK_BACKEND wins even when WAYLAND_DISPLAY is also set.
  if (gdk_backend_present) return {"murrelet: GDK_BACKEND is already set; leaving it alone.", false};
  if (wayland_display_present)
    return {"murrelet: WAYLAND_DISPLAY is set. Native Wayland cannot position an always-on-top window or claim "
            "a global shortcut (research §2, §4); forcing GDK_BACKEND=x11 (XWayland). Expect blur on HiDPI "
            "displays.",
            true};
  return {"", true};
}

void apply_to_environment() {
  const Choice choice = choose(std::getenv("GDK_BACKEND") != nullptr, std::getenv("WAYLAND_DISPLAY") != nullptr);
  // The precision bounds the print, as a string_view need not end in a null byte.
  if (!choice.message.empty()) std::fprintf(stderr, "%.*s\n", static_cast<int>(choice.message.size()), choice.message.data());
  if (choice.set_x11) setenv("GDK_BACKEND", "x11", 1);
}

}  // namespace display_backend
