/*
 * Stands in for the real window behind the WindowHost interface, keeping everything in plain
 * public fields that a test sets and reads directly. Reads go through query and changes through
 * change, and both answer an error when the window is gone or the operation's name is in failing.
 * A change that is let through is noted in calls and then applied to the fields. Install the fake
 * before the code under test asks for the host, and keep it alive until that code is done.
 */
#pragma once
// A scripted main window and monitors for the window-mode tests: changes land
// at once, every call is recorded, and any operation can be made to fail.
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/window_host.h"

namespace shell_test {

class FakeHost final : public window_mode::WindowHost {
 public:
  struct Window {
    // The two halves differ on purpose: x and y include the frame, w and h do not.
    geometry::Rect rect{0, 0, 200, 40};  // outer position, inner size
    std::uint32_t frame = 0;             // extra outer size on each side
    bool visible = false;
    bool minimised = false;
    bool resizable = false;
    bool above = false;
    bool sticky = false;
    // Only remembered: set_size does not hold a new size to these limits.
    std::optional<window_mode::SizeLimits> limits;
  };

  // Reset it to play a window that is gone.
  std::optional<Window> window = Window{};
  std::vector<window_mode::Monitor> screens{{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
  // An index into screens. Left unset, current_monitor answers that there is no monitor, even when
  // the window lies on one.
  std::optional<std::size_t> current;   // the window's monitor, when set
  std::size_t primary = 0;
  // Reset it to play a machine without a pointer.
  std::optional<std::pair<double, double>> pointer = std::pair{0.0, 0.0};
  // Names must match the text given to query or change, such as "set_size"; a misspelt one makes
  // nothing fail.
  std::set<std::string> failing;        // names of operations that answer an error
  std::vector<std::string> calls;       // operations that change something, in order
  int focus_requests = 0;
  bool button_down = false;             // the primary pointer button
  bool focused = false;
  // A window manager that has not yet carried out the last move: the window
  // reports its new size at its old place until finish_move().
  bool moves_wait = false;
  // Holds just the latest move: a second set_position before finish_move replaces the first.
  std::optional<geometry::Point> waiting_move;

  void finish_move() {
    // The comma keeps both assignments under the one condition. The window must still exist while
    // a move is waiting.
    if (waiting_move) window->rect.x = waiting_move->x, window->rect.y = waiting_move->y;
    waiting_move.reset();
  }

  window_mode::WindowHost* install() {
    // Registers a bare pointer for the whole process, without handing over ownership.
    window_mode::set_host(this);
    return this;
  }
  // Clears the registered host whichever one it is, so the lives of two installed fakes should not
  // overlap.
  ~FakeHost() override { window_mode::set_host(nullptr); }

  // Answers directly, since a missing window is a valid answer here and not an error.
  bool exists() override { return window.has_value(); }
  window_mode::HostAnswer<bool> is_minimised() override { return query("is_minimised", [&] { return window->minimised; }); }
  window_mode::HostAnswer<bool> is_visible() override { return query("is_visible", [&] { return window->visible; }); }
  window_mode::HostAnswer<bool> is_resizable() override { return query("is_resizable", [&] { return window->resizable; }); }
  window_mode::HostAnswer<geometry::Point> outer_position() override {
    return query("outer_position", [&] { return geometry::Point{window->rect.x, window->rect.y}; });
  }
  window_mode::HostAnswer<geometry::Size> inner_size() override {
    return query("inner_size", [&] { return geometry::Size{window->rect.w, window->rect.h}; });
  }
  window_mode::HostAnswer<geometry::Size> outer_size() override {
    return query("outer_size",
                 [&] { return geometry::Size{window->rect.w + 2 * window->frame, window->rect.h + 2 * window->frame}; });
  }
  window_mode::HostAnswer<std::optional<window_mode::Monitor>> monitor_at(std::int32_t x, std::int32_t y) override {
    // The return type is spelt out because the two returns, a monitor and nullopt, have no common
    // type to deduce.
    return query("monitor_at", [&]() -> std::optional<window_mode::Monitor> {
      for (const auto& m : screens)
        if (x >= m.area.x && x < geometry::right(m.area) && y >= m.area.y && y < geometry::bottom(m.area)) return m;
      return std::nullopt;
    });
  }
  window_mode::HostAnswer<std::optional<window_mode::Monitor>> current_monitor() override {
    return query("current_monitor", [&]() -> std::optional<window_mode::Monitor> {
      // An index past the end gives no monitor, so a test can shorten screens without touching
      // current.
      if (current && *current < screens.size()) return screens[*current];
      return std::nullopt;
    });
  }
  window_mode::HostAnswer<std::optional<window_mode::Monitor>> primary_monitor() override {
    return query("primary_monitor", [&]() -> std::optional<window_mode::Monitor> {
      if (primary < screens.size()) return screens[primary];
      return std::nullopt;
    });
  }
  window_mode::HostAnswer<std::vector<window_mode::Monitor>> monitors() override {
    return query("monitors", [&] { return screens; });
  }
  window_mode::HostAnswer<std::pair<double, double>> pointer_position() override {
    // Skips query because the pointer does not depend on the window; it can be read even when the
    // window is gone.
    if (failing.count("pointer_position") || !pointer) return std::unexpected(std::string("no pointer device"));
    return *pointer;
  }

  window_mode::HostAnswer<void> set_size(std::uint32_t w, std::uint32_t h) override {
    // Takes effect at once even while moves_wait holds positions back, which gives the new size at
    // the old place.
    return change("set_size", [&] { window->rect.w = w, window->rect.h = h; });
  }
  window_mode::HostAnswer<void> set_position(std::int32_t x, std::int32_t y) override {
    return change("set_position", [&] {
      if (moves_wait)
        waiting_move = geometry::Point{x, y};
      else
        window->rect.x = x, window->rect.y = y;
    });
  }
  window_mode::HostAnswer<void> set_size_limits(std::optional<window_mode::SizeLimits> limits) override {
    // Setting and clearing have separate names, so a test can count or fail one without the other.
    return change(limits ? "set_size_limits" : "clear_size_limits", [&] { window->limits = limits; });
  }
  window_mode::HostAnswer<void> set_resizable(bool resizable) override {
    return change("set_resizable", [&] { window->resizable = resizable; });
  }
  window_mode::HostAnswer<void> unminimise() override { return change("unminimise", [&] { window->minimised = false; }); }
  window_mode::HostAnswer<void> show() override { return change("show", [&] { window->visible = true; }); }
  window_mode::HostAnswer<void> hide() override { return change("hide", [&] { window->visible = false; }); }
  window_mode::HostAnswer<void> set_keep_above(bool above) override {
    return change("set_keep_above", [&] { window->above = above; });
  }
  window_mode::HostAnswer<void> set_on_all_workspaces(bool all) override {
    return change("set_on_all_workspaces", [&] { window->sticky = all; });
  }
  window_mode::HostAnswer<void> present_focused_later() override {
    // Counts the request and shows the window, but leaves focused alone; a test that wants the
    // focus to arrive sets it itself.
    return change("present_focused_later", [&] { ++focus_requests, window->visible = true; });
  }

  bool primary_button_down() override { return button_down; }
  window_mode::HostAnswer<bool> is_focused() override { return query("is_focused", [&] { return focused; }); }

  // Calls of one operation, in order.
  std::size_t count(std::string_view name) const {
    std::size_t n = 0;
    // The comparison adds 1 for a match and 0 otherwise. Refused calls were never recorded and so
    // are not counted.
    for (const auto& c : calls) n += c == name;
    return n;
  }

 private:
  template <class F>
  auto query(const std::string& name, F f) -> window_mode::HostAnswer<decltype(f())> {
    // The missing window is checked first, because f reads through window without a check of its
    // own.
    if (!window) return std::unexpected(std::string("main window is gone"));
    if (failing.count(name)) return std::unexpected(name + " refused");
    return f();
  }
  template <class F>
  window_mode::HostAnswer<void> change(const std::string& name, F f) {
    if (!window) return std::unexpected(std::string("main window is gone"));
    // Refusal comes before the recording, so calls lists only the changes that took effect or, for
    // a waiting move, were accepted.
    if (failing.count(name)) return std::unexpected(name + " refused");
    calls.push_back(name);
    f();
    return {};
  }
};

}  // namespace shell_test
