#pragma once
// Which window-system back-end GTK gets: X11, unless the user chose one already.
// Native Wayland cannot place an always-on-top window or grab a global shortcut.
#include <string_view>

namespace display_backend {

struct Choice {
  std::string_view message;  // written to standard error with a line end; empty: nothing
  bool set_x11;              // set GDK_BACKEND to "x11"
};

// Only presence counts: a variable set to the empty text is present.
Choice choose(bool gdk_backend_present, bool wayland_display_present);

// Applies the choice to this process's environment.
void apply_to_environment();

}  // namespace display_backend
