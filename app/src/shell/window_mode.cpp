// Geometry queries, mode switches, the one geometry writer, announcements and
// the dictation flag.
#include "shell/window_mode.h"

#include <cmath>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/context.h"
#include "platform/log.h"
#include "settings/window_cache.h"
#include "shell/actions.h"
#include "shell/tray.h"
#include "shell/wm.h"
#include "shell/snap.h"
#include "shell/timers.h"
#include "shell/window_host.h"

namespace window_mode {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::window_mode";
using geometry::Rect;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

std::int32_t clamp_i32(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

std::atomic<std::uint64_t> MODE_CHANGES{0};

DictationPill& dictation_pill() {
  static DictationPill flag;
  return flag;
}

std::shared_ptr<window_state::StateStore> store(AppContext& app) {
  static std::mutex loading;
  std::lock_guard guard(loading);
  if (!app.window_state) app.window_state = window_state::StateStore::load(app);
  return app.window_state;
}

std::optional<MonitorCtx> monitor_ctx(AppContext&, std::int32_t x, std::int32_t y) {
  auto& window = host();
  if (!window.exists()) return std::nullopt;
  std::optional<Monitor> found;
  // Each query's failure just moves on to the next one.
  if (auto at = window.monitor_at(x, y); at && *at) {
    found = *at;
  } else if (auto current = window.current_monitor(); current && *current) {
    found = *current;
  } else if (auto primary = window.primary_monitor(); primary && *primary) {
    found = *primary;
  }
  if (!found) return std::nullopt;
  return MonitorCtx{found->name, found->work_area, found->scale};
}

std::optional<Rect> current_rect(AppContext&) {
  auto& window = host();
  if (!window.exists()) return std::nullopt;
  if (auto minimised = window.is_minimised(); minimised && *minimised) return std::nullopt;
  auto position = window.outer_position();
  auto size = window.inner_size();
  if (!position || !size) return std::nullopt;
  return Rect{position->x, position->y, size->w, size->h};
}

bool on_top(AppContext& app, WindowMode mode) {
  return mode == WindowMode::pill || dictation_pill().active() || settings::window_settings(app).alwaysOnTop;
}

bool tray_only_pill(AppContext& app) {
  return tray::host_available() && settings::window_settings(app).whenHidden == settings::WhenHidden::tray;
}

namespace {

// A saved expanded position is trusted only at the same scale and wholly inside the work area.
std::optional<geometry::Point> trusted_expanded_pos(const window_state::PersistedState& st, const MonitorCtx& mon,
                                                    geometry::Size size) {
  if (!st.expandedPos) return std::nullopt;
  const double saved = st.scaleFactor, now = mon.scale;
  if (!(std::isfinite(saved) && saved > 0 && std::isfinite(now) && now > 0)) return std::nullopt;
  if (std::fabs(saved - now) > geometry::kScaleTolerance) return std::nullopt;
  if (!geometry::inside({st.expandedPos->x, st.expandedPos->y, size.w, size.h}, mon.work_area)) return std::nullopt;
  return st.expandedPos;
}

}  // namespace

namespace {
Rect anchored_expanded(const Rect& anchor, geometry::DockCorner corner, geometry::Size size, const Rect& area) {
  const std::int64_t x = geometry::is_right(corner)
                             ? static_cast<std::int64_t>(geometry::right(anchor)) - size.w
                             : static_cast<std::int64_t>(anchor.x);
  const std::int64_t y = geometry::is_bottom(corner)
                             ? static_cast<std::int64_t>(geometry::bottom(anchor)) - size.h
                             : static_cast<std::int64_t>(anchor.y);
  return geometry::fit_into({clamp_i32(x), clamp_i32(y), size.w, size.h}, area);
}
}  // namespace

Rect expanded_target(const window_state::PersistedState& st, const MonitorCtx& mon, const Rect& anchor) {
  const geometry::Size size = geometry::expanded_physical(st.expandedSize, mon.scale);
  if (auto saved = trusted_expanded_pos(st, mon, size)) return {saved->x, saved->y, size.w, size.h};
  return anchored_expanded(anchor, st.corner, size, mon.work_area);
}

namespace {
// GTK can lay the window out again before the X server's answer to a resize has
// reached it, and then sizes it from what it last knew, held to the new limits:
// under load an expanded pad stood at its smallest, 320 x 240. For a short while
// after a geometry write, a window found at another size than the write gave it
// is given that size again, unless a newer write has come since.
constexpr std::uint64_t kSizeChecksMs[] = {120, 400, 1000};
std::atomic<std::uint64_t> GEOMETRY_WRITES{0};

void hold_size(const Rect& target) {
  const std::uint64_t write = GEOMETRY_WRITES.fetch_add(1) + 1;
  for (const auto delay : kSizeChecksMs) {
    timers::after(delay, [target, write] {
      if (GEOMETRY_WRITES.load() != write) return;
      auto& window = host();
      if (!window.exists()) return;
      const auto size = window.inner_size();
      if (!size || (size->w == target.w && size->h == target.h)) return;
      logging::info(kTarget, "the window stood at {}x{} after the switch, not {}x{}; sizing it again", size->w,
                    size->h, target.w, target.h);
      (void)window.set_size(target.w, target.h);
    });
  }
}
}  // namespace

Outcome request_mode_with(AppContext& app, WindowMode mode, bool activate) {
  const auto stored = store(app)->get();
  if (stored.mode == mode) {
    // Nothing moves: bring an open pad forward if asked, and tell the page again.
    if (mode == WindowMode::expanded && activate) surface(app, "open while open", true);
    announce(app, mode);
    return {};
  }
  return transition_to(app, mode, activate);
}

Outcome transition_to(AppContext& app, WindowMode mode, bool activate) {
  MODE_CHANGES.fetch_add(1);
  auto states = store(app);
  const auto st = states->get();
  auto& window = host();
  if (!window.exists()) return fail(kGone);
  if (auto minimised = window.is_minimised(); minimised && *minimised) (void)window.unminimise();

  const Rect current = current_rect(app).value_or(Rect{0, 0, geometry::kPill.w, geometry::kPill.h});
  const auto middle = geometry::centre(current);
  const auto mon = monitor_ctx(app, middle.x, middle.y);
  if (!mon) return fail(kNoMonitor);
  const geometry::Point was{current.x, current.y};

  if (mode == WindowMode::expanded) {
    // Grows out of the pill at its corner unless the saved place is trusted.
    const Rect target = expanded_target(st, *mon, current);
    if (auto written = write_geometry(app, mode, target); !written) return written;
    states->update_and_save([&](window_state::PersistedState& s) {
      s.mode = WindowMode::expanded;
      s.pillPos = was;
      s.expandedPos = geometry::Point{target.x, target.y};
      s.monitorName = mon->name;
      s.scaleFactor = mon->scale;
    });
    surface_where_placed(app, "expand", activate);
  } else {
    const geometry::Size remembered = geometry::expanded_logical({current.w, current.h}, mon->scale);
    const auto pill = geometry::pill_size_physical(dictation_pill().active(), mon->scale);
    const Rect target =
        geometry::pill_rect(mon->work_area, st.corner, pill.w, pill.h, geometry::margin_physical(mon->scale));
    if (auto written = write_geometry(app, mode, target); !written) return written;
    if (tray_only_pill(app)) {
      hide();
    } else {
      present();
    }
    states->update_and_save([&](window_state::PersistedState& s) {
      s.mode = WindowMode::pill;
      s.pillPos = geometry::Point{target.x, target.y};
      s.expandedSize = remembered;
      s.expandedPos = was;
      s.monitorName = mon->name;
      s.scaleFactor = mon->scale;
    });
  }
  logging::info(kTarget, "mode -> {} at {} on {} (scale {})", window_state::to_log(mode), geometry::to_log(st.corner),
                geometry::optional_name(mon->name), geometry::shortest(mon->scale));
  announce(app, mode);
  return {};
}

Outcome write_geometry(AppContext& app, WindowMode mode, const Rect& r) {
  auto& window = host();
  if (!window.exists()) return fail(kGone);
  snap::cancel_pending();
  if (auto cleared = window.set_size_limits(std::nullopt); !cleared) return fail(cleared.error());
  if (auto resizable = window.is_resizable(); !resizable || !*resizable) {
    if (auto made = window.set_resizable(true); !made) return fail(made.error());
  }
  if (!window.exists()) return fail(kGone);
  const auto current = current_rect(app);
  // Moving first when the window grows toward the top or left keeps it from
  // reaching past the far edges for a moment.
  if (current && (r.x < current->x || r.y < current->y)) {
    if (auto moved = window.set_position(r.x, r.y); !moved) return fail(moved.error());
    if (auto sized = window.set_size(r.w, r.h); !sized) return fail(sized.error());
  } else {
    if (auto sized = window.set_size(r.w, r.h); !sized) return fail(sized.error());
    if (auto moved = window.set_position(r.x, r.y); !moved) return fail(moved.error());
  }
  SizeLimits limits{geometry::kExpandedMin, geometry::kExpandedMax};
  if (mode == WindowMode::pill) {
    // A pill cannot be resized by hand.
    const auto pill = geometry::pill_size(dictation_pill().active());
    limits = {pill, pill};
  }
  if (auto limited = window.set_size_limits(limits); !limited) return fail(limited.error());
  hold_size(r);
  apply_always_on_top(app, on_top(app, mode));
  snap::suppress_events();
  return {};
}

void announce(AppContext& app, WindowMode mode) {
  const auto corner = store(app)->get().corner;
  nlohmann::ordered_json payload{{"mode", window_state::to_json_name(mode)}, {"corner", geometry::to_json_name(corner)}};
  try {
    if (app.events) app.events->emit("mode-changed", payload);
  } catch (...) {
    // The page missing one announcement is not worth failing the switch for.
  }
  tray::refresh_hide_item(app, mode == WindowMode::expanded);
}

void announce_corner(AppContext& app, geometry::DockCorner corner) {
  try {
    if (app.events) app.events->emit("corner-changed", nlohmann::ordered_json{{"corner", geometry::to_json_name(corner)}});
  } catch (...) {
  }
}

void set_dictation_active(AppContext& app, bool active) {
  dictation_pill().exchange(active);
  reassert_pill_if_drifted(app, true);
  const auto mode = store(app)->get().mode;
  apply_always_on_top(app, mode == WindowMode::pill || active || settings::window_settings(app).alwaysOnTop);
  if (mode == WindowMode::pill && tray_only_pill(app)) {
    // A tray-only pill is seen exactly while dictating.
    if (active) {
      present();
    } else {
      hide();
    }
  }
}

}  // namespace window_mode
