// The window-settings cache and the shortcut accelerators.
#include "settings/window_cache.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "settings/read.h"
#include "settings/test_support.h"
#include "settings/write.h"

using nlohmann::json;
using settings::Settings;
using settings::WindowSettings;
using settings_test::DataDir;

namespace {

// With no watched path, is() is false for every path, so both saw and wrote return before storing
// anything.
TEST(WindowSettingsCache, NothingIsKeptBeforeAPathIsWatched) {
  settings::WindowSettingsCache cache;
  Settings s;
  s.alwaysOnTop = false;
  cache.saw("/d/settings.json", s);
  cache.wrote("/d/settings.json", json::object());
  EXPECT_FALSE(cache.cached());
  EXPECT_FALSE(cache.is("/d/settings.json"));
}

TEST(WindowSettingsCache, PathsCompareByComponents) {
  settings::WindowSettingsCache cache;
  cache.watch("/d/settings.json");
  EXPECT_TRUE(cache.is("/d//settings.json"));
  // A trailing slash adds an empty last component, which the comparison leaves out.
  EXPECT_TRUE(cache.is("/d/settings.json/"));
  EXPECT_FALSE(cache.is("/e/settings.json"));
  Settings s;
  s.whenHidden = settings::WhenHidden::tray;
  cache.saw("/d/settings.json", s);
  cache.watch("/d/./settings.json/");  // a different spelling with "." is another path
  EXPECT_FALSE(cache.cached());
  // The path now watched still contains ".", so the record must arrive under that spelling to be
  // kept.
  cache.saw("/d/./settings.json", s);
  cache.watch("/d/./settings.json");  // the same path keeps the subset
  EXPECT_EQ(cache.cached()->whenHidden, settings::WhenHidden::tray);
}

// Only readFailed keeps a record out of the cache. A record with readInFull false still holds the
// user's window choices, so it is kept.
TEST(WindowSettingsCache, FailedReadsAreNotKeptButOutOfRangeOnesAre) {
  settings::WindowSettingsCache cache;
  cache.watch("/d/settings.json");
  Settings failed;
  failed.readFailed = true;
  cache.saw("/d/settings.json", failed);
  EXPECT_FALSE(cache.cached());
  Settings partial;
  partial.readInFull = false;
  partial.snapEnabled = false;
  cache.saw("/d/settings.json", partial);
  EXPECT_EQ(cache.cached(), (WindowSettings{true, settings::WhenHidden::pill, false}));
}

TEST(WindowSettingsCache, FollowsTheReadersAndWritersOfTheFile) {
  DataDir data;
  // Without a history route, save_settings has no folder to consult or update, and only the file
  // and the cache are involved.
  settings::set_history_route(nullptr);
  AppContext app;
  settings_test::put(data.file(), "not json");
  // The cache outlives each test. The fresh data directory gives a new path, so watching it drops
  // whatever an earlier test left.
  settings::watch_window_settings(app);
  EXPECT_EQ(app.window_settings, settings::window_settings_cache());
  EXPECT_FALSE(app.window_settings->cached());
  // Unreadable: the fresh-install values, and the next call reads again.
  EXPECT_EQ(settings::window_settings(app), (WindowSettings{true, settings::WhenHidden::pill, true}));
  settings_test::put(data.file(), R"({"alwaysOnTop":false})");
  // Nothing was cached after the failed read, so this call goes to the file and finds the new
  // value.
  EXPECT_FALSE(settings::window_settings(app).alwaysOnTop);

  // A save reaches the cache without a read: the file's content no longer matters.
  Settings s;
  s.alwaysOnTop = true;
  s.snapEnabled = false;
  ASSERT_TRUE(settings::save_settings(app, s));
  settings_test::put(data.file(), R"({"snapEnabled":true})");
  // The file now says true, so an answer of false can only come from the cache that the save
  // filled.
  EXPECT_FALSE(settings::window_settings(app).snapEnabled);

  // The patch is merged into the file's content, and write_json_atomic hands the merged value to
  // the cache.
  ASSERT_TRUE(settings::update_settings_at(data.file(), json{{"whenHidden", "tray"}}));
  EXPECT_EQ(app.window_settings->cached()->whenHidden, settings::WhenHidden::tray);

  // A written value that does not decode empties the cache.
  ASSERT_TRUE(settings::write_json_atomic(data.file(), json{{"theme", 5}}));
  // write_json_atomic does not check the value, so the numeric theme reaches the file; the old
  // subset would no longer match it.
  EXPECT_FALSE(app.window_settings->cached());

  // A record with an out-of-range limit is cached with its window values.
  settings_test::put(data.file(), R"({"historyLimit":0,"whenHidden":"tray"})");
  settings::load_settings(app);
  EXPECT_EQ(app.window_settings->cached()->whenHidden, settings::WhenHidden::tray);
}

TEST(WindowSettingsCache, ShortcutAccelerators) {
  DataDir data;
  AppContext app;
  // No file exists yet, so these three lookups are answered from the fresh-install shortcuts.
  EXPECT_EQ(settings::shortcut_accelerator(app, "copyAndClear"), std::nullopt);
  EXPECT_EQ(settings::shortcut_accelerator(app, "toggleWindow"), "CommandOrControl+Shift+Space");
  EXPECT_EQ(settings::shortcut_accelerator(app, "noSuchAction"), std::nullopt);
  settings_test::put(data.file(), R"({"shortcuts":{"dictate":"","toggleWindow":"Alt+Space"}})");
  EXPECT_EQ(settings::shortcut_accelerator(app, "toggleWindow"), "Alt+Space");
  EXPECT_EQ(settings::shortcut_accelerator(app, "dictate"), std::nullopt);
  // search is missing from the file's map, yet its default is found: reading fills in the
  // shortcuts the file leaves out.
  EXPECT_EQ(settings::shortcut_accelerator(app, "search"), "Mod+F");
}

}  // namespace
