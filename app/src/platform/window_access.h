#pragma once
// The main window's geometry, state and monitors for the desktop shell's
// window modes: queries and changes in physical pixels (GDK's units times the
// scale factor), size limits in logical pixels. Callable from any thread: the
// work is done on the main thread (inline when already there, otherwise posted
// and waited for). Every call on a missing window answers "main window is gone".
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace shell::window_access {

struct Box {
  std::int32_t x = 0, y = 0;
  std::int32_t w = 0, h = 0;
};

struct Monitor {
  std::optional<std::string> name;  // the output's name as GDK reports it
  Box geometry;                     // physical
  Box work_area;                    // physical; panels and docks left out
  double scale = 1.0;
};

struct Limits {  // logical pixels
  std::int32_t min_w = 0, min_h = 0, max_w = 0, max_h = 0;
};

template <class T>
using Answer = std::expected<T, std::string>;

bool exists();
Answer<bool> is_minimised();
Answer<bool> is_visible();
Answer<bool> is_resizable();
Answer<bool> is_focused();
Answer<Box> outer_rect();  // outer position and outer size
Answer<Box> inner_size();  // x, y unused
Answer<std::optional<Monitor>> monitor_at(std::int32_t x, std::int32_t y);  // containing the point
Answer<std::optional<Monitor>> current_monitor();
Answer<std::optional<Monitor>> primary_monitor();
Answer<std::vector<Monitor>> monitors();
// The pointer in physical desktop pixels (fractional).
Answer<std::pair<double, double>> pointer_position();

Answer<void> set_size(std::uint32_t w, std::uint32_t h);
Answer<void> set_position(std::int32_t x, std::int32_t y);
// Empty: no limits at all.
Answer<void> set_size_limits(std::optional<Limits> limits);
Answer<void> set_resizable(bool resizable);
Answer<void> unminimise();
Answer<void> show();
Answer<void> hide();
Answer<void> set_keep_above(bool above);
Answer<void> set_on_all_workspaces(bool all);
// Adds a one-shot idle callback (default idle priority) that shows the window
// and presents it with the X server's time, so the window manager gives it focus.
Answer<void> present_focused_later();

}  // namespace shell::window_access
