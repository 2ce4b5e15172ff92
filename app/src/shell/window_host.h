#pragma once
// What the window modes ask of the application shell about the main window,
// as one interface: the real one drives GTK, tests put a scripted window and
// monitors in its place.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/geometry.h"

namespace window_mode {

template <class T>
using HostAnswer = std::expected<T, std::string>;

struct Monitor {
  std::optional<std::string> name;
  geometry::Rect area;       // the whole monitor, physical
  geometry::Rect work_area;  // without panels and docks, physical
  double scale = 1.0;        // raw, as the toolkit reports it
};

// Size limits of the window, in logical pixels.
struct SizeLimits {
  geometry::Size min;
  geometry::Size max;
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  virtual bool exists() = 0;
  virtual HostAnswer<bool> is_minimised() = 0;
  virtual HostAnswer<bool> is_visible() = 0;
  virtual HostAnswer<bool> is_resizable() = 0;
  virtual HostAnswer<geometry::Point> outer_position() = 0;
  virtual HostAnswer<geometry::Size> inner_size() = 0;
  virtual HostAnswer<geometry::Size> outer_size() = 0;
  virtual HostAnswer<std::optional<Monitor>> monitor_at(std::int32_t x, std::int32_t y) = 0;
  virtual HostAnswer<std::optional<Monitor>> current_monitor() = 0;
  virtual HostAnswer<std::optional<Monitor>> primary_monitor() = 0;
  virtual HostAnswer<std::vector<Monitor>> monitors() = 0;
  virtual HostAnswer<std::pair<double, double>> pointer_position() = 0;

  virtual HostAnswer<void> set_size(std::uint32_t w, std::uint32_t h) = 0;
  virtual HostAnswer<void> set_position(std::int32_t x, std::int32_t y) = 0;
  virtual HostAnswer<void> set_size_limits(std::optional<SizeLimits> limits) = 0;
  virtual HostAnswer<void> set_resizable(bool resizable) = 0;
  virtual HostAnswer<void> unminimise() = 0;
  virtual HostAnswer<void> show() = 0;
  virtual HostAnswer<void> hide() = 0;
  virtual HostAnswer<void> set_keep_above(bool above) = 0;
  virtual HostAnswer<void> set_on_all_workspaces(bool all) = 0;
  // Later, on the toolkit's thread: show and bring forward with the focus.
  virtual HostAnswer<void> present_focused_later() = 0;
  // Whether the primary pointer button is held (a drag by the person).
  virtual bool primary_button_down() = 0;
  // Whether the window has the keyboard focus.
  virtual HostAnswer<bool> is_focused() = 0;
};

// The application shell's main window (the default), or the one a test installed.
WindowHost& host();
// Tests: use `replacement` until called again with nullptr.
void set_host(WindowHost* replacement);

}  // namespace window_mode
