/*
 * Turns the window's moved and resized events into one settling step after they go quiet, then
 * slides the window into a corner or records its place and size. An event outside the suppression
 * period bumps a generation and starts a time-out; when that fires with its generation still
 * current and the mouse button up, settle or record_expanded_size runs. A person's drag leads
 * through settle_expanded or settle_pill to move_to, whose slide advances frame by frame through
 * set_position. Each placement renews the suppression period, so the program's own moves do not
 * start another settle. Generations are compared rather than time-outs removed, so a stale
 * callback still fires but does nothing.
 */
#include "shell/snap.h"

#include <algorithm>
#include <cmath>

#include "base/context.h"
#include "platform/log.h"
#include "settings/window_cache.h"
#include "shell/timers.h"
#include "shell/window_host.h"
#include "shell/window_mode.h"

namespace snap {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::snap";
using geometry::Point;
using geometry::Rect;
using window_state::PersistedState;
using window_state::WindowMode;

// Converting a double outside the int32 range is undefined behaviour, so the value is clamped
// before the cast.
std::int32_t clamp_i32(double v) {
  return static_cast<std::int32_t>(std::clamp(v, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

Point at(const Rect& r) { return {r.x, r.y}; }

// One frame of a slide, `kFrameMs` after the previous one.
void slide_frame(AppContext& app, std::uint64_t generation, std::uint64_t started, Point from, Point to) {
  // The generation moves on when another slide starts, when cancel_pending runs or when the person
  // catches the window; this frame then ends the chain without moving anything.
  if (SLIDE_GENERATION.load() != generation) return;
  const double elapsed = static_cast<double>(epoch_ms() - started) / 1000.0;
  const double t = std::min(elapsed / kSlideSeconds, 1.0);
  // Fast at first, then slowing. Halfway through the 120 ms, at t = 0.5, eased is 1 - 0.0625 =
  // 0.9375, so a slide from 0 to 400 is already at 375.
  const double eased = 1.0 - std::pow(1.0 - t, 4);
  // The distances are taken in 64 bits, since two int32 places can lie further apart than an int32
  // holds. At t = 1 eased is exactly 1 and the sum is the target itself.
  const Point now{
      clamp_i32(static_cast<double>(from.x) + std::round(static_cast<double>(to.x - static_cast<std::int64_t>(from.x)) * eased)),
      clamp_i32(static_cast<double>(from.y) + std::round(static_cast<double>(to.y - static_cast<std::int64_t>(from.y)) * eased))};
  if (window_mode::host().primary_button_down()) {
    // The person caught the window in flight: the slide ends where it is and
    // the drag that follows settles as any other.
    SLIDE_GENERATION.fetch_add(1);
    // fetch_add returns the old value, so adding 1 gives the generation just made current; any
    // settle already waiting is superseded.
    schedule_move_settle(app, MOVE_GENERATION.fetch_add(1) + 1, kReleasePollMs);
    return;
  }
  set_position(app, now);
  // Checked after placing, so the last frame puts the window on the target before the chain stops.
  if (t >= 1.0) return;
  // The start time and both ends are passed on unchanged: the place follows from elapsed time, not
  // from a count of frames, and a late frame simply lands further along.
  timers::after(kFrameMs, [&app, generation, started, from, to] { slide_frame(app, generation, started, from, to); });
}

void settle_expanded(AppContext& app, bool snap_enabled) {
  const auto r = window_mode::current_rect(app);
  if (!r) return;
  const auto middle = geometry::centre(*r);
  const auto mon = window_mode::monitor_ctx(app, middle.x, middle.y);
  if (!mon) return;
  const std::int32_t margin = geometry::margin_physical(mon->scale);
  auto states = window_mode::store(app);
  // Read before the save below overwrites it; the last line needs it to tell whether the corner
  // changed.
  const auto previous = states->get().corner;
  if (!snap_enabled) {
    // Left where it was dropped, and remembered there.
    states->save_debounced([&](PersistedState& s) {
      s.pillPos.reset();
      s.expandedPos = at(*r);
      s.monitorName = mon->name;
      s.scaleFactor = mon->scale;
    });
    return;
  }
  // Already standing exactly in its remembered corner: no slide, no save, no announcement.
  if (at(*r) == corner_position(mon->work_area, previous, r->w, r->h, margin)) return;
  const auto corner = quadrant_corner(mon->work_area, middle);
  const Point target = corner_position(mon->work_area, corner, r->w, r->h, margin);
  // A window dropped exactly on another corner's place needs no slide, but the new corner is still
  // saved and announced.
  if (target != at(*r)) {
    if (!move_to(app, at(*r), target)) return;
    logging::info(kTarget, "snapped expanded window to {} at ({}, {}) on {}", geometry::to_log(corner), target.x,
                  target.y, geometry::optional_name(mon->name));
  }
  // Saves the target, not the present place: the slide has only been scheduled at this point.
  states->save_debounced([&](PersistedState& s) {
    s.corner = corner;
    s.pillPos.reset();
    s.expandedPos = target;
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
  if (corner != previous) window_mode::announce_corner(app, corner);
}

void settle_pill(AppContext& app, const PersistedState& st) {
  if (window_mode::reassert_pill_if_drifted(app, false)) return;
  const auto r = window_mode::current_rect(app);
  if (!r) return;
  // The real window's centre picks the monitor, while the quarter is judged further down by a
  // pill-sized box at the same top-left. The two centres differ whenever the window is not
  // pill-sized.
  const auto middle = geometry::centre(*r);
  const auto mon = window_mode::monitor_ctx(app, middle.x, middle.y);
  if (!mon) return;
  const auto pill = geometry::pill_size_physical(window_mode::dictation_pill().active(), mon->scale);
  const std::int32_t margin = geometry::margin_physical(mon->scale);
  if (at(*r) == corner_position(mon->work_area, st.corner, pill.w, pill.h, margin)) return;
  // The quarter is judged by a pill-sized box at the window's place.
  const Point box_centre{geometry::add_sat(r->x, pill.w / 2), geometry::add_sat(r->y, pill.h / 2)};
  const auto corner = quadrant_corner(mon->work_area, box_centre);
  const Point target = at(geometry::pill_rect(mon->work_area, corner, pill.w, pill.h, margin));
  if (corner == st.corner && target == at(*r)) return;
  // If the place is equal and only the corner differs, move_to places the window at once; should
  // that fail, the saved state keeps the old corner.
  if (!move_to(app, at(*r), target)) return;
  logging::info(kTarget, "snapped pill to {} at ({}, {}) on {}", geometry::to_log(corner), target.x, target.y,
                geometry::optional_name(mon->name));
  const bool changed = corner != st.corner;
  window_mode::store(app)->save_debounced([&](PersistedState& s) {
    s.corner = corner;
    s.pillPos = target;
    // The expanded window's saved place is dropped only when the corner changed; otherwise it is
    // kept.
    if (changed) s.expandedPos.reset();
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
  if (changed) window_mode::announce_corner(app, corner);
}

}  // namespace

// Set by on_moved when the button is down, and cleared by settle or cancel_pending.
std::atomic<bool> MOVED_BY_PERSON{false};
std::atomic<std::uint64_t> SUPPRESS_UNTIL_MS{0};
std::atomic<std::uint64_t> MOVE_GENERATION{0};
std::atomic<std::uint64_t> RESIZE_GENERATION{0};
std::atomic<std::uint64_t> SLIDE_GENERATION{0};

std::uint64_t epoch_ms() { return timers::now_ms(); }

// Waiting callbacks are not removed; they find a newer generation and return. The suppression
// period is left as it is.
void cancel_pending() {
  MOVED_BY_PERSON.store(false);
  MOVE_GENERATION.fetch_add(1);
  RESIZE_GENERATION.fetch_add(1);
  SLIDE_GENERATION.fetch_add(1);
}

void suppress_events() {
  const std::uint64_t until = epoch_ms() + kSuppressMs;
  std::uint64_t seen = SUPPRESS_UNTIL_MS.load();
  // A failed exchange reloads seen, so the loop ends once this time is stored or a later one is
  // found. With 1250 stored and now at 900, until is 1150 and 1250 stays.
  while (seen < until && !SUPPRESS_UNTIL_MS.compare_exchange_weak(seen, until)) {
  }
}

geometry::DockCorner quadrant_corner(const Rect& area, Point point) {
  // For an area at (0, 0) of 1920 by 1080 the middles are 960 and 540, so the point (960, 539)
  // belongs to topRight.
  const std::int32_t mid_x = geometry::add_sat(area.x, area.w / 2);
  const std::int32_t mid_y = geometry::add_sat(area.y, area.h / 2);
  const bool bottom = point.y >= mid_y, right = point.x >= mid_x;
  if (bottom) return right ? geometry::DockCorner::bottomRight : geometry::DockCorner::bottomLeft;
  return right ? geometry::DockCorner::topRight : geometry::DockCorner::topLeft;
}

Point corner_position(const Rect& area, geometry::DockCorner corner, std::uint32_t w, std::uint32_t h,
                      std::int32_t margin) {
  return at(geometry::pill_rect(area, corner, w, h, margin));
}

void on_moved(AppContext& app) {
  if (epoch_ms() < SUPPRESS_UNTIL_MS.load()) return;  // the program's own placement
  // One event with the button down marks the whole move, even if the last events arrive after the
  // release.
  if (!MOVED_BY_PERSON.load() && window_mode::host().primary_button_down()) MOVED_BY_PERSON.store(true);
  // Each event outdates the time-out before it, so settling starts 220 ms after the last one.
  schedule_move_settle(app, MOVE_GENERATION.fetch_add(1) + 1, kSettleMs);
}

void on_resized(AppContext& app) {
  if (epoch_ms() < SUPPRESS_UNTIL_MS.load()) return;
  schedule_resize_settle(app, RESIZE_GENERATION.fetch_add(1) + 1, kSettleMs);
}

void schedule_move_settle(AppContext& app, std::uint64_t generation, std::uint64_t delay_ms) {
  timers::after(delay_ms, [&app, generation] {
    if (MOVE_GENERATION.load() != generation) return;  // a newer event or a placement came
    if (window_mode::host().primary_button_down()) {
      // Polls under the same generation, so a newer move event or cancel_pending still ends the
      // polling.
      schedule_move_settle(app, generation, kReleasePollMs);  // wait for the release
      return;
    }
    settle(app);
  });
}

// Works like the move time-out but on its own generation, so a move and a resize in the same
// gesture do not cancel each other.
void schedule_resize_settle(AppContext& app, std::uint64_t generation, std::uint64_t delay_ms) {
  timers::after(delay_ms, [&app, generation] {
    if (RESIZE_GENERATION.load() != generation) return;
    if (window_mode::host().primary_button_down()) {
      schedule_resize_settle(app, generation, kReleasePollMs);
      return;
    }
    record_expanded_size(app);
  });
}

void settle(AppContext& app) {
  // Reads and clears the mark in one step, so the next move starts unmarked.
  if (!MOVED_BY_PERSON.exchange(false)) {
    window_mode::keep_on_screen(app, "moved by the system");
    return;
  }
  const auto st = window_mode::store(app)->get();
  if (st.mode == WindowMode::expanded) {
    settle_expanded(app, settings::window_settings(app).snapEnabled);
  } else {
    // The pill settles whatever "snapEnabled" says.
    settle_pill(app, st);
  }
}

void record_expanded_size(AppContext& app) {
  auto states = window_mode::store(app);
  if (states->get().mode == WindowMode::pill) {
    window_mode::reassert_pill_if_drifted(app, false);
    return;
  }
  const auto r = window_mode::current_rect(app);
  if (!r) return;
  const auto middle = geometry::centre(*r);
  const auto mon = window_mode::monitor_ctx(app, middle.x, middle.y);
  if (!mon) return;
  const double s = geometry::usable_scale(mon->scale);
  auto logical = [s](std::uint32_t v) {
    // Physical pixels to logical ones: 900 at s = 1.5 becomes 600. The limits keep the result at 1
    // or more and within what uint32 can hold.
    return static_cast<std::uint32_t>(std::max(1.0, std::min(std::round(v / s), 4294967295.0)));
  };
  states->save_debounced([&](PersistedState& st) {
    st.expandedSize = {logical(r->w), logical(r->h)};
    // Dragging the left or top edge moves the origin too, so the place is saved with the size;
    // unlike the size it is not divided by the scale.
    st.expandedPos = at(*r);
    st.monitorName = mon->name;
    st.scaleFactor = mon->scale;
  });
}

bool set_position(AppContext&, Point to) {
  auto& window = window_mode::host();
  if (!window.exists()) return false;
  if (auto placed = window.set_position(to.x, to.y); !placed) {
    logging::warn(kTarget, "snap failed: {}", placed.error());
    return false;
  }
  suppress_events();  // its moved event is the program's, not the person's
  return true;
}

bool move_to(AppContext& app, Point from, Point to) {
  if (from == to) return set_position(app, to);
  const std::uint64_t generation = SLIDE_GENERATION.fetch_add(1) + 1;  // ends any running slide
  // Covers the wait until the first frame, which renews the period through set_position. The true
  // returned below means the slide is scheduled, not finished.
  suppress_events();
  const std::uint64_t started = epoch_ms();
  timers::after(kFrameMs, [&app, generation, started, from, to] { slide_frame(app, generation, started, from, to); });
  return true;
}

void dock_to_configured_corner(AppContext& app) {
  const auto st = window_mode::store(app)->get();
  if (st.mode == WindowMode::pill) return;
  const auto r = window_mode::current_rect(app);
  if (!r) return;
  const auto middle = geometry::centre(*r);
  const auto mon = window_mode::monitor_ctx(app, middle.x, middle.y);
  if (!mon) return;
  // Uses the remembered corner rather than the quarter the window is in, so the corner is neither
  // saved nor announced again.
  const Point target =
      corner_position(mon->work_area, st.corner, r->w, r->h, geometry::margin_physical(mon->scale));
  if (target == at(*r)) return;
  if (!move_to(app, at(*r), target)) return;
  logging::info(kTarget, "snapping turned on; docked the window to {} at ({}, {}) on {}", geometry::to_log(st.corner),
                target.x, target.y, geometry::optional_name(mon->name));
  window_mode::store(app)->save_debounced([&](PersistedState& s) {
    s.expandedPos = target;
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
}

std::expected<void, std::string> set_snap_enabled(AppContext& app, bool enabled) {
  // Switching off moves nothing. The docking is handed to on_main and its outcome is not part of
  // the result.
  if (enabled) timers::on_main([&app] { dock_to_configured_corner(app); });
  return {};
}

}  // namespace snap
