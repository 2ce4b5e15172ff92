// The real window host: the application shell's main window through GTK.
#include "shell/window_host.h"

#include <atomic>

#include "platform/shell.h"
#include "platform/window_access.h"
#include "shell/wm.h"

namespace window_mode {
namespace {

namespace wa = shell::window_access;

// Positions stay signed, since a monitor left of or above the origin has negative coordinates.
// Sizes become unsigned, so a negative one is raised to 0 first; cast directly, -1 would turn into
// 4294967295.
std::optional<Monitor> convert(const std::optional<wa::Monitor>& m) {
  if (!m) return std::nullopt;
  auto rect = [](const wa::Box& b) {
    return geometry::Rect{b.x, b.y, static_cast<std::uint32_t>(std::max(0, b.w)),
                          static_cast<std::uint32_t>(std::max(0, b.h))};
  };
  return Monitor{m->name, rect(m->geometry), rect(m->work_area), m->scale};
}

// Keeps two outcomes apart: a failed query gives the error, while a query that worked but found no
// monitor gives a success holding nullopt. Callers have to test both layers, as monitor_ctx does.
template <class T>
HostAnswer<std::optional<Monitor>> one(const T& answer) {
  if (!answer) return std::unexpected(answer.error());
  return convert(*answer);
}

std::uint32_t length(std::int32_t v) { return static_cast<std::uint32_t>(std::max(0, v)); }

// Holds no state of its own. It forwards to window_access, hands error texts on unchanged and
// converts between the signed numbers there and the unsigned sizes used here.
class ShellHost final : public WindowHost {
 public:
  bool exists() override { return wa::exists(); }
  HostAnswer<bool> is_minimised() override { return wa::is_minimised(); }
  HostAnswer<bool> is_visible() override { return wa::is_visible(); }
  HostAnswer<bool> is_resizable() override { return wa::is_resizable(); }
  HostAnswer<geometry::Point> outer_position() override {
    auto r = wa::outer_rect();
    if (!r) return std::unexpected(r.error());
    return geometry::Point{r->x, r->y};
  }
  HostAnswer<geometry::Size> inner_size() override {
    auto r = wa::inner_size();
    if (!r) return std::unexpected(r.error());
    return geometry::Size{length(r->w), length(r->h)};
  }
  HostAnswer<geometry::Size> outer_size() override {
    auto r = wa::outer_rect();
    if (!r) return std::unexpected(r.error());
    return geometry::Size{length(r->w), length(r->h)};
  }
  HostAnswer<std::optional<Monitor>> monitor_at(std::int32_t x, std::int32_t y) override {
    return one(wa::monitor_at(x, y));
  }
  HostAnswer<std::optional<Monitor>> current_monitor() override { return one(wa::current_monitor()); }
  HostAnswer<std::optional<Monitor>> primary_monitor() override { return one(wa::primary_monitor()); }
  HostAnswer<std::vector<Monitor>> monitors() override {
    auto list = wa::monitors();
    if (!list) return std::unexpected(list.error());
    std::vector<Monitor> out;
    // Each m is wrapped in a filled optional for the call, so convert returns a value and the
    // dereference holds.
    for (const auto& m : *list) out.push_back(*convert(m));
    return out;
  }
  HostAnswer<std::pair<double, double>> pointer_position() override { return wa::pointer_position(); }
  HostAnswer<void> set_size(std::uint32_t w, std::uint32_t h) override { return wa::set_size(w, h); }
  HostAnswer<void> set_position(std::int32_t x, std::int32_t y) override { return wa::set_position(x, y); }
  HostAnswer<void> set_size_limits(std::optional<SizeLimits> limits) override {
    // No value lifts the limits; write_geometry does this before it resizes, so the old mode's
    // limits cannot hold back the new size.
    if (!limits) return wa::set_size_limits(std::nullopt);
    // Caps before the cast: 3000000000 becomes 2147483647 instead of a negative number.
    auto i32 = [](std::uint32_t v) { return static_cast<std::int32_t>(std::min<std::uint32_t>(v, INT32_MAX)); };
    return wa::set_size_limits(
        wa::Limits{i32(limits->min.w), i32(limits->min.h), i32(limits->max.w), i32(limits->max.h)});
  }
  HostAnswer<void> set_resizable(bool resizable) override { return wa::set_resizable(resizable); }
  HostAnswer<void> unminimise() override { return wa::unminimise(); }
  HostAnswer<void> show() override { return wa::show(); }
  HostAnswer<void> hide() override { return wa::hide(); }
  HostAnswer<void> set_keep_above(bool above) override { return wa::set_keep_above(above); }
  HostAnswer<void> set_on_all_workspaces(bool all) override { return wa::set_on_all_workspaces(all); }
  HostAnswer<void> present_focused_later() override { return wa::present_focused_later(); }
  bool primary_button_down() override {
    // Stays false if the call to the main thread fails, so a failure reads as "not held". The
    // closure writes to this local, so it must have run before call_on_main returns.
    bool down = false;
    (void)shell::call_on_main([&down] { down = pointer::imp::primary_button_down(); });
    return down;
  }
  HostAnswer<bool> is_focused() override { return wa::is_focused(); }
};

ShellHost g_shell_host;
// Not owned: whoever installs a replacement keeps it alive until it is taken out again.
std::atomic<WindowHost*> g_replacement{nullptr};

}  // namespace

// Looks the host up on each call, so a reference kept from earlier does not follow a later
// set_host.
WindowHost& host() {
  WindowHost* replacement = g_replacement.load();
  return replacement ? *replacement : g_shell_host;
}

void set_host(WindowHost* replacement) { g_replacement.store(replacement); }

}  // namespace window_mode
