/*
 * Drives the shortcut and tray requests against a scripted window, a hand-driven clock and a
 * recorder that stands in for the page. The fixture stores settings on disk in a temporary folder,
 * because dictate reads them from there, and keeps the window state in a second one. Tests set the
 * mode, dispatch an action, advance the clock to let delayed work run, and then compare the
 * recorded event names, the mode and the log. The plain Tray tests need no fixture, but one of
 * them changes state that belongs to the whole process.
 */
#include "shell/actions.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "base/context.h"
#include "settings/read.h"
#include "settings/settings.h"
#include "settings/write.h"
#include "shell/fake_host.h"
#include "shell/listening.h"
#include "shell/manual_clock.h"
#include "shell/test_support.h"
#include "shell/tray.h"
#include "shell/window_mode.h"

namespace shortcut {
namespace {

using json = nlohmann::json;
using logging::Level;
using window_state::WindowMode;
using namespace std::chrono_literals;

const shell_test::TempDir& data_dir() {
  // A function-local static is built on first use, so the folder exists by the time the
  // initialiser below asks for its path.
  static shell_test::TempDir dir;
  return dir;
}
// Runs during static initialisation, ahead of the settings path lookups in the tests. setenv
// answers 0 on success, and SetUp stops a test if it did not.
const bool kDataDirSet = [] { return setenv("MURRELET_DATA_DIR", data_dir().path().c_str(), 1) == 0; }();

class Actions : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDataDirSet);
    host.install();
    // A 200 by 40 pill in the bottom right corner: 1712 + 200 = 1912 and 992 + 40 = 1032, which
    // leaves 8 pixels to the right and bottom edges of the 1920 by 1040 work area.
    host.window = shell_test::FakeHost::Window{{1712, 992, 200, 40}, 0, true};
    host.screens = {{"screen-0", {0, 0, 1920, 1080}, {0, 0, 1920, 1040}, 1.0}};
    app.events = recorder;
    app.window_state = window_state::StateStore::load_from(dir.path() / "window.json");
    listening(app).state = Listening{};  // the process's one: afresh for each test
    dictation(true);
  }
  void dictation(bool enabled) {
    auto record = settings::Settings::defaults();
    record.dictationEnabled = enabled;
    ASSERT_TRUE(settings::write_settings_atomic(settings::settings_path(), record));
  }
  void mode(WindowMode m) {
    app.window_state->update_and_save([m](window_state::PersistedState& s) { s.mode = m; });
  }
  WindowMode mode() { return app.window_state->get().mode; }
  std::vector<std::string> names() {
    // Reads the fixture's recorder, not app.events, so a test that swaps one must swap the other.
    std::vector<std::string> out;
    for (const auto& [event, payload] : recorder->sent()) out.push_back(event);
    return out;
  }

  shell_test::TempDir dir;
  shell_test::FakeHost host;
  shell_test::ManualClock clock;
  shell_test::CapturedLog log;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  // Declared last and so destroyed first, while the host, clock and log it was used with still
  // exist.
  AppContext app;
};

TEST_F(Actions, DictateDoesNothingAtAllWhileDictationIsOff) {
  dictation(false);
  // The page listens and the claim is set, so the setting alone holds the event back; the second
  // half changes only the setting and the event goes out.
  webview_listening(app, "dictate-requested");
  set_claim(app, true);
  log.clear();
  dispatch(app, "dictate");
  EXPECT_TRUE(names().empty());
  EXPECT_TRUE(log.lines().empty());

  dictation(true);
  dispatch(app, "dictate");
  EXPECT_EQ(names(), std::vector<std::string>{"dictate-requested"});
}

TEST_F(Actions, ToggleOnAPillAsksThePageAndExpandsItselfWhenThePageDoesNot) {
  mode(WindowMode::pill);
  // The page does not listen yet: the program expands the window itself.
  dispatch(app, "toggleWindow");
  EXPECT_TRUE(names().empty());
  // Lets work queued for the main thread run without any time passing.
  clock.advance(0);
  EXPECT_EQ(mode(), WindowMode::expanded);

  // The page listens but does nothing: 400 ms later the program expands.
  mode(WindowMode::pill);
  // A fresh recorder, so the names below come from the second toggle only.
  recorder = std::make_shared<events::Recorder>();
  app.events = recorder;
  webview_listening(app, "expand-requested");
  dispatch(app, "toggleWindow");
  EXPECT_EQ(names(), std::vector<std::string>{"expand-requested"});
  // One millisecond short of kExpandFallbackMs, to pin the exact moment of the fallback.
  clock.advance(399);
  EXPECT_EQ(mode(), WindowMode::pill);
  clock.advance(1);
  EXPECT_EQ(mode(), WindowMode::expanded);
  EXPECT_TRUE(log.has(Level::warn, "the page did not start the expand it was asked for"));
}

TEST_F(Actions, ToggleOnAPadCollapsesItWhenFocusedAndRaisesItOtherwise) {
  mode(WindowMode::expanded);
  host.focused = true;
  dispatch(app, "toggleWindow");
  // The recorder does not act on the collapse request, so the mode is still expanded for the
  // second half.
  clock.advance(1000);
  EXPECT_EQ(names(), std::vector<std::string>{"collapse-requested"});

  host.focused = false;
  const auto before = host.focus_requests;
  dispatch(app, "toggleWindow");
  clock.advance(1000);
  EXPECT_EQ(names().size(), 1u);  // no second collapse
  EXPECT_EQ(mode(), WindowMode::expanded);
  EXPECT_GT(host.focus_requests, before);

  dispatch(app, "somethingElse");
  EXPECT_TRUE(log.has(Level::warn, "a global shortcut fired for an unknown action \"somethingElse\""));
}

TEST_F(Actions, TheTrayMenu) {
  mode(WindowMode::pill);
  webview_listening(app, "expand-requested");
  tray::on_menu(app, "settings");
  // The order matters: the window is asked to expand before the page is asked to open its
  // settings.
  EXPECT_EQ(names(), (std::vector<std::string>{"expand-requested", "open-settings"}));
  tray::on_menu(app, "nothing");
  EXPECT_EQ(names().size(), 2u);
  // "hide" before the notes folder was ever ready does nothing.
  mode(WindowMode::expanded);
  tray::on_menu(app, "hide");
  EXPECT_EQ(names().size(), 2u);
}

TEST(Tray, APressUpTo400msAfterTheWindowLostFocusCountsAsFocused) {
  // Every time is derived from this one instant, so the cases do not depend on how fast the test
  // runs.
  const tray::Instant press = std::chrono::steady_clock::now();
  struct Case {
    bool focused_at_press;
    std::optional<std::chrono::milliseconds> blur_before;  // negative: after the press
    bool counts;
  } cases[] = {
      {true, std::nullopt, true},  {false, std::nullopt, false}, {false, 400ms, true},
      {false, 401ms, false},       {false, -5ms, true},          {true, 5000ms, true},
  };
  for (const auto& c : cases) {
    std::optional<tray::Instant> blur;
    // Subtracting a negative distance lands after the press: -5 ms gives press + 5 ms.
    if (c.blur_before) blur = press - *c.blur_before;
    EXPECT_EQ(tray::counts_as_focused(c.focused_at_press, press, blur), c.counts)
        << c.focused_at_press << " " << (c.blur_before ? c.blur_before->count() : -1);
  }
}

TEST(Tray, AHostChangeIsAnnouncedOnlyWhenItIsOne) {
  shell_test::ManualClock clock;
  auto recorder = std::make_shared<events::Recorder>();
  AppContext app;
  app.events = recorder;
  // The answer is kept for the process, so the test starts from whatever it is now.
  const bool first = tray::host_available();
  shell_test::CapturedLog log;
  tray::host_changed(app, first);  // the same answer: no trace
  EXPECT_TRUE(recorder->sent().empty());
  EXPECT_TRUE(log.lines().empty());
  tray::host_changed(app, !first);
  // Repeating the new answer must not send a second event.
  tray::host_changed(app, !first);
  ASSERT_EQ(recorder->sent().size(), 1u);
  EXPECT_EQ(recorder->sent()[0].first, "tray-available");
  EXPECT_EQ(recorder->sent()[0].second, json(!first));
  EXPECT_TRUE(log.has(Level::info, !first ? "tray host: present" : "tray host: none"));
  EXPECT_EQ(tray::host_available(), !first);
  // Another real change, which also puts the process back to the answer it started with.
  tray::host_changed(app, first);
  EXPECT_EQ(recorder->sent().size(), 2u);
}

}  // namespace
}  // namespace shortcut
