/*
 * Checks the window operations of `window_mode` against a fake host, a hand-driven clock and a
 * private folder. A test seeds the fake window and the stored state, calls one operation, then
 * compares what it left behind: the window's rectangle, limits and flags, the saved `window.json`,
 * the recorded events and the log. The expected rectangles are worked out by hand from the work
 * area in use, so a change to a size or margin constant shows up here as changed numbers. The
 * dictation flag, the settings cache and the last minimised state live outside the fixture, so
 * `reset` puts them back before each test and inside several of the case loops.
 */
#include "shell/window_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "base/context.h"
#include "settings/read.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "shell/commands.h"
#include "shell/fake_host.h"
#include "shell/manual_clock.h"
#include "shell/snap.h"
#include "shell/test_support.h"

namespace window_mode {
namespace {

using geometry::DockCorner;
using geometry::Rect;
using json = command::json;
using logging::Level;
using window_state::PersistedState;

// Settings are read from the data folder; this process gets a private one.
const shell_test::TempDir& data_dir() {
  // Local to the function so that it is built on first use. The namespace-level initialiser below
  // calls this during static initialisation, when an object defined elsewhere might not exist yet.
  static shell_test::TempDir dir;
  return dir;
}
// Runs before `main` enters the tests, so the variable is in place before a test body can read
// settings. The last argument of `setenv` replaces a value inherited from the environment, and the
// constant is true only when the call reported success.
const bool kDataDirSet = [] { return setenv("MURRELET_DATA_DIR", data_dir().path().c_str(), 1) == 0; }();

// Owns the host, clock, store, recorder and log that the operations work on through `app`. Its
// helpers come in two kinds: `pill_at`, `stored` and `use_settings` prepare state, while `saved`
// and `sent` read results back.
class WindowModes : public ::testing::Test {
 protected:
  // The size checks after a switch wait on this clock, not the event loop.
  shell_test::ManualClock clock;

  // The assertion is fatal, so when the data folder could not be set, googletest skips the test
  // body and no operation gets to run against some other folder.
  void SetUp() override {
    ASSERT_TRUE(kDataDirSet);
    host.install();
    reset();
  }

  // A fresh start: one shown-nowhere window on one monitor, no file, no events.
  void reset() {
    // Has to come before `load_from` below. With the file still there, the store would start from
    // the previous case's record instead of the defaults, which are a pill at the bottom right
    // with no saved places.
    std::filesystem::remove(dir.path() / "window.json");
    host.window = shell_test::FakeHost::Window{};
    host.screens = {{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
    host.current.reset();
    host.failing.clear();
    host.calls.clear();
    host.focus_requests = 0;
    host.pointer = std::pair{0.0, 0.0};
    // `app` and the fixture must share the same recorder, because operations send through
    // `app.events` while `sent` reads `recorder`. A new one for each reset also drops the events
    // of the case before.
    recorder = std::make_shared<events::Recorder>();
    app.events = recorder;
    app.window_state = window_state::StateStore::load_from(dir.path() / "window.json");
    use_settings(true, settings::WhenHidden::pill);
    dictation_pill().exchange(false);
    // 255 stands for no state seen yet. Left at 0 or 1 from an earlier test, it would change which
    // call to `note_minimised` counts as a change.
    NOTE_MINIMISED_LAST = 255;
    log.clear();
  }

  // Puts the two values straight into the settings cache under the settings path, without writing
  // a settings file. Everything else in the record keeps its default.
  void use_settings(bool always_on_top, settings::WhenHidden when_hidden) {
    auto record = settings::Settings::defaults();
    record.alwaysOnTop = always_on_top;
    record.whenHidden = when_hidden;
    auto cache = settings::window_settings_cache();
    cache->watch(settings::settings_path());
    cache->saw(settings::settings_path(), record);
  }

  // A pill docked bottom right on the 1920x1040 work area, shown.
  void pill_at(Rect r) {
    // Sets the fake window's fields directly, so no geometry write takes place and the stored
    // state does not change. The rectangle may lie anywhere; the drift test uses this to put a
    // pill away from its corner.
    host.window->rect = r;
    host.window->visible = true;
  }
  // Changes the store and also writes `window.json`, then forgets the host calls made so far so
  // that a test counts only its own. A test that wants to prove nothing was saved must delete the
  // file after calling this.
  void stored(const std::function<void(PersistedState&)>& change) {
    app.window_state->update_and_save(change);
    host.calls.clear();
  }
  // Reads the file and not the store in memory, so a passing check means the change reached the
  // disk. An unreadable file is reported as a failure and the test goes on with default values.
  PersistedState saved() {
    auto text = shell_test::read_file(dir.path() / "window.json");
    auto parsed = window_state::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(PersistedState{});
  }
  // Payloads of one event in the order they were sent, so `back()` is the latest and the size is
  // the number of times it was announced.
  std::vector<json> sent(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : recorder->sent())
      if (event == name) out.push_back(payload);
    return out;
  }
  // Calls the handler directly, without a dispatcher. The name still has to be the command's own,
  // since it is quoted in the argument errors that `CommandsOfThePage` compares word for word.
  command::Result run(command::Result (*handler)(command::Call&), const char* name, json args = json::object()) {
    command::Call call{name, command::Args(name, args), app};
    return handler(call);
  }

  shell_test::TempDir dir;
  shell_test::CapturedLog log;
  shell_test::FakeHost host;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  AppContext app;
};

// The 200x40 pill with a margin of 8 to the work area: x = 1920 - 8 - 200 = 1712 and y = 1040 - 8
// - 40 = 992.
const Rect kPillBottomRight{1712, 992, 200, 40};

// The pad keeps the pill's bottom-right corner at (1912, 1032): 1912 - 440 = 1472 and 1032 - 560 =
// 472. One switch must store both places, so that each shape can be found again.
TEST_F(WindowModes, ExpandingAPillGrowsOutOfItsCornerAndRemembersBothShapes) {
  pill_at(kPillBottomRight);
  // `reset` leaves this counter alone, so it keeps growing from test to test and only the
  // difference means anything.
  const auto changes = MODE_CHANGES.load();
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true));

  EXPECT_EQ(host.window->rect, (Rect{1472, 472, 440, 560}));
  EXPECT_EQ(MODE_CHANGES.load(), changes + 1);
  ASSERT_TRUE(host.window->limits);
  EXPECT_EQ(host.window->limits->min, geometry::kExpandedMin);
  EXPECT_EQ(host.window->limits->max, geometry::kExpandedMax);
  EXPECT_TRUE(host.window->resizable);
  EXPECT_TRUE(host.window->above);  // alwaysOnTop is on by default
  EXPECT_EQ(host.focus_requests, 1);

  const auto s = saved();
  EXPECT_EQ(s.mode, WindowMode::expanded);
  EXPECT_EQ(s.pillPos, (geometry::Point{1712, 992}));
  EXPECT_EQ(s.expandedPos, (geometry::Point{1472, 472}));
  EXPECT_EQ(s.monitorName, "screen-0");
  EXPECT_EQ(s.expandedSize, geometry::kExpandedDefault);

  // Fatal because the next line indexes the first payload, which must exist.
  ASSERT_EQ(sent("mode-changed").size(), 1u);
  EXPECT_EQ(sent("mode-changed")[0], (json{{"mode", "expanded"}, {"corner", "bottomRight"}}));
  EXPECT_TRUE(log.has(Level::info, "mode -> Expanded at BottomRight on Some(\"screen-0\") (scale 1)"));
  EXPECT_TRUE(log.has(Level::info, "expand: Expanded, visible, at (1472, 472) 440x560, on a monitor"));
}

TEST_F(WindowModes, ASwitchPutsBackTheSizeALaterLayoutTookFromTheWindow) {
  // GTK laying the window out from a stale size held to the new limits: the pad at
  // its smallest. The checks after the switch give it its size again, and a window
  // that kept its size, or a newer switch, is left alone.
  pill_at(kPillBottomRight);
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true));
  // Shrinks the window behind the module's back to 320x240, leaving its place alone. The check
  // that runs as the clock moves has to notice the size and write 440x560 again.
  host.window->rect.w = geometry::kExpandedMin.w;
  host.window->rect.h = geometry::kExpandedMin.h;
  clock.advance(150);
  EXPECT_EQ(host.window->rect, (Rect{1472, 472, 440, 560}));
  EXPECT_TRUE(log.has(Level::info, "the window stood at 320x240 after the switch, not 440x560; sizing it again"));

  // Once the size is right, later checks must not write it again; otherwise they would fight a
  // user who resizes the window.
  host.calls.clear();
  clock.advance(2000);
  EXPECT_EQ(std::count(host.calls.begin(), host.calls.end(), "set_size"), 0);

  ASSERT_TRUE(request_mode_with(app, WindowMode::pill, true));
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true));
  host.calls.clear();
  host.window->rect.w = 500;  // the first switch's checks must not act on the newest one's window
  ASSERT_TRUE(request_mode_with(app, WindowMode::pill, true));
  host.window->rect.w = 300;
  clock.advance(2000);
  EXPECT_EQ(host.window->rect, (Rect{1712, 992, 200, 40}));

  // A dictation that grows the pill right after a switch is a newer placement: the
  // switch's checks leave the dictating pill alone.
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true));
  ASSERT_TRUE(request_mode_with(app, WindowMode::pill, true));
  // Grows the pill to 280x88 while the checks of the last switch are still waiting for 200x40. If
  // one of them acted, it would shrink the pill in the middle of a dictation.
  set_dictation_active(app, true);
  clock.advance(2000);
  EXPECT_EQ(host.window->rect, (Rect{1632, 944, 280, 88}));
  set_dictation_active(app, false);
}

TEST_F(WindowModes, AnExpansionIsNotMovedAgainBeforeTheWindowManagerHasCarriedItOut) {
  // Until the move lands the window reads as the pad's size at the pill's place,
  // hanging off the screen; pulling it in then would leave the pad off its corner.
  pill_at(kPillBottomRight);
  // Holds the move back while the size takes effect, so the window reads as 440x560 at (1712, 992)
  // and reaches to (2152, 1552) on a 1920x1040 work area. Judging it then would count it as off
  // screen, which is why the switch ends in `surface_where_placed`.
  host.moves_wait = true;
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, false));
  host.finish_move();
  EXPECT_EQ(host.window->rect, (Rect{1472, 472, 440, 560}));
  EXPECT_FALSE(log.has(Level::info, "was not where it belongs"));
  EXPECT_EQ(saved().expandedPos, (geometry::Point{1472, 472}));
}

// A saved place is used only when its scale is close enough and the whole window fits there. For
// example, x 1700 with width 440 ends at 2140, past 1920, so the pad is grown out of the pill
// instead. A scale of 1.005 still passes against 1.0, while 1.5 and not-a-number do not. The
// squeezed case grows up from a bottom edge at 140 to y -420 and is then moved to 0.
TEST_F(WindowModes, WhereTheExpandedWindowGoes) {
  struct Case {
    const char* what;
    Rect pill;
    DockCorner corner;
    std::optional<geometry::Point> saved_pos;
    double saved_scale;
    Rect want;
  } cases[] = {
      {"saved place at the same scale", kPillBottomRight, DockCorner::bottomRight, geometry::Point{300, 200}, 1.0,
       {300, 200, 440, 560}},
      {"saved place within the scale tolerance", kPillBottomRight, DockCorner::bottomRight, geometry::Point{300, 200},
       1.005, {300, 200, 440, 560}},
      {"saved at another scale", kPillBottomRight, DockCorner::bottomRight, geometry::Point{300, 200}, 1.5,
       {1472, 472, 440, 560}},
      {"saved place partly off the work area", kPillBottomRight, DockCorner::bottomRight, geometry::Point{1700, 700},
       1.0, {1472, 472, 440, 560}},
      {"saved scale not a number", kPillBottomRight, DockCorner::bottomRight, geometry::Point{300, 200}, std::nan(""),
       {1472, 472, 440, 560}},
      {"top left pill grows down and right", {8, 8, 200, 40}, DockCorner::topLeft, std::nullopt, 1.0,
       {8, 8, 440, 560}},
      {"pill near the top grows down and is fitted", {1712, 8, 200, 40}, DockCorner::topRight, std::nullopt, 1.0,
       {1472, 8, 440, 560}},
      {"bottom-left pill squeezed against the top is fitted", {8, 100, 200, 40}, DockCorner::bottomLeft,
       std::nullopt, 1.0, {8, 0, 440, 560}},
  };
  for (const auto& c : cases) {
    reset();
    pill_at(c.pill);
    // Starts again from a default record, whose mode is pill, so the request below is a real
    // switch and not a refresh.
    stored([&](PersistedState& s) {
      s = PersistedState{};
      s.corner = c.corner;
      s.expandedPos = c.saved_pos;
      s.scaleFactor = c.saved_scale;
    });
    ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true)) << c.what;
    EXPECT_EQ(host.window->rect, c.want) << c.what;
  }
}

// A request for the mode already stored must not write geometry, save, or count as a switch. It
// still sends `mode-changed`, so a page that asks gets an answer each time.
TEST_F(WindowModes, AskingForTheStoredModeOnlyRefreshes) {
  host.window->rect = {1472, 472, 440, 560};
  host.window->visible = true;
  stored([](PersistedState& s) { s.mode = WindowMode::expanded; });
  // `stored` has just written this file; removing it lets the last check show that neither request
  // saved anything.
  std::filesystem::remove(dir.path() / "window.json");
  const auto changes = MODE_CHANGES.load();

  // Without `activate` the host is not touched at all; with it, as further down, the window is
  // brought forward and focused but keeps its rectangle.
  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, false));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(sent("mode-changed").size(), 1u);

  ASSERT_TRUE(request_mode_with(app, WindowMode::expanded, true));
  EXPECT_EQ(host.window->rect, (Rect{1472, 472, 440, 560}));
  EXPECT_EQ(host.count("set_size") + host.count("set_position"), 0u);
  EXPECT_EQ(host.focus_requests, 1);
  EXPECT_TRUE(log.has(Level::info, "open while open: Expanded, visible"));
  EXPECT_EQ(sent("mode-changed").size(), 2u);
  EXPECT_EQ(MODE_CHANGES.load(), changes);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window.json"));  // nothing saved
}

// At scale 2 the sizes and places use different units: the size is stored logically, 880x1120
// becoming 440x560, while the places stay in physical pixels. The pill is 400x80 physical with a
// margin of 16, so x = 3840 - 16 - 400 = 3424 and y = 2080 - 16 - 80 = 1984.
TEST_F(WindowModes, CollapsingRemembersTheExpandedSizeInLogicalPixels) {
  host.screens = {{"big", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}};
  host.window->rect = {1000, 600, 880, 1120};
  host.window->visible = true;
  stored([](PersistedState& s) { s.mode = WindowMode::expanded; });

  ASSERT_TRUE(request_mode_with(app, WindowMode::pill, true));
  EXPECT_EQ(host.window->rect, (Rect{3424, 1984, 400, 80}));
  ASSERT_TRUE(host.window->limits);
  EXPECT_EQ(host.window->limits->min, geometry::kPill);  // logical: cannot be resized by hand
  EXPECT_EQ(host.window->limits->max, geometry::kPill);
  EXPECT_TRUE(host.window->visible);
  EXPECT_EQ(host.focus_requests, 0);
  const auto s = saved();
  EXPECT_EQ(s.mode, WindowMode::pill);
  EXPECT_EQ(s.expandedSize, (geometry::Size{440, 560}));
  EXPECT_EQ(s.expandedPos, (geometry::Point{1000, 600}));
  EXPECT_EQ(s.pillPos, (geometry::Point{3424, 1984}));
  EXPECT_EQ(s.scaleFactor, 2.0);
  EXPECT_EQ(sent("mode-changed").back(), (json{{"mode", "pill"}, {"corner", "bottomRight"}}));
  EXPECT_TRUE(log.has(Level::info, "mode -> Pill at BottomRight on Some(\"big\") (scale 2)"));
}

// With no readable position the switch still goes through, taking a pill-sized box at (0, 0) as
// the old window. Its 200x40 is raised to the smallest expanded size, 320x240, before it is
// stored, so the next expansion cannot come out pill-sized.
TEST_F(WindowModes, CollapsingAnUnreadableWindowStartsFromThePillBox) {
  host.window->rect = {500, 500, 600, 700};
  stored([](PersistedState& s) { s.mode = WindowMode::expanded; });
  host.failing = {"outer_position"};
  ASSERT_TRUE(request_mode_with(app, WindowMode::pill, true));
  const auto s = saved();
  EXPECT_EQ(s.expandedSize, (geometry::Size{320, 240}));
  EXPECT_EQ(s.expandedPos, (geometry::Point{0, 0}));
}

// A failed switch must leave the stored mode as it was, because that mode is the truth for later
// placements. The caller gets the reason as text, including the host's own message when a geometry
// call is refused.
TEST_F(WindowModes, SwitchFailures) {
  const auto changes = MODE_CHANGES.load();
  host.window.reset();
  EXPECT_EQ(request_mode_with(app, WindowMode::expanded, true), std::unexpected(std::string(kGone)));
  // The counter goes up before the window is looked for, so even a switch that fails at once is
  // counted.
  EXPECT_EQ(MODE_CHANGES.load(), changes + 1);

  host.window = shell_test::FakeHost::Window{};
  host.screens.clear();
  EXPECT_EQ(request_mode_with(app, WindowMode::expanded, true), std::unexpected(std::string(kNoMonitor)));

  reset();
  pill_at(kPillBottomRight);
  // The refusal comes in the middle of the geometry write. Since the mode is stored and announced
  // only after that write succeeds, the store still says pill, no event is sent and no file
  // appears.
  host.failing = {"set_size"};
  EXPECT_EQ(request_mode_with(app, WindowMode::expanded, true), std::unexpected(std::string("set_size refused")));
  EXPECT_EQ(app.window_state->get().mode, WindowMode::pill);
  EXPECT_TRUE(sent("mode-changed").empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "window.json"));
}

// Toward the top or left the move comes first: sizing first would put 440x560 at (1712, 992),
// reaching x 2152 on a 1920-wide screen. Toward the bottom right the size comes first. The old
// limits are cleared before either step, because a pill's equal minimum and maximum would hold the
// window at its old size, and the new limits go on last.
TEST_F(WindowModes, GeometryWritesMoveFirstOnlyTowardTheTopOrLeft) {
  pill_at(kPillBottomRight);
  ASSERT_TRUE(write_geometry(app, WindowMode::expanded, {1472, 472, 440, 560}));
  std::vector<std::string> toward_top_left(host.calls.begin(), host.calls.begin() + 5);
  EXPECT_EQ(toward_top_left, (std::vector<std::string>{"clear_size_limits", "set_resizable", "set_position",
                                                       "set_size", "set_size_limits"}));
  host.calls.clear();
  // Only 8 pixels right and down from the previous place, and smaller, which is enough to turn the
  // order round.
  ASSERT_TRUE(write_geometry(app, WindowMode::expanded, {1480, 480, 400, 500}));
  std::vector<std::string> toward_bottom_right(host.calls.begin(), host.calls.begin() + 3);
  EXPECT_EQ(toward_bottom_right, (std::vector<std::string>{"clear_size_limits", "set_size", "set_position"}));
  // Snapping that was waiting is ended, and the window's own events are quiet for a while.
  EXPECT_GT(snap::SUPPRESS_UNTIL_MS.load(), snap::epoch_ms());
}

// The docked corner stays fixed while the size changes: 1920 - 8 - 280 = 1632 and 1040 - 8 - 88 =
// 944. Shrinking returns exactly to the start, so repeated dictations do not make the pill creep.
TEST_F(WindowModes, DictationGrowsAndShrinksThePillInItsCorner) {
  pill_at(kPillBottomRight);
  set_dictation_active(app, true);
  EXPECT_EQ(host.window->rect, (Rect{1632, 944, 280, 88}));
  EXPECT_EQ(host.window->limits->min, geometry::kDictatingPill);
  EXPECT_TRUE(host.window->above);
  EXPECT_EQ(saved().pillPos, (geometry::Point{1632, 944}));
  set_dictation_active(app, false);
  EXPECT_EQ(host.window->rect, kPillBottomRight);
  EXPECT_EQ(host.window->limits->max, geometry::kPill);
}

// A pill is on top whatever the setting says; an expanded window is on top when either the setting
// or dictation asks for it. The sticky flag must go along with it in each case.
TEST_F(WindowModes, AlwaysOnTopFollowsModeSettingAndDictation) {
  struct Case {
    WindowMode mode;
    bool setting, dictating, want;
  } cases[] = {
      {WindowMode::pill, false, false, true},      {WindowMode::expanded, false, false, false},
      {WindowMode::expanded, true, false, true},   {WindowMode::expanded, false, true, true},
  };
  for (const auto& c : cases) {
    stored([&](PersistedState& s) { s.mode = c.mode; });
    dictation_pill().exchange(c.dictating);
    ASSERT_TRUE(run(shell::commands::set_always_on_top, "set_always_on_top", {{"enabled", c.setting}}));
    EXPECT_EQ(host.window->above, c.want);
    EXPECT_EQ(host.window->sticky, c.want);
  }
}

// A pill belongs exactly on its corner, so 12 pixels off is corrected. An expanded window may
// stand anywhere inside the work area and is moved no further than needed and without a margin:
// 1040 - 560 = 480 for the bottom, 1920 - 440 = 1480 for the right.
TEST_F(WindowModes, KeepingOnScreen) {
  struct Case {
    const char* what;
    WindowMode mode;
    Rect window;
    std::optional<Rect> want;  // none: left alone
  } cases[] = {
      {"pill off its corner", WindowMode::pill, {1700, 992, 200, 40}, Rect{1712, 992, 200, 40}},
      {"pill on its corner", WindowMode::pill, kPillBottomRight, std::nullopt},
      {"expanded inside", WindowMode::expanded, {100, 100, 440, 560}, std::nullopt},
      {"expanded past the bottom", WindowMode::expanded, {100, 700, 440, 560}, Rect{100, 480, 440, 560}},
      {"expanded on no monitor goes to the primary", WindowMode::expanded, {5000, 100, 440, 560},
       Rect{1480, 100, 440, 560}},
  };
  for (const auto& c : cases) {
    reset();
    host.window->rect = c.window;
    stored([&](PersistedState& s) { s.mode = c.mode; });
    // Deletes the file `stored` wrote, so that its presence after the call means a correction was
    // made and saved.
    std::filesystem::remove(dir.path() / "window.json");
    keep_on_screen(app, "moved by the system");
    EXPECT_EQ(host.window->rect, c.want.value_or(c.window)) << c.what;
    EXPECT_EQ(log.has(Level::info, "moved by the system: "), c.want.has_value()) << c.what;
    EXPECT_EQ(std::filesystem::exists(dir.path() / "window.json"), c.want.has_value()) << c.what;
  }
  // Relies on the case order: `reset` clears the log for each case, so only the lines of the last
  // one, the window on no monitor, are left here.
  EXPECT_TRUE(log.has(Level::info, "moved by the system: Expanded at Rect { x: 5000, y: 100, w: 440, h: 560 } was not "
                                   "where it belongs; moving it to Rect { x: 1480, y: 100, w: 440, h: 560 } on "
                                   "Some(\"screen-0\")"));
}

TEST_F(WindowModes, AMonitorThatWentAwayTakesThePillBackToThePrimary) {
  // Two monitors side by side; the pill sits on the right one, which is then unplugged.
  host.screens.push_back({"screen-1", {1920, 0, 2560, 1440}, {1920, 0, 2560, 1400}, 1.0});
  // The same corner on the right-hand monitor: x = 1920 + 2560 - 8 - 200 = 4272 and y = 1400 - 8 -
  // 40 = 1352. After the unplugging this point lies on no monitor, so the pill has to be docked on
  // the remaining one.
  pill_at({4272, 1352, 200, 40});
  host.screens.pop_back();
  host.current.reset();
  replace(app, "after a display, work area or sleep change");
  EXPECT_EQ(host.window->rect, kPillBottomRight);
  EXPECT_TRUE(log.has(Level::info, "placing the window again after a display, work area or sleep change"));
  EXPECT_TRUE(host.window->visible);  // visibility unchanged
}

// Placing again after a change of display must use the new scale for size and margin and store it,
// yet neither show a hidden window nor announce a mode that did not change.
TEST_F(WindowModes, AScaleChangePlacesThePillAgainAtItsNewSize) {
  pill_at(kPillBottomRight);
  host.screens = {{"screen-0", {0, 0, 3840, 2160}, {0, 0, 3840, 2080}, 2.0}};
  host.window->visible = false;
  replace(app, "after a scale change");
  EXPECT_EQ(host.window->rect, (Rect{3424, 1984, 400, 80}));
  EXPECT_FALSE(host.window->visible);
  EXPECT_TRUE(sent("mode-changed").empty());
  EXPECT_EQ(saved().scaleFactor, 2.0);
}

// Launch uses the same placing rules as a switch but sends no event, and it focuses only an
// expanded window, so a pill does not take the keyboard when the program starts.
TEST_F(WindowModes, RestoringAtLaunch) {
  struct Case {
    const char* what;
    std::function<void(PersistedState&)> state;
    Rect want;
    int focus;
  } cases[] = {
      {"pill saved far off screen goes to its corner",
       [](PersistedState& s) { s.pillPos = geometry::Point{90000, -5000}; }, kPillBottomRight, 0},
      {"expanded saved on a monitor that is gone is anchored at the pill's corner",
       [](PersistedState& s) {
         // The saved place starts at x 2500, beyond the only monitor's 1920, so it is dropped and
         // the pad grows from where the bottom-right pill would stand.
         s.mode = WindowMode::expanded;
         s.expandedPos = geometry::Point{2500, 100};
       },
       {1472, 472, 440, 560}, 1},
      {"expanded at its trusted place", [](PersistedState& s) {
         // The corner is set to top left to show that a usable saved place wins over it; growing
         // from that corner would give (8, 8).
         s.mode = WindowMode::expanded;
         s.corner = DockCorner::topLeft;
         s.expandedPos = geometry::Point{600, 300};
       },
       {600, 300, 440, 560}, 1},
  };
  for (const auto& c : cases) {
    reset();
    host.window->rect = {0, 0, 200, 40};  // as the definition builds it, hidden
    stored(c.state);
    restore_on_startup(app);
    EXPECT_EQ(host.window->rect, c.want) << c.what;
    EXPECT_TRUE(host.window->visible) << c.what;
    EXPECT_EQ(host.focus_requests, c.focus) << c.what;
    EXPECT_TRUE(sent("mode-changed").empty()) << c.what;
    EXPECT_TRUE(log.has(Level::info, "placed ")) << c.what;
  }
  // No monitor at all: shown where it is.
  reset();
  // With no monitor no place can be worked out. The window is shown all the same, since a hidden
  // one would leave the user with nothing on screen.
  host.screens.clear();
  restore_on_startup(app);
  EXPECT_TRUE(log.has(Level::warn, "could not restore window geometry (no monitor available for the main window); "
                                   "showing as-is"));
  EXPECT_TRUE(host.window->visible);
}

TEST_F(WindowModes, CommandsOfThePage) {
  // First launch: the stored record as the page reads it.
  auto state = run(shell::commands::get_window_state, "get_window_state");
  ASSERT_TRUE(state);
  EXPECT_EQ(*state, json::parse(R"({"mode":"pill","corner":"bottomRight","monitorName":null,"pillPos":null,
      "expandedSize":{"w":440,"h":560},"expandedPos":null,"scaleFactor":1.0})"));

  pill_at(kPillBottomRight);
  auto refused = run(shell::commands::set_dock_corner, "set_dock_corner", {{"corner", "middle"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), json("invalid args `corner` for command `set_dock_corner`: unknown variant `middle`, "
                                  "expected one of `topLeft`, `topRight`, `bottomLeft`, `bottomRight`"));
  // Arguments are checked before anything is done, so an unknown corner does not reach the host.
  EXPECT_TRUE(host.calls.empty());

  // A new corner must forget the expanded place. If (5, 5) were kept, the next expansion would go
  // there, as it fits the work area, instead of growing from the pill at (8, 8).
  stored([](PersistedState& s) { s.expandedPos = geometry::Point{5, 5}; });
  ASSERT_TRUE(run(shell::commands::set_dock_corner, "set_dock_corner", {{"corner", "topLeft"}}));
  EXPECT_EQ(host.window->rect, (Rect{8, 8, 200, 40}));
  EXPECT_EQ(saved().corner, DockCorner::topLeft);
  EXPECT_EQ(saved().expandedPos, std::nullopt);
  EXPECT_EQ(saved().pillPos, (geometry::Point{8, 8}));
  EXPECT_EQ(sent("mode-changed").back(), (json{{"mode", "pill"}, {"corner", "topLeft"}}));

  auto bad_mode = run(shell::commands::set_mode, "set_mode", {{"mode", "full"}});
  ASSERT_FALSE(bad_mode);
  EXPECT_EQ(bad_mode.error(),
            json("invalid args `mode` for command `set_mode`: unknown variant `full`, expected `pill` or `expanded`"));
  EXPECT_FALSE(run(shell::commands::set_mode, "set_mode", {{"mode", "expanded"}, {"activate", "no"}}));

  // Answers with the mode switched to. That it is `expanded` also shows the refused `set_mode`
  // just above left the stored mode at pill.
  auto toggled = run(shell::commands::toggle_mode, "toggle_mode");
  ASSERT_TRUE(toggled);
  EXPECT_EQ(*toggled, json("expanded"));
  EXPECT_EQ(host.window->rect, (Rect{8, 8, 440, 560}));
  ASSERT_TRUE(run(shell::commands::set_mode, "set_mode", {{"mode", "pill"}}));
  EXPECT_EQ(host.window->rect, (Rect{8, 8, 200, 40}));

  ASSERT_TRUE(run(shell::commands::set_dictation_active, "set_dictation_active", {{"active", true}}));
  EXPECT_TRUE(dictation_pill().active());
  EXPECT_FALSE(run(shell::commands::set_dictation_active, "set_dictation_active"));

  host.window.reset();
  EXPECT_EQ(run(shell::commands::set_dock_corner, "set_dock_corner", {{"corner", "topRight"}}),
            std::unexpected(json("main window is gone")));
  EXPECT_EQ(run(shell::commands::is_cursor_in_window, "is_cursor_in_window"),
            std::unexpected(json("main window is gone")));
}

// An expanded window keeps the corner nearest the screen corner it leans to. In the first case the
// right and bottom edges stay at 1700 and 1000, giving 1700 - 440 = 1260 and 1000 - 560 = 440. In
// the last the bottom edge stays at 1040, so y = 1040 - 560 = 480.
TEST_F(WindowModes, RestoringTheDefaultSize) {
  // A pill only remembers it for the next expansion.
  stored([](PersistedState& s) { s.expandedSize = {700, 800}; });
  ASSERT_TRUE(restore_default_size(app));
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(saved().expandedSize, geometry::kExpandedDefault);

  struct Case {
    const char* what;
    Rect window, want;
  } cases[] = {
      {"bottom-right quarter keeps its bottom-right corner", {1000, 400, 700, 600}, {1260, 440, 440, 560}},
      {"top-left quarter keeps its top-left corner", {50, 60, 700, 600}, {50, 60, 440, 560}},
      {"small window near the bottom grows upward", {100, 800, 320, 240}, {100, 480, 440, 560}},
  };
  for (const auto& c : cases) {
    reset();
    host.window->rect = c.window;
    stored([](PersistedState& s) { s.mode = WindowMode::expanded; });
    ASSERT_TRUE(restore_default_size(app)) << c.what;
    EXPECT_EQ(host.window->rect, c.want) << c.what;
    EXPECT_EQ(saved().expandedPos, (geometry::Point{c.want.x, c.want.y})) << c.what;
    EXPECT_TRUE(log.has(Level::info, "restored default expanded size on Some(\"screen-0\")")) << c.what;
  }
}

// The pointer is rounded to whole pixels first and then held against a box that leaves out its
// right and bottom edges: x 100 to 399 and y 200 to 599. So 99.6 becomes 100 and is inside, while
// 399.5 becomes 400 and is outside. A pointer that is not a number counts as outside, not as an
// error.
TEST_F(WindowModes, CursorInWindowCountsLeftAndTopEdgesOnly) {
  host.window->rect = {100, 200, 300, 400};
  struct Case {
    double x, y;
    bool want;
  } cases[] = {
      {100, 200, true},   {399, 599, true},  {400, 300, false}, {250, 600, false},
      {99.6, 200, true},  {99.4, 200, false}, {399.5, 300, false}, {250, 199.5, true},
  };
  for (const auto& c : cases) {
    host.pointer = std::pair{c.x, c.y};
    auto inside = is_cursor_in_window(app);
    ASSERT_TRUE(inside);
    EXPECT_EQ(*inside, c.want) << c.x << "," << c.y;
  }
  host.pointer = std::pair{std::nan(""), std::nan("")};
  EXPECT_EQ(is_cursor_in_window(app), false);
  host.pointer.reset();
  EXPECT_EQ(is_cursor_in_window(app), std::unexpected(std::string("no pointer device")));
  // The pointer is still missing here, so the answer shows that the window's error is the one
  // reported when both are unavailable.
  host.window->minimised = true;
  EXPECT_EQ(is_cursor_in_window(app), std::unexpected(std::string(kGone)));
}

// Hiding to the tray is of no use when there is no tray icon to bring the window back, so a hidden
// pill is shown in spite of that setting.
TEST_F(WindowModes, LoadedSettingsNeverLeaveThePillHiddenWithoutATray) {
  auto record = settings::Settings::defaults();
  record.whenHidden = settings::WhenHidden::tray;
  record.alwaysOnTop = false;
  host.window->visible = false;
  apply_window_settings(app, record);
  EXPECT_TRUE(host.window->visible);
  EXPECT_TRUE(host.window->above);  // a pill stays on top

  stored([](PersistedState& s) { s.mode = WindowMode::expanded; });
  host.window->visible = false;
  apply_window_settings(app, record);
  EXPECT_FALSE(host.window->visible);  // an expanded window is left as it is
  EXPECT_FALSE(host.window->above);
}

// A first event with a normal window is only noted, since nothing has changed yet. After that a
// line is written when the state differs from the last one, so repeated events stay quiet. A first
// event that is already minimised is logged.
TEST_F(WindowModes, MinimisingIsLoggedOnChangesOnly) {
  note_minimised(app);
  EXPECT_TRUE(log.lines().empty());
  host.window->minimised = true;
  note_minimised(app);
  note_minimised(app);
  EXPECT_EQ(log.count("window minimised by the OS while Pill (dictating: false)"), 1u);
  host.window->minimised = false;
  note_minimised(app);
  EXPECT_TRUE(log.has(Level::info, "window back from minimised, Pill"));

  // The first event already minimised.
  NOTE_MINIMISED_LAST = 255;
  log.clear();
  host.window->minimised = true;
  note_minimised(app);
  EXPECT_EQ(log.count("window minimised by the OS"), 1u);
}

// Only a wrong size counts as drift. The 200x40 pill away from its corner is left alone, while the
// 260x60 one gets both its size and its docked place back.
TEST_F(WindowModes, DriftedPillIsReassertedButAMisplacedOneIsLeft) {
  pill_at({1600, 900, 200, 40});
  EXPECT_FALSE(reassert_pill_if_drifted(app, false));
  EXPECT_EQ(host.window->rect, (Rect{1600, 900, 200, 40}));

  pill_at({1600, 900, 260, 60});
  EXPECT_TRUE(reassert_pill_if_drifted(app, false));
  EXPECT_EQ(host.window->rect, kPillBottomRight);
  EXPECT_TRUE(log.has(Level::warn, "pill had drifted to 260x60 at (1600, 900); re-asserting 200x40 at (1712, 992)"));
}

TEST_F(WindowModes, SurfacingDescribesTheWindow) {
  pill_at(kPillBottomRight);
  surface(app, "raise", false);
  EXPECT_TRUE(log.has(Level::info, "raise: Pill, visible, at (1712, 992) 200x40, on a monitor, "));
  host.window.reset();
  surface(app, "raise", false);  // nothing to do, no failure
}

}  // namespace
}  // namespace window_mode
