#include "shell/snap.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/context.h"
#include "settings/read.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "shell/commands.h"
#include "shell/fake_host.h"
#include "shell/manual_clock.h"
#include "shell/test_support.h"
#include "shell/window_mode.h"
#include "shell/wm.h"

namespace snap {
namespace {

using geometry::DockCorner;
using geometry::Point;
using geometry::Rect;
using json = nlohmann::json;
using logging::Level;
using window_state::PersistedState;
using window_state::WindowMode;

const shell_test::TempDir& data_dir() {
  static shell_test::TempDir dir;
  return dir;
}
const bool kDataDirSet = [] { return setenv("MURRELET_DATA_DIR", data_dir().path().c_str(), 1) == 0; }();

const Rect kPillBottomRight{1712, 992, 200, 40};  // its corner on the 1920x1040 work area

class Snapping : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDataDirSet);
    host.install();
    host.window->rect = kPillBottomRight;
    host.window->visible = true;
    app.events = recorder;
    app.window_state = window_state::StateStore::load_from(dir.path() / "window.json");
    use_snap(true);
    window_mode::dictation_pill().exchange(false);
    // Nothing of an earlier test's placements or drags is still in force.
    SUPPRESS_UNTIL_MS = 0;
    MOVED_BY_PERSON = false;
    cancel_pending();
  }

  void use_snap(bool enabled) {
    auto record = settings::Settings::defaults();
    record.snapEnabled = enabled;
    auto cache = settings::window_settings_cache();
    cache->watch(settings::settings_path());
    cache->saw(settings::settings_path(), record);
  }

  // The person drags the window to `to` and lets go; the settle and the slide run.
  void drag_to(Point to) {
    host.button_down = true;
    host.window->rect.x = to.x;
    host.window->rect.y = to.y;
    on_moved(app);
    clock.advance(500);  // the button is still held: nothing settles
    host.button_down = false;
    clock.advance(130);  // the release is seen within one poll
  }

  PersistedState saved() {
    auto parsed = window_state::parse(shell_test::read_file(dir.path() / "window.json"));
    EXPECT_TRUE(parsed);
    return parsed.value_or(PersistedState{});
  }
  bool file_exists() { return std::filesystem::exists(dir.path() / "window.json"); }
  std::vector<json> sent(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : recorder->sent())
      if (event == name) out.push_back(payload);
    return out;
  }

  shell_test::TempDir dir;
  shell_test::CapturedLog log;
  shell_test::FakeHost host;
  shell_test::ManualClock clock;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  AppContext app;
};

TEST(SnapGeometry, QuadrantCornerSendsTheMiddleLinesRightAndDown) {
  const Rect area{0, 0, 1920, 1040};
  struct Case {
    Point point;
    DockCorner corner;
  } cases[] = {
      {{10, 10}, DockCorner::topLeft},        {{959, 519}, DockCorner::topLeft},
      {{960, 10}, DockCorner::topRight},      {{10, 520}, DockCorner::bottomLeft},
      {{960, 520}, DockCorner::bottomRight},  {{1900, 1000}, DockCorner::bottomRight},
  };
  for (const auto& c : cases) EXPECT_EQ(quadrant_corner(area, c.point), c.corner) << c.point.x << "," << c.point.y;
  // A work area that does not start at the origin (a second monitor).
  EXPECT_EQ(quadrant_corner({1920, 0, 2560, 1400}, {3199, 699}), DockCorner::topLeft);
  EXPECT_EQ(quadrant_corner({1920, 0, 2560, 1400}, {3200, 700}), DockCorner::bottomRight);
  // A window larger than the work area stands at its left and top edges.
  EXPECT_EQ(corner_position({0, 0, 300, 200}, DockCorner::bottomRight, 440, 560, 8), (Point{0, 0}));
}

TEST_F(Snapping, APillDroppedInAnotherQuarterSlidesToItsCornerAndIsRemembered) {
  drag_to({300, 200});
  // The slide runs about 120 ms in 12 ms frames and ends exactly on the corner.
  EXPECT_NE(host.window->rect.x, 300);
  clock.advance(200);
  EXPECT_EQ(host.window->rect, (Rect{8, 8, 200, 40}));
  EXPECT_GE(host.count("set_position"), 8u);
  ASSERT_EQ(sent("corner-changed").size(), 1u);
  EXPECT_EQ(sent("corner-changed")[0], (json{{"corner", "topLeft"}}));
  EXPECT_TRUE(log.has(Level::info, "snapped pill to TopLeft at (8, 8) on Some(\"screen-0\")"));
  // The window state follows 300 ms after the settle.
  clock.advance(300);
  const auto s = saved();
  EXPECT_EQ(s.corner, DockCorner::topLeft);
  EXPECT_EQ(s.pillPos, (Point{8, 8}));
  EXPECT_FALSE(s.expandedPos);
  EXPECT_EQ(s.monitorName, "screen-0");
}

TEST_F(Snapping, NothingSettlesWhileTheButtonIsHeldAndTheLastEventCounts) {
  host.button_down = true;
  for (int x : {1600, 1200, 700}) {
    host.window->rect.x = x;
    on_moved(app);
    clock.advance(100);  // each event restarts the 220 ms wait
  }
  clock.advance(2000);
  EXPECT_EQ(host.count("set_position"), 0u);
  host.button_down = false;
  clock.advance(120);
  clock.advance(200);
  // Dropped at (700, 992): the pill's box centre is left of the middle, in the bottom half.
  EXPECT_EQ(host.window->rect, (Rect{8, 992, 200, 40}));
  EXPECT_EQ(sent("corner-changed").size(), 1u);
}

TEST_F(Snapping, AMoveByTheSystemOnlyKeepsTheWindowOnScreen) {
  window_mode::store(app)->update_and_save([](PersistedState& s) { s.corner = DockCorner::bottomRight; });
  const auto before = saved();
  host.window->rect.x = 1700;  // moved with no button held (window manager, keyboard)
  on_moved(app);
  clock.advance(300);
  // Put back on its corner rectangle, without a slide, a snap line or an event.
  EXPECT_EQ(host.window->rect, kPillBottomRight);
  EXPECT_FALSE(log.has(Level::info, "snapped"));
  EXPECT_TRUE(log.has(Level::info, "moved by the system: Pill at"));
  EXPECT_TRUE(sent("corner-changed").empty());
  EXPECT_EQ(saved().corner, before.corner);
}

TEST_F(Snapping, TheProgramsOwnPlacementsRaiseNoSettle) {
  suppress_events();
  host.button_down = true;
  host.window->rect.x = 200;
  on_moved(app);
  on_resized(app);
  host.button_down = false;
  clock.advance(1000);
  EXPECT_EQ(host.window->rect.x, 200);
  EXPECT_FALSE(file_exists());
}

TEST_F(Snapping, APillDroppedOnItsOwnCornerChangesNothing) {
  host.button_down = true;
  on_moved(app);
  host.button_down = false;
  clock.advance(1000);
  EXPECT_EQ(host.count("set_position"), 0u);
  EXPECT_FALSE(file_exists());
  EXPECT_FALSE(log.has(Level::info, "snapped"));
}

TEST_F(Snapping, AnExpandedWindowStaysWhereDroppedWhenSnappingIsOff) {
  window_mode::store(app)->update_and_save([](PersistedState& s) {
    s.mode = WindowMode::expanded;
    s.pillPos = Point{1712, 992};
  });
  host.window->rect = {1472, 472, 440, 560};
  use_snap(false);
  drag_to({500, 300});
  clock.advance(300);
  EXPECT_EQ(host.window->rect, (Rect{500, 300, 440, 560}));
  const auto s = saved();
  EXPECT_EQ(s.expandedPos, (Point{500, 300}));
  EXPECT_FALSE(s.pillPos);
  EXPECT_EQ(s.corner, DockCorner::bottomRight);
  EXPECT_TRUE(sent("corner-changed").empty());
}

TEST_F(Snapping, AnExpandedWindowSnapsWhenSnappingIsOn) {
  window_mode::store(app)->update_and_save([](PersistedState& s) { s.mode = WindowMode::expanded; });
  host.window->rect = {1472, 472, 440, 560};
  drag_to({1300, 40});
  clock.advance(500);
  EXPECT_EQ(host.window->rect, (Rect{1472, 8, 440, 560}));
  const auto s = saved();
  EXPECT_EQ(s.corner, DockCorner::topRight);
  EXPECT_EQ(s.expandedPos, (Point{1472, 8}));
  EXPECT_FALSE(s.pillPos);
  EXPECT_EQ(sent("corner-changed").size(), 1u);
  EXPECT_TRUE(log.has(Level::info, "snapped expanded window to TopRight at (1472, 8) on Some(\"screen-0\")"));
}

TEST_F(Snapping, GrabbingTheWindowDuringASlideEndsItWhereItIs) {
  drag_to({300, 200});
  clock.advance(36);  // a few frames in
  host.button_down = true;
  clock.advance(12);  // the next frame sees the button and stops
  const Rect caught = host.window->rect;
  EXPECT_NE(caught, (Rect{8, 8, 200, 40}));
  clock.advance(500);
  EXPECT_EQ(host.window->rect, caught);
  // Held and let go without moving: the settle finds no move by the person.
  host.button_down = false;
  clock.advance(130);
  EXPECT_TRUE(log.has(Level::info, "moved by the system"));
}

TEST_F(Snapping, ResizingTheExpandedWindowRecordsItsLogicalSize) {
  window_mode::store(app)->update_and_save([](PersistedState& s) { s.mode = WindowMode::expanded; });
  host.screens = {{"hi-dpi", {0, 0, 3840, 2160}, {0, 0, 3840, 2100}, 2.0}};
  host.window->rect = {1000, 500, 880, 1120};
  on_resized(app);
  clock.advance(220);
  clock.advance(300);
  const auto s = saved();
  EXPECT_EQ(s.expandedSize, (geometry::Size{440, 560}));
  EXPECT_EQ(s.expandedPos, (Point{1000, 500}));
  EXPECT_EQ(s.scaleFactor, 2.0);
}

TEST_F(Snapping, TurningSnappingOnDocksTheExpandedWindow) {
  window_mode::store(app)->update_and_save([](PersistedState& s) {
    s.mode = WindowMode::expanded;
    s.corner = DockCorner::bottomLeft;
  });
  host.window->rect = {700, 200, 440, 560};
  ASSERT_TRUE(set_snap_enabled(app, false));
  clock.advance(500);
  EXPECT_EQ(host.window->rect.x, 700);
  ASSERT_TRUE(set_snap_enabled(app, true));
  clock.advance(500);
  EXPECT_EQ(host.window->rect, (Rect{8, 472, 440, 560}));
  EXPECT_EQ(saved().expandedPos, (Point{8, 472}));
  EXPECT_TRUE(log.has(Level::info, "snapping turned on; docked the window to BottomLeft at (8, 472)"));
}

TEST_F(Snapping, ABurstOfMonitorChangesPlacesTheWindowOnceAfterItSettles) {
  host.window->rect.x = 100;  // somewhere the pill does not belong
  for (int i = 0; i < 3; ++i) {
    system_changes::on_change(app, "Displays");
    clock.advance(200);
  }
  EXPECT_EQ(log.count("system change: Displays; the window is placed again once it settles"), 3u);
  EXPECT_EQ(host.window->rect.x, 100);
  clock.advance(300);
  EXPECT_EQ(host.window->rect, kPillBottomRight);
  EXPECT_EQ(log.count("placing the window again after a display, work area or sleep change"), 1u);
}

TEST_F(Snapping, AMonitorChangeDuringADragCancelsItsSnap) {
  host.button_down = true;
  host.window->rect = {300, 200, 200, 40};
  on_moved(app);
  system_changes::on_change(app, "Displays");
  host.button_down = false;
  clock.advance(1000);
  EXPECT_FALSE(log.has(Level::info, "snapped"));
  EXPECT_EQ(host.window->rect, kPillBottomRight);  // placed again from the stored corner
}

}  // namespace
}  // namespace snap
