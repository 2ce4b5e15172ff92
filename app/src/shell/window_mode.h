#pragma once
// The main window's two shapes, the pill and the expanded pad: switching
// between them, placing the window from the remembered state, bringing it
// forward, keeping it on screen and the small window settings. The stored mode
// in the window state store is the truth; every size and place change goes
// through `write_geometry`.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "shell/geometry.h"
#include "shell/window_state.h"

struct AppContext;
namespace settings { struct Settings; }

namespace window_mode {

using window_state::WindowMode;
using Outcome = std::expected<void, std::string>;

inline constexpr std::string_view kGone = "main window is gone";
inline constexpr std::string_view kNoMonitor = "no monitor available for the main window";

// The process-wide flag that dictation is active: the pill grows to 280 by 88
// and stays on top while it is set. The update installer reads it too.
class DictationPill {
 public:
  bool active() const { return active_.load(); }
  bool exchange(bool active) { return active_.exchange(active); }

 private:
  std::atomic<bool> active_{false};
};
DictationPill& dictation_pill();

// Increased at the start of every real mode switch.
extern std::atomic<std::uint64_t> MODE_CHANGES;
// The last minimised state seen by `note_minimised`: 0, 1, or 255 before the first.
extern std::atomic<std::uint8_t> NOTE_MINIMISED_LAST;

// The store in the context (loaded on first use when start-up did not load it).
std::shared_ptr<window_state::StateStore> store(AppContext& app);

// Geometry queries.
struct MonitorCtx {
  std::optional<std::string> name;
  geometry::Rect work_area;
  double scale = 1.0;  // raw
};
// The monitor under the point, else the window's, else the primary one.
std::optional<MonitorCtx> monitor_ctx(AppContext& app, std::int32_t x, std::int32_t y);
// Outer position with inner size; none when the window is missing or minimised.
std::optional<geometry::Rect> current_rect(AppContext& app);

// Rules shared by the operations.
// Where the expanded window goes: the saved place when it was recorded at this
// scale and fits the work area, else grown out of `anchor` at the dock corner
// and fitted into the work area.
geometry::Rect expanded_target(const window_state::PersistedState& st, const MonitorCtx& mon,
                               const geometry::Rect& anchor);
bool on_top(AppContext& app, WindowMode mode);
bool tray_only_pill(AppContext& app);

// Mode switches.
Outcome request_mode_with(AppContext& app, WindowMode mode, bool activate);
Outcome transition_to(AppContext& app, WindowMode mode, bool activate);
Outcome write_geometry(AppContext& app, WindowMode mode, const geometry::Rect& r);
void announce(AppContext& app, WindowMode mode);
void announce_corner(AppContext& app, geometry::DockCorner corner);
void set_dictation_active(AppContext& app, bool active);

// Presentation (the site is where the caller stands, for the log).
void present(std::source_location site = std::source_location::current());
void present_focused(std::source_location site = std::source_location::current());
void hide(std::source_location site = std::source_location::current());
void surface(AppContext& app, std::string_view reason, bool focus);
// Surfacing right after writing a place inside the work area: the window is not
// judged again, because until the window manager has carried out the move it
// can report the new size at the old place and look as if it hung off screen.
void surface_where_placed(AppContext& app, std::string_view reason, bool focus);
void surface_on_second_launch(AppContext& app);

// Placement.
void keep_on_screen(AppContext& app, std::string_view reason);
bool reassert_pill_if_drifted(AppContext& app, bool expected);
Outcome place_from_state_showing(AppContext& app, bool announce, bool show);
void restore_on_startup(AppContext& app);
void replace(AppContext& app, std::string_view reason);
void note_minimised(AppContext& app);
void apply_always_on_top(AppContext& app, bool on);
void apply_window_settings(AppContext& app, const settings::Settings& record);
// Registered with the settings: hands `apply_window_settings` to the main thread.
void apply_loaded_settings(AppContext& app, const settings::Settings& record);

// The page's window commands.
Outcome set_dock_corner(AppContext& app, geometry::DockCorner corner);
Outcome restore_default_size(AppContext& app);
void set_always_on_top(AppContext& app, bool enabled);
std::expected<bool, std::string> is_cursor_in_window(AppContext& app);

}  // namespace window_mode
