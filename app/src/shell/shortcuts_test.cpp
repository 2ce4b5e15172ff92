/*
 * Exercises claiming, rebinding, retrying and releasing of desktop-wide shortcuts against a fake
 * facility, so no real keys are grabbed. Each fixture test starts from cleared process-wide state
 * and a freshly written settings file, then drives the shortcut functions directly. Results are
 * read from four places: the fake's table of grabs, the log lines, the events recorded for the
 * page, and the claimed and waiting maps. Time stands still until a test advances the manual
 * clock, which is how the 30 s retry is stepped through.
 */
#include "shell/shortcuts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "base/context.h"
#include "settings/read.h"
#include "settings/settings.h"
#include "settings/write.h"
#include "shell/listening.h"
#include "shell/manual_clock.h"
#include "shell/test_support.h"

namespace shortcut {
namespace {

using json = nlohmann::json;
using logging::Level;

// A function-local static is built on first use, so the initialiser below can call this during
// static initialisation. The one directory serves every test in the process.
const shell_test::TempDir& data_dir() {
  static shell_test::TempDir dir;
  return dir;
}
// Set before main runs, so no test can look up the settings path first. SetUp asserts that it
// worked.
const bool kDataDirSet = [] { return setenv("MURRELET_DATA_DIR", data_dir().path().c_str(), 1) == 0; }();

// A facility whose keys parse as their text's length and whose grabs can be
// taken by "another program".
class FakeFacility final : public Facility {
 public:
  // Constructing the fake installs it and destroying it uninstalls it, so only one should be alive
  // at a time.
  FakeFacility() { set_facility(this); }
  ~FakeFacility() override { set_facility(nullptr); }

  std::expected<Registered, std::string> parse(std::string_view accelerator) override {
    if (accelerator.find("Bogus") != std::string_view::npos) return std::unexpected(std::string("unknown key Bogus"));
    // The key is the hash of the whole text and the modifiers stay 0, so equal texts give equal
    // keys within a run and the sets below can be indexed by key alone.
    return Registered{0, static_cast<std::uint32_t>(std::hash<std::string_view>{}(accelerator))};
  }
  std::expected<void, std::string> register_shortcut(const Registered& s, std::function<void(KeyState)> h) override {
    // The wording matters: describe() turns this error into the "in use by another app" message
    // that the tests expect.
    if (taken.count(s.key) || refuse_all) return std::unexpected(std::string("the shortcut is already grabbed by another client"));
    grabbed[s.key] = std::move(h);
    return {};
  }
  std::expected<void, std::string> unregister(const Registered& s) override {
    grabbed.erase(s.key);
    return {};
  }
  // Not for text containing "Bogus": parse() then returns an error and there is no value to
  // dereference.
  std::uint32_t key(std::string_view accelerator) { return parse(accelerator)->key; }

  std::set<std::uint32_t> taken;
  bool refuse_all = false;
  std::map<std::uint32_t, std::function<void(KeyState)>> grabbed;
};

class Shortcuts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kDataDirSet);
    app.events = recorder;
    // The shortcut and listening states are the process's own: each test starts them afresh.
    active(app).claimed.clear();
    auto& l = launch(app);
    l.notices.clear();
    l.unclaimed.clear();
    l.retrying.store(false);
    l.dictate_claim.store(false);
    listening(app).state = Listening{};
    save_accelerators("CommandOrControl+Shift+Space", "CommandOrControl+Shift+D");
  }
  // Writes the whole record from the defaults, replacing the earlier file. A failed assertion here
  // returns from this helper only; the calling test goes on.
  void save_accelerators(const std::string& toggle, const std::string& dictate) {
    auto record = settings::Settings::defaults();
    record.shortcuts["toggleWindow"] = toggle;
    record.shortcuts["dictate"] = dictate;
    ASSERT_TRUE(settings::write_settings_atomic(settings::settings_path(), record));
  }
  // The payloads of one event name, in the order they were sent.
  std::vector<json> sent(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : recorder->sent())
      if (event == name) out.push_back(payload);
    return out;
  }
  // Declared first and so destroyed last: the fake stays installed until the app, recorder, log
  // and clock are gone.
  FakeFacility facility;
  shell_test::ManualClock clock;
  shell_test::CapturedLog log;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  AppContext app;
};

TEST(ShortcutText, DisplayForms) {
  // The cases cover names in other letter cases and aliases (Option becomes Alt, Meta and Win
  // become Super), single letters raised to capitals even outside ASCII, and longer key names such
  // as "plus" kept as written.
  struct Case {
    const char* accelerator;
    const char* shown;
  } cases[] = {
      {"CommandOrControl+Shift+Space", "Ctrl+Shift+Space"}, {"CommandOrControl+Shift+D", "Ctrl+Shift+D"},
      {"cmdorctrl+alt+d", "Ctrl+Alt+D"},                    {"Super+Option+é", "Super+Alt+É"},
      {"Meta+Cmd+F5", "Super+Cmd+F5"},                       {"control+Win+plus", "Ctrl+Super+plus"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_accelerator(c.accelerator), c.shown) << c.accelerator;
  EXPECT_EQ(describe("CommandOrControl+Shift+Space", "HotKey already registered"), "Ctrl+Shift+Space is in use by another app.");
  shell_test::CapturedLog log;
  // An error that does not say the key is held gives the general message; its own text goes to the
  // log and not to the person.
  EXPECT_EQ(describe("Alt+X", "the X server went away"), "Alt+X could not be set up.");
  EXPECT_TRUE(log.has(Level::warn, "shortcut Alt+X could not be registered: the X server went away"));
}

TEST_F(Shortcuts, ATakenToggleIsAnnouncedAndClaimedOnceItComesFree) {
  // Taken before register_default, so the very first claim is refused and the toggle starts out
  // waiting.
  facility.taken.insert(facility.key("CommandOrControl+Shift+Space"));
  register_default(app);
  keep_trying_unclaimed(app);
  const std::string message =
      "Ctrl+Shift+Space is in use by another app. murrelet will take it as soon as it is free.";
  EXPECT_TRUE(log.has(Level::warn, "global shortcut toggleWindow unavailable: Ctrl+Shift+Space is in use by another app."));
  ASSERT_EQ(shortcut_notices(app).size(), 1u);
  EXPECT_EQ(shortcut_notices(app)[0], (ShortcutUnavailable{"CommandOrControl+Shift+Space", message}));
  ASSERT_EQ(sent("shortcut-unavailable").size(), 1u);
  EXPECT_EQ(sent("shortcut-unavailable")[0], (json{{"accelerator", "CommandOrControl+Shift+Space"}, {"message", message}}));

  clock.advance(30'000);  // still taken
  EXPECT_TRUE(facility.grabbed.empty());
  facility.taken.clear();
  // The second retry, 60 s in, is the first to find the key free.
  clock.advance(30'000);
  EXPECT_EQ(facility.grabbed.size(), 1u);
  EXPECT_TRUE(log.has(Level::info, "claimed global shortcut toggleWindow as CommandOrControl+Shift+Space once it came free"));
  EXPECT_TRUE(shortcut_notices(app).empty());
  EXPECT_EQ(sent("shortcut-available"), (std::vector<json>{{{"accelerator", "CommandOrControl+Shift+Space"}}}));
  // Nothing waits any more: the retry stops.
  clock.advance(30'000);
  EXPECT_EQ(clock.pending(), 0u);
  EXPECT_FALSE(launch(app).retrying.load());
}

TEST_F(Shortcuts, AWaitingShortcutTheUserChangedIsForgotten) {
  facility.taken.insert(facility.key("CommandOrControl+Shift+Space"));
  register_default(app);
  // Only the saved setting changes here; the old accelerator is still the one waiting, and still
  // taken.
  save_accelerators("Alt+Space", "CommandOrControl+Shift+D");
  retry_unclaimed(app);
  EXPECT_TRUE(facility.grabbed.empty());
  // The event goes out although nothing was claimed: it tells the page that the notice for the old
  // accelerator no longer holds.
  EXPECT_EQ(sent("shortcut-available").size(), 1u);
  EXPECT_TRUE(shortcut_notices(app).empty());
}

TEST_F(Shortcuts, RebindReleasesTheOldAndRollsBackWhenTheNewFails) {
  ASSERT_TRUE(rebind_shortcut(app, "toggleWindow", "Alt+Space"));
  const auto old_key = facility.key("Alt+Space");
  EXPECT_TRUE(facility.grabbed.count(old_key));

  // Not a valid shortcut: the old one is taken back.
  auto bad = rebind_shortcut(app, "toggleWindow", "Alt+Bogus");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "\u201cAlt+Bogus\u201d is not a valid shortcut: unknown key Bogus");
  EXPECT_TRUE(facility.grabbed.count(old_key));
  EXPECT_TRUE(log.has(Level::warn, "rebind toggleWindow to Alt+Bogus failed (\u201cAlt+Bogus\u201d is not a valid shortcut: unknown key Bogus); rollback ok=true"));
  EXPECT_EQ(sent("shortcut-unavailable").back()["message"], bad.error());
  EXPECT_TRUE(shortcut_notices(app).empty());  // a failed rebind is no notice

  // The new one taken and the old one lost meanwhile: nothing is active, the new one waits.
  facility.refuse_all = true;
  // refuse_all fails both the claim of Alt+T and the rollback to Alt+Space, which had been
  // released to make way.
  auto lost = rebind_shortcut(app, "toggleWindow", "Alt+T");
  ASSERT_FALSE(lost);
  EXPECT_TRUE(log.has(Level::warn, "rollback ok=false"));
  {
    // Each lock is held in a block of its own, so neither is still held when rebind_shortcut runs
    // again below.
    auto& a = active(app);
    std::lock_guard lock(a.lock);
    EXPECT_FALSE(a.claimed.count("toggleWindow"));
  }
  {
    auto& l = launch(app);
    std::lock_guard lock(l.unclaimed_lock);
    EXPECT_EQ(l.unclaimed["toggleWindow"], "Alt+T");
  }

  // Unset: released, nothing claimed.
  facility.refuse_all = false;
  ASSERT_TRUE(rebind_shortcut(app, "toggleWindow", ""));
  EXPECT_TRUE(log.has(Level::info, "unset global shortcut toggleWindow"));
}

TEST_F(Shortcuts, DictateIsClaimedOnlyWhileDictationIsSetUp) {
  // Succeeds without a grab, because SetUp left dictate_claim false.
  ASSERT_TRUE(rebind_shortcut(app, "dictate", "Alt+D"));
  EXPECT_TRUE(log.has(Level::info, "recorded dictate as \"Alt+D\"; not claimed until dictation is set up"));
  EXPECT_TRUE(facility.grabbed.empty());

  sync_dictate_shortcut(app, true);
  EXPECT_EQ(facility.grabbed.size(), 1u);
  // The claim is for the accelerator SetUp saved, not the Alt+D given to the rebind above.
  EXPECT_TRUE(log.has(Level::info, "claimed global shortcut dictate as CommandOrControl+Shift+D"));
  sync_dictate_shortcut(app, true);  // the same claim again changes nothing
  EXPECT_EQ(facility.grabbed.size(), 1u);

  // The pressed shortcut asks for dictation; held until the page listens.
  facility.grabbed.begin()->second(KeyState::pressed);
  EXPECT_TRUE(log.has(Level::info, "dictate asked while the window loads; held until it is ready"));
  webview_listening(app, "dictate-requested");
  EXPECT_EQ(sent("dictate-requested").size(), 1u);

  sync_dictate_shortcut(app, false);
  EXPECT_TRUE(facility.grabbed.empty());
  EXPECT_TRUE(log.has(Level::info, "released global shortcut dictate: dictation is not set up"));
}

TEST_F(Shortcuts, NeedFocusFollowsWayland) {
  unsetenv("WAYLAND_DISPLAY");
  EXPECT_FALSE(shortcuts_need_focus());
  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_TRUE(shortcuts_need_focus());
  // The environment belongs to the whole process, so the variable is removed again for whatever
  // test runs next.
  unsetenv("WAYLAND_DISPLAY");
}

}  // namespace
}  // namespace shortcut
