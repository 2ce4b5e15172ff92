// Putting the main window where it belongs and making it seen: presenting,
// hiding, surfacing, keeping it on screen, re-docking a drifted pill, placing
// it from the stored state, and the small window commands.
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/context.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "shell/actions.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/webview_health.h"
#include "shell/wm.h"
#include "shell/window_host.h"
#include "shell/window_mode.h"

namespace window_mode {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::window_mode";
using geometry::Rect;
using window_state::PersistedState;

std::unexpected<std::string> fail(std::string_view text) { return std::unexpected(std::string(text)); }

// "placement.cpp:42": the file name without its folders.
std::string site_text(const std::source_location& site) {
  std::string_view file = site.file_name();
  if (auto cut = file.find_last_of("/\\"); cut != std::string_view::npos) file.remove_prefix(cut + 1);
  return fmt::format("{}:{}", file, site.line());
}

geometry::Point at_point(const Rect& r) { return {r.x, r.y}; }

// What the surface log line says about the window after surfacing it.
std::string describe_window(WindowMode mode) {
  // A query that fails counts as not visible and not minimised here, so "hidden" in the log can
  // also mean that the window gave no answer.
  auto& window = host();
  if (!window.exists()) return fmt::format("{}, no window", window_state::to_log(mode));
  std::string text(window_state::to_log(mode));
  text += window.is_visible().value_or(false) ? ", visible" : ", hidden";
  if (window.is_minimised().value_or(false)) text += ", minimised";
  auto position = window.outer_position();
  auto size = window.outer_size();
  std::optional<Rect> rect;
  // Both answers are needed for a rectangle. With either one missing, nothing can be tested
  // against the monitors, and the line then ends in "OFF every monitor" as well.
  if (position && size) {
    rect = Rect{position->x, position->y, size->w, size->h};
    text += fmt::format(", at ({}, {}) {}x{}", rect->x, rect->y, rect->w, rect->h);
  } else {
    text += ", at no known rect";
  }
  bool seen = false;
  if (rect) {
    if (auto list = window.monitors()) {
      // Any overlap with a monitor's full area is enough, panels included, so a window hanging
      // halfway over an edge still counts as seen. This is looser than keep_on_screen, which goes
      // by the work area.
      for (const auto& m : *list) seen = seen || geometry::overlaps(*rect, m.area);
    }
  }
  text += seen ? ", on a monitor" : ", OFF every monitor";
  text += ", " + webview_health::describe();
  return text;
}

}  // namespace

// The state note_minimised saw last: 1 for minimised, 0 for not, and 255 until it has run once, so
// the first call always differs from it.
std::atomic<std::uint8_t> NOTE_MINIMISED_LAST{255};

void present(std::source_location site) {
  auto& window = host();
  if (!window.exists()) return;
  // When the window cannot answer, it counts as visible and not minimised. For visibility that
  // only changes the log text, because show() is called in every case.
  const bool minimised = window.is_minimised().value_or(false);
  const bool visible = window.is_visible().value_or(true);
  logging::info(kTarget, "present: {}{}", site_text(site),
                minimised ? " (was minimised)" : (!visible ? " (was hidden)" : ""));
  if (minimised) (void)window.unminimise();
  (void)window.show();
}

// The call site is handed on to present, so its log line names the site given here and not this
// function.
void present_focused(std::source_location site) {
  if (!host().exists()) return;
  present(site);
  // Taking the focus waits for the toolkit's idle time, after the show above.
  (void)host().present_focused_later();
}

void hide(std::source_location site) {
  auto& window = host();
  if (!window.exists()) return;
  logging::info(kTarget, "hide: {}", site_text(site));
  (void)window.hide();
}

// Puts the window right first and shows it afterwards, so it does not appear at a wrong place and
// then jump. surface_where_placed is the same without the correction.
void surface(AppContext& app, std::string_view reason, bool focus) {
  if (!host().exists()) return;
  keep_on_screen(app, reason);
  surface_where_placed(app, reason, focus);
}

void surface_where_placed(AppContext& app, std::string_view reason, bool focus) {
  if (!host().exists()) return;
  const auto mode = store(app)->get().mode;
  apply_always_on_top(app, on_top(app, mode));
  // A pill that lives only in the tray stays hidden here unless dictation is running. The log line
  // below is written either way, so "hidden" in it can be the intended result.
  const bool tray_only = mode == WindowMode::pill && tray_only_pill(app);
  if (!tray_only || dictation_pill().active()) {
    if (focus) {
      present_focused();
    } else {
      present();
    }
  }
  logging::info(kTarget, "{}: {}", reason, describe_window(mode));
}

void surface_on_second_launch(AppContext& app) {
  // Surfacing would leave such a pill hidden while no dictation runs, and a second launch would
  // then seem to do nothing.
  if (store(app)->get().mode == WindowMode::pill && tray_only_pill(app)) {
    // A hidden tray-only pill: the page expands it.
    shortcut::request_expand(app);
    return;
  }
  surface(app, "second launch", true);
}

void keep_on_screen(AppContext& app, std::string_view reason) {
  auto& window = host();
  if (!window.exists()) return;
  // A minimised window is presented before its rectangle is read, since everything below is judged
  // by that rectangle.
  if (window.is_minimised().value_or(false)) present();
  auto states = store(app);
  // A snapshot: the target and the field it is saved to both follow this mode, even if the stored
  // mode changes before the save.
  const auto st = states->get();
  const auto r = current_rect(app);
  if (!r) return;
  // The monitor under the centre, else the primary one (not the window's own:
  // that is the monitor the window may have been left on by mistake).
  const auto middle = geometry::centre(*r);
  std::optional<Monitor> mon;
  // The first test asks whether the query worked, the second whether a monitor lies at that point.
  // Failing either one leads to the primary monitor.
  if (auto at = window.monitor_at(middle.x, middle.y); at && *at) {
    mon = *at;
  } else if (auto primary = window.primary_monitor(); primary && *primary) {
    mon = *primary;
  }
  if (!mon) return;
  const Rect& area = mon->work_area;
  Rect target;
  // An expanded window may stand anywhere inside the work area, so it is moved only when some part
  // sticks out. A pill has exactly one right rectangle, its corner's, and one pixel of difference
  // in place or size is enough to move it.
  if (st.mode == WindowMode::expanded) {
    if (geometry::inside(*r, area)) return;
    target = geometry::fit_into(*r, area);
  } else {
    const auto pill = geometry::pill_size_physical(dictation_pill().active(), mon->scale);
    target = geometry::pill_rect(area, st.corner, pill.w, pill.h, geometry::margin_physical(mon->scale));
    if (*r == target) return;
  }
  logging::info(kTarget, "{}: {} at {} was not where it belongs; moving it to {} on {}", reason,
                window_state::to_log(st.mode), geometry::to_log(*r), geometry::to_log(target),
                geometry::optional_name(mon->name));
  // Leaving before the save keeps the stored position from naming a place the window never took.
  if (auto written = write_geometry(app, st.mode, target); !written) {
    logging::warn(kTarget, "could not put the window back on screen: {}", written.error());
    return;
  }
  states->update_and_save([&](PersistedState& s) {
    (st.mode == WindowMode::pill ? s.pillPos : s.expandedPos) = at_point(target);
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
}

// Returns true only when a new rectangle was written. An expanded window, an unknown rectangle or
// monitor, a pill of the right size and a failed write all give false. The expected flag changes
// nothing but the log level and text.
bool reassert_pill_if_drifted(AppContext& app, bool expected) {
  auto states = store(app);
  if (states->get().mode == WindowMode::expanded) return false;
  const auto r = current_rect(app);
  if (!r) return false;
  const auto middle = geometry::centre(*r);
  const auto mon = monitor_ctx(app, middle.x, middle.y);
  if (!mon) return false;
  const auto pill = geometry::pill_size_physical(dictation_pill().active(), mon->scale);
  // Only the size is compared. A pill of the right size that stands away from its corner is left
  // alone here; keep_on_screen is the one that also checks the place.
  if (r->w == pill.w && r->h == pill.h) return false;
  const Rect target = geometry::pill_rect(mon->work_area, states->get().corner, pill.w, pill.h,
                                          geometry::margin_physical(mon->scale));
  if (expected) {
    logging::debug(kTarget, "pill resized on purpose from {}x{} to {}x{} at ({}, {})", r->w, r->h, target.w, target.h,
                   target.x, target.y);
  } else {
    logging::warn(kTarget, "pill had drifted to {}x{} at ({}, {}); re-asserting {}x{} at ({}, {})", r->w, r->h, r->x,
                  r->y, target.w, target.h, target.x, target.y);
  }
  if (auto written = write_geometry(app, WindowMode::pill, target); !written) {
    logging::warn(kTarget, "could not re-assert the pill's geometry: {}", written.error());
    return false;
  }
  states->update_and_save([&](PersistedState& s) {
    s.pillPos = at_point(target);
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
  return true;
}

// Works out the target, writes it, then shows the window if asked, saves, logs and announces. A
// failure up to the write returns early, so nothing is shown, saved or announced, and the caller
// decides what the user sees.
Outcome place_from_state_showing(AppContext& app, bool announce_it, bool show) {
  auto states = store(app);
  const auto st = states->get();
  if (!host().exists()) return fail(kGone);
  const auto r = current_rect(app);
  // Without a known rectangle there is no centre to go by, so a fixed point near the top left of
  // the desktop picks the monitor.
  const geometry::Point probe = r ? geometry::centre(*r) : geometry::Point{100, 20};
  const auto mon = monitor_ctx(app, probe.x, probe.y);
  if (!mon) return fail(kNoMonitor);
  const auto pill = geometry::pill_size_physical(dictation_pill().active(), mon->scale);
  // The pill is never placed from a saved position: always its corner rectangle.
  const Rect p = geometry::pill_rect(mon->work_area, st.corner, pill.w, pill.h, geometry::margin_physical(mon->scale));
  // The pill's rectangle is worked out in both modes: the expanded target takes it as an input,
  // and it is saved as the pill's position below.
  const Rect target = st.mode == WindowMode::pill ? p : expanded_target(st, *mon, p);
  if (auto written = write_geometry(app, st.mode, target); !written) return written;
  if (show) {
    if (st.mode == WindowMode::pill && tray_only_pill(app)) {
      hide();
    } else if (st.mode == WindowMode::expanded) {
      // Only the expanded window takes the focus; a pill that is merely put in place leaves the
      // user's typing where it was.
      present_focused();
    } else {
      present();
    }
  }
  states->update_and_save([&](PersistedState& s) {
    s.pillPos = at_point(p);
    if (s.mode == WindowMode::expanded) s.expandedPos = at_point(target);
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
  logging::info(kTarget, "placed {} at {} on {} (scale {}), work area {}", window_state::to_log(st.mode),
                geometry::to_log(st.corner), geometry::optional_name(mon->name), geometry::shortest(mon->scale),
                geometry::to_log(mon->work_area));
  if (announce_it) announce(app, st.mode);
  return {};
}

void restore_on_startup(AppContext& app) {
  // Shown but not announced. If placing fails, nothing has been shown yet, so present() below
  // makes sure that the start does not end with an invisible window.
  if (auto placed = place_from_state_showing(app, false, true); !placed) {
    logging::warn(kTarget, "could not restore window geometry ({}); showing as-is", placed.error());
    present();
  }
}

void replace(AppContext& app, std::string_view reason) {
  logging::info(kTarget, "placing the window again {}", reason);
  // Neither shows nor announces, so a hidden window is not brought up by being placed again.
  if (auto placed = place_from_state_showing(app, false, false); !placed)
    logging::warn(kTarget, "could not place the window again {}: {}", reason, placed.error());
}

void note_minimised(AppContext& app) {
  auto& window = host();
  if (!window.exists()) return;
  const bool minimised = window.is_minimised().value_or(false);
  // Swapping in one atomic step means that repeated reports of the same state are logged once.
  // Starting from 255, the reports 0, 0, 1, 1, 0 give two lines: minimised at the first 1, and
  // back at the last 0.
  const std::uint8_t before = NOTE_MINIMISED_LAST.exchange(minimised ? 1 : 0);
  if (before == (minimised ? 1 : 0)) return;
  const auto mode = window_state::to_log(store(app)->get().mode);
  if (minimised) {
    // Going from 255 to 0 logs nothing, as a window first seen unminimised has not come back from
    // anything.
    logging::info(kTarget, "window minimised by the OS while {} (dictating: {})", mode, dictation_pill().active());
  } else if (before == 1) {
    logging::info(kTarget, "window back from minimised, {}", mode);
  }
}

void apply_always_on_top(AppContext&, bool on) {
  auto& window = host();
  if (!window.exists()) return;
  // A refusal is only logged, and the virtual desktop side is still told below.
  if (auto done = window.set_keep_above(on); !done)
    logging::warn(kTarget, "could not set always-on-top to {}: {}", on, done.error());
  virtual_desktops::set_floating(on);
}

void apply_window_settings(AppContext& app, const settings::Settings& record) {
  const auto mode = store(app)->get().mode;
  const bool dictating = dictation_pill().active();
  // The setting is one of three reasons to stay on top. It is taken from the record passed in, so
  // the result does not depend on whether that record has been stored yet.
  apply_always_on_top(app, mode == WindowMode::pill || dictating || record.alwaysOnTop);
  auto& window = host();
  if (!window.exists()) return;
  // Showing and hiding by the setting concerns an idle pill only; an expanded window, or one in
  // use for dictation, stays as it is.
  if (dictating || mode == WindowMode::expanded) return;
  // Unknown visibility counts as visible, so a failed query can lead to hiding the pill but not to
  // bringing it up.
  const bool visible = window.is_visible().value_or(true);
  const bool tray_wish = record.whenHidden == settings::WhenHidden::tray;
  if (tray::host_available()) {
    if (visible && tray_wish) {
      hide();
    } else if (!visible && !tray_wish) {
      present();
    }
  } else if (!visible) {
    // Without a tray icon to bring it back, the pill never disappears.
    present();
  }
}

void apply_loaded_settings(AppContext& app, const settings::Settings& record) {
  // The record is copied into the task because the caller's reference may be gone when the main
  // loop gets to it. The context is held by reference and has to outlive the task.
  shell::post_to_main([&app, record] {
    apply_window_settings(app, record);
    shortcut::reclaim_toggle(app, record);
  });
}

Outcome set_dock_corner(AppContext& app, geometry::DockCorner corner) {
  // The saved positions belong to the old corner, so both are cleared before placing reads the
  // state again. Placing then stores the pill's position anew, and the expanded one only in
  // expanded mode. If placing fails, the new corner stays stored.
  store(app)->update_and_save([corner](PersistedState& s) {
    s.corner = corner;
    s.pillPos.reset();
    s.expandedPos.reset();
  });
  return place_from_state_showing(app, true, true);
}

Outcome restore_default_size(AppContext& app) {
  auto states = store(app);
  // As a pill, the window itself is not touched; the default size is only stored for the expanded
  // mode.
  if (states->get().mode == WindowMode::pill) {
    states->update_and_save([](PersistedState& s) { s.expandedSize = geometry::kExpandedDefault; });
    return {};
  }
  const Rect r = current_rect(app).value_or(Rect{0, 0, geometry::kExpandedDefault.w, geometry::kExpandedDefault.h});
  const auto c = geometry::centre(r);
  const auto mon = monitor_ctx(app, c.x, c.y);
  if (!mon) return fail(kNoMonitor);
  const Rect& area = mon->work_area;
  // The default size is in logical units while rectangles are in physical pixels, hence the
  // conversion by this monitor's scale.
  const std::uint32_t w = geometry::to_physical(geometry::kExpandedDefault.w, mon->scale);
  const std::uint32_t h = geometry::to_physical(geometry::kExpandedDefault.h, mon->scale);
  // The edge nearer the work area's own edge stays where it is.
  const bool keep_right = c.x >= geometry::add_sat(area.x, area.w / 2);
  const bool keep_bottom = c.y >= geometry::add_sat(area.y, area.h / 2);
  // The widths are unsigned, so the subtraction is done in 64 bits to keep a negative result
  // negative: 300 - 800 gives -500 and not a huge number. The clamp below brings it back into 32
  // bits.
  const std::int64_t x = keep_right ? static_cast<std::int64_t>(geometry::right(r)) - w : r.x;
  const std::int64_t y = keep_bottom ? static_cast<std::int64_t>(geometry::bottom(r)) - h : r.y;
  auto clamp = [](std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
  };
  // Keeping an edge in place can still push the opposite one out of the work area, so fitting
  // comes last.
  const Rect target = geometry::fit_into({clamp(x), clamp(y), w, h}, area);
  if (auto written = write_geometry(app, WindowMode::expanded, target); !written) return written;
  states->update_and_save([&](PersistedState& s) {
    s.expandedSize = geometry::kExpandedDefault;
    s.expandedPos = at_point(target);
    s.monitorName = mon->name;
    s.scaleFactor = mon->scale;
  });
  logging::info(kTarget, "restored default expanded size on {}", geometry::optional_name(mon->name));
  return {};
}

void set_always_on_top(AppContext& app, bool enabled) {
  const auto mode = store(app)->get().mode;
  // Switching the setting off does not lower a pill or a window in use for dictation. Nothing is
  // stored here.
  apply_always_on_top(app, mode == WindowMode::pill || enabled || dictation_pill().active());
}

std::expected<bool, std::string> is_cursor_in_window(AppContext& app) {
  const auto r = current_rect(app);
  if (!r) return fail(kGone);
  auto pointer = host().pointer_position();
  if (!pointer) return fail(pointer.error());
  auto to_i32 = [](double v) -> std::int64_t {
    // NaN has to be caught first: it would pass through the clamp, and converting it to an integer
    // is undefined. The clamp does the same service for infinities and huge values.
    if (std::isnan(v)) return 0;
    const double rounded = std::round(v);  // halves away from zero
    return static_cast<std::int64_t>(std::clamp(rounded, double(INT32_MIN), double(INT32_MAX)));
  };
  const std::int64_t x = to_i32(pointer->first), y = to_i32(pointer->second);
  // The left and top edges belong to the window, the right and bottom ones do not: x 100 with
  // width 200 covers 100 to 299. The sums are made in 64 bits so that they cannot overflow.
  return r->x <= x && x < static_cast<std::int64_t>(r->x) + r->w && r->y <= y &&
         y < static_cast<std::int64_t>(r->y) + r->h;
}

}  // namespace window_mode
