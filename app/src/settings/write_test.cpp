// Saving and patching settings.json, and the History limits routed to the
// notes folder.
#include "platform/log_capture.h"
#include "settings/write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "base/context.h"
#include "settings/read.h"
#include "settings/test_support.h"

using nlohmann::json;
using settings::FolderHistory;
using settings::HistoryLimits;
using settings::Settings;
using settings_test::DataDir;
using settings_test::LogCapture;

namespace {

// Stands in for the note store: remembers what it was asked to record.
class FakeRoute : public settings::HistoryLimitsRoute {
 public:
  std::optional<std::filesystem::path> folder;
  FolderHistory history;
  std::vector<HistoryLimits> recorded;
  std::string fail;

  std::optional<std::filesystem::path> open_folder(AppContext&) override { return folder; }
  FolderHistory folder_history(AppContext&) override { return history; }
  std::expected<void, std::string> set_folder_history(AppContext&, const HistoryLimits& limits) override {
    if (!fail.empty()) return std::unexpected(fail);
    recorded.push_back(limits);
    history = {FolderHistory::State::recorded, limits};
    return {};
  }
};

// Installs a route (or none) for one test and resets what is shown.
struct Routed {
  std::shared_ptr<FakeRoute> route = std::make_shared<FakeRoute>();
  explicit Routed(bool install = true) {
    settings::set_history_route(install ? route : nullptr);
    settings::HISTORY_SHOWN.clear();
  }
  ~Routed() { settings::set_history_route(nullptr); }
};

json file_json(const DataDir& data) { return json::parse(settings_test::get(data.file())); }

constexpr const char* kGolden = R"({
  "alwaysOnTop": true,
  "appLanguage": "system",
  "archiveAfterDays": 30,
  "clearPadOnCollapse": false,
  "dialect": "british",
  "dictationDevice": "",
  "dictationEnabled": true,
  "dictationLanguage": "english",
  "dictationSounds": true,
  "featuresDefaultApplied": true,
  "grammarEnabled": true,
  "historyKeepDays": 0,
  "historyKeepForever": false,
  "historyLimit": 100,
  "historyOff": false,
  "hoverCloseOnLeave": false,
  "hoverDwellMs": 400,
  "hoverLeaveMs": 600,
  "hoverToExpand": false,
  "launchAtLogin": false,
  "localRepairBenchmark": {
    "gpu": "llvmpipe",
    "secondsPerParagraph": 2.5,
    "tokensPerSecond": 12.3,
    "usable": true,
    "version": 1
  },
  "notesFolder": null,
  "pillColor": "default",
  "recordingsKeepDays": 0,
  "recordingsLimit": 25,
  "recordingsOff": false,
  "repairAfterDictating": false,
  "repairDefaultApplied": false,
  "repairEnabled": true,
  "repairModel": "",
  "repairProvider": "",
  "repairTier": "faithful",
  "retentionUnconfirmed": false,
  "shortcuts": {
    "clearPad": "Mod+Shift+K",
    "collapse": "Escape",
    "copyAll": "Mod+Shift+C",
    "copyAndClear": "",
    "copyRecentDictation": "",
    "dictate": "CommandOrControl+Shift+D",
    "fixAll": "Mod+.",
    "newPadFromClipboard": "Mod+Shift+V",
    "replace": "Mod+H",
    "search": "Mod+F",
    "toggleWindow": "CommandOrControl+Shift+Space"
  },
  "showCopy": false,
  "showNewPad": true,
  "showRecentDictation": true,
  "snapEnabled": true,
  "storeSchema": 2,
  "theme": "dark",
  "transcriptionLanguage": "",
  "transcriptionProvider": "",
  "whenHidden": "pill",
  "writingLanguage": "en"
})";

TEST(SettingsSaving, AWholeRecordSaveWritesTheGoldenFile) {
  DataDir data;
  Routed none(false);
  AppContext app;
  Settings s;
  s.theme = settings::Theme::dark;
  s.dialect = settings::Dialect::british;
  s.readFailed = true;  // never reaches the file
  s.notesFolder = "/elsewhere";  // the file owns this key
  s.localRepairBenchmark = settings::LocalRepairBenchmark{"llvmpipe", 12.3f, 2.5f, true, 1};
  ASSERT_TRUE(settings::save_settings(app, s));
  EXPECT_EQ(settings_test::get(data.file()), kGolden);
}

TEST(SettingsSaving, WriteJsonAtomicCreatesFoldersAndLeavesNoTemporaryFile) {
  DataDir data;
  const auto nested = data.dir() / "a" / "b" / "settings.json";
  ASSERT_TRUE(settings::write_json_atomic(nested, json{{"b", json::array()}, {"a", json::object()}}));
  EXPECT_EQ(settings_test::get(nested), "{\n  \"a\": {},\n  \"b\": []\n}");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(nested.parent_path()), {}), 1);
  using std::filesystem::perms;
  EXPECT_EQ(std::filesystem::status(nested).permissions() & perms::all, perms::owner_read | perms::owner_write);
  EXPECT_EQ(std::filesystem::status(nested.parent_path()).permissions() & perms::all, perms::owner_all);
  // A folder in the file's place cannot be renamed over: the error names the file.
  const auto blocked = data.dir() / "blocked.json";
  std::filesystem::create_directories(blocked / "inside");
  auto failed = settings::write_json_atomic(blocked, json::object());
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("cannot commit " + blocked.string() + ": ")) << failed.error();
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.dir()), {}), 2);  // a, blocked.json
}

struct Merge {
  const char* name;
  std::optional<std::string> before;  // none: no file
  const char* patch;
  std::function<void(const json&)> check;
};

TEST(SettingsPatching, MergesIntoTheFile) {
  const std::vector<Merge> cases = {
      {"no file starts from the fresh install", std::nullopt, R"({"theme":"dark"})",
       [](const json& f) {
         EXPECT_EQ(f.size(), 44u);
         EXPECT_EQ(f["theme"], "dark");
         EXPECT_EQ(f["storeSchema"], 2);
       }},
      {"a shortcuts patch replaces the whole map", std::nullopt, R"({"shortcuts":{"dictate":"F9"}})",
       [](const json& f) { EXPECT_EQ(f["shortcuts"], (json{{"dictate", "F9"}})); }},
      {"flags never arrive through a patch", R"({"retentionUnconfirmed":true})",
       R"({"retentionUnconfirmed":false,"readFailed":true,"readRetryable":true})",
       [](const json& f) { EXPECT_EQ(f, (json{{"retentionUnconfirmed", true}})); }},
      {"unknown keys and writingHelp are kept", R"({"writingHelp":"rules","zz":{"mine":1}})", R"({"aa":[1],"showCopy":true})",
       [](const json& f) {
         EXPECT_EQ(f, (json{{"writingHelp", "rules"}, {"zz", {{"mine", 1}}}, {"aa", {1}}, {"showCopy", true}}));
       }},
      {"null is stored as null", R"({"notesFolder":"/n"})", R"({"notesFolder":null,"repairEnabled":null})",
       [](const json& f) {
         EXPECT_TRUE(f["notesFolder"].is_null());
         EXPECT_TRUE(f["repairEnabled"].is_null());
       }},
      {"an unknown option string is accepted", R"({})", R"({"theme":"Dark"})",
       [](const json& f) { EXPECT_EQ(f["theme"], "Dark"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    if (c.before) settings_test::put(data.file(), *c.before);
    ASSERT_TRUE(settings::update_settings_at(data.file(), json::parse(c.patch)));
    const std::string text = settings_test::get(data.file());
    EXPECT_NE(text.back(), '\n');
    c.check(json::parse(text));
  }
}

TEST(SettingsPatching, AShortcutsPatchReadsBackWithTheOtherDefaults) {
  DataDir data;
  ASSERT_TRUE(settings::update_settings_at(data.file(), json::parse(R"({"shortcuts":{"dictate":"F9"}})")));
  const Settings s = settings::read_settings_retrying(data.file());
  EXPECT_EQ(s.shortcuts.size(), 11u);
  EXPECT_EQ(s.shortcuts.at("dictate"), "F9");
}

struct Refusal {
  const char* name;
  std::string before;
  const char* patch;
  const char* error;  // the whole error text, or its start when it ends in "("
  const char* warning = nullptr;
};

TEST(SettingsPatching, APatchThatWouldBreakTheFileIsRefusedAndTheFileStaysByteIdentical) {
  const std::string readable = R"({"theme":"light","historyLimit":40})";
  const std::vector<Refusal> cases = {
      {"wrong type", readable, R"({"theme":5})", "invalid settings (invalid type: integer `5`, expected a string at key `theme`), so settings.json was left as it is"},
      {"count limit 0", readable, R"({"historyLimit":0})", "invalid settings (historyLimit is 0, which is out of range), so settings.json was left as it is"},
      {"limit as text", readable, R"({"recordingsLimit":"25"})", "invalid settings (recordingsLimit is \"25\", which is out of range), so settings.json was left as it is"},
      {"boolean null", readable, R"({"historyOff":null})", "invalid settings (historyOff is null, which is out of range), so settings.json was left as it is"},
      {"benchmark incomplete", readable, R"({"localRepairBenchmark":{"gpu":"x"}})", "invalid settings (missing field `tokensPerSecond` at key `localRepairBenchmark`), so settings.json was left as it is"},
      {"shortcuts null", readable, R"({"shortcuts":null})", "invalid settings (invalid type: null, expected a map at key `shortcuts`), so settings.json was left as it is"},
      {"not JSON", "{\"theme\": ", R"({"theme":"dark"})", "settings.json could not be read, so it was left as it is",
       "settings.json is unreadable; a background save left it as it is"},
      {"a JSON array", "[{}, 30]", R"({"theme":"dark"})", "settings.json could not be read, so it was left as it is",
       "settings.json is unreadable; a background save left it as it is"},
      {"byte order mark", "\xEF\xBB\xBF{}", R"({"theme":"dark"})",
       "settings.json could not be read, so it was left as it is",
       "settings.json is unreadable; a background save left it as it is"},
      {"not UTF-8", "{\"theme\":\"\xfe\"}", R"({"theme":"dark"})",
       "settings.json could not be read (stream did not contain valid UTF-8), so it was left as it is",
       "settings.json could not be read (stream did not contain valid UTF-8); a background save left it as it is"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    settings_test::put(data.file(), c.before);
    const auto before = settings_test::digest(settings_test::get(data.file()));
    LogCapture log;
    auto outcome = settings::update_settings_at(data.file(), json::parse(c.patch));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.error);
    EXPECT_EQ(settings_test::digest(settings_test::get(data.file())), before);
    if (c.warning) EXPECT_EQ(log.messages(), std::vector<std::string>{c.warning});
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.dir()), {}), 1);
  }
}

TEST(SettingsPatching, AFolderInPlaceOfTheFileIsLeftAlone) {
  DataDir data;
  std::filesystem::create_directory(data.file());
  auto outcome = settings::update_settings_at(data.file(), json::parse(R"({"theme":"dark"})"));
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), "settings.json could not be read (Is a directory), so it was left as it is");
  EXPECT_TRUE(std::filesystem::is_directory(data.file()));
}

TEST(SettingsPatching, AnUnreadableFileSurvivesStartUpAndAPatchAttemptByteForByte) {
  DataDir data;
  Routed none(false);
  AppContext app;
  const std::string broken = "{\"theme\": \"dark\", \"historyLimit\": 30,,}";
  settings_test::put(data.file(), broken);
  const auto before = settings_test::digest(broken);
  settings::load_settings(app);  // what start-up does
  EXPECT_TRUE(settings::load_settings_retrying(app).readFailed);
  EXPECT_FALSE(settings::update_settings(app, json{{"theme", "light"}}));
  EXPECT_FALSE(settings::confirm_retention(app));
  EXPECT_EQ(settings_test::digest(settings_test::get(data.file())), before);
  EXPECT_EQ(settings_test::get(data.bad()), broken);
}

TEST(SettingsPatching, ConcurrentPatchesOfDistinctKeysAllPersist) {
  DataDir data;
  Routed none(false);
  AppContext app;
  constexpr int kEach = 200;
  auto patcher = [&](int thread) {
    for (int i = 0; i < kEach; ++i) {
      const std::string key = "t" + std::to_string(thread) + "_" + std::to_string(i);
      auto done = thread == 0 ? settings::update_settings_at(data.file(), json{{key, i}})
                              : settings::update_settings(app, json{{key, i}});
      ASSERT_TRUE(done) << done.error();
    }
  };
  std::thread a(patcher, 0), b(patcher, 1);
  a.join();
  b.join();
  const json f = file_json(data);
  for (int t = 0; t < 2; ++t)
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(f.value("t" + std::to_string(t) + "_" + std::to_string(i), -1), i);
}

TEST(SettingsSaving, AWholeRecordSaveKeepsTheFilesOwnKeys) {
  DataDir data;
  Routed routed;
  routed.route->folder = "/open/folder";
  AppContext app;
  settings_test::put(data.file(), R"({"notesFolder":"/mine","writingHelp":"rules","custom":7,"historyLimit":0})");
  Settings s = settings::read_settings_retrying(data.file());
  s.notesFolder = "/page/says";
  s.retentionUnconfirmed = false;
  ASSERT_TRUE(settings::save_settings(app, s));
  const json f = file_json(data);
  EXPECT_EQ(f["notesFolder"], "/mine");
  EXPECT_EQ(f["retentionUnconfirmed"], true);  // the file held an out-of-range limit
  EXPECT_EQ(f["historyLimit"], 100);
  EXPECT_EQ(f["custom"], 7);
  EXPECT_FALSE(f.contains("writingHelp"));
  EXPECT_FALSE(f.contains("readFailed"));
  EXPECT_EQ(f.size(), 45u);
}

TEST(SettingsSaving, OverAnUnreadableFileTheOpenFolderIsWrittenAndTheCopyKept) {
  DataDir data;
  Routed routed;
  routed.route->folder = "/open/folder";
  AppContext app;
  settings_test::put(data.file(), "garbage");
  Settings s;
  s.repairEnabled.reset();
  s.writingHelp = settings::LegacyWritingHelp::off;
  ASSERT_TRUE(settings::save_settings(app, s));
  const json f = file_json(data);
  EXPECT_EQ(f["notesFolder"], "/open/folder");
  EXPECT_EQ(f["retentionUnconfirmed"], true);
  EXPECT_EQ(f["repairEnabled"], false);
  EXPECT_EQ(f["grammarEnabled"], false);
  EXPECT_EQ(settings_test::get(data.bad()), "garbage");
}

TEST(SettingsSaving, AnUnreadableFileWithoutACopyIsNotReplaced) {
  DataDir data;
  Routed none(false);
  AppContext app;
  settings_test::put(data.file(), "garbage");
  std::filesystem::create_directories(data.bad() / "blocker");  // the copy cannot be written
  auto outcome = settings::save_settings(app, Settings{});
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(),
            "settings.json could not be read and no copy of it could be kept, so it was left as it is");
  EXPECT_EQ(settings_test::get(data.file()), "garbage");
  // The page's background save of a change says so and leaves it.
  auto background = settings::save_settings_over_failed_read(app, Settings{}, json{{"theme", "dark"}}, false);
  ASSERT_FALSE(background);
  EXPECT_EQ(background.error(),
            "settings.json could not be read and no copy of it could be kept, so it was left as it is");
  EXPECT_EQ(settings_test::get(data.file()), "garbage");
  // The user's explicit choice of the shown settings is the way out.
  LogCapture log;
  auto chosen = settings::save_settings_over_failed_read(app, Settings{}, json::object(), true);
  ASSERT_TRUE(chosen) << chosen.error();
  EXPECT_TRUE(chosen->replaced);
  EXPECT_FALSE(settings::read_settings_retrying(data.file()).readFailed);
  EXPECT_TRUE(log.has("settings.json could not be read and no copy of it could be kept; replaced it with the "
                      "settings the user chose to use"));
}

// Mode 000: the file cannot even be read as bytes, so no copy can be kept; the
// explicit choice replaces it with a file that reads back. Run as a user the
// mode binds (root reads any file, so a child process gives up root first).
TEST(SettingsSaving, AFileWithModeZeroIsReplacedOnTheUsersChoice) {
  DataDir data;
  Routed none(false);
  settings_test::put(data.file(), R"({"theme": "dark"})");
  auto scenario = [&]() -> std::string {
    AppContext app;
    ::chmod(data.file().c_str(), 0);
    if (!settings::read_settings_retrying(data.file()).readFailed) return "the file still reads";
    Settings shown;
    shown.theme = settings::Theme::light;
    if (settings::save_settings_over_failed_read(app, shown, json{{"theme", "light"}}, false))
      return "a background save replaced it";
    auto chosen = settings::save_settings_over_failed_read(app, shown, json::object(), true);
    if (!chosen) return "the chosen save failed: " + chosen.error();
    const Settings back = settings::read_settings_retrying(data.file());
    if (back.readFailed || back.theme != settings::Theme::light) return "the saved file does not read back";
    return "";
  };
  if (::geteuid() != 0) {
    EXPECT_EQ(scenario(), "");
    return;
  }
  EXPECT_EXIT(
      {
        const uid_t nobody = 65534;
        if (::chown(data.dir().c_str(), nobody, nobody) != 0 || ::chown(data.file().c_str(), nobody, nobody) != 0 ||
            ::setresgid(nobody, nobody, nobody) != 0 || ::setresuid(nobody, nobody, nobody) != 0)
          ::_exit(2);
        const std::string problem = scenario();
        std::fprintf(stderr, "%s\n", problem.c_str());
        ::_exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(SettingsSaving, ARecordWithACountLimitOfZeroIsRefused) {
  DataDir data;
  Routed routed;
  routed.route->history = {FolderHistory::State::none, {}};
  AppContext app;
  settings_test::put(data.file(), R"({"theme":"dark"})");
  for (auto field : {&Settings::historyLimit, &Settings::recordingsLimit}) {
    Settings s;
    s.*field = 0;
    auto outcome = settings::save_settings(app, s);
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().find("which is out of range") != std::string::npos);
    EXPECT_FALSE(settings::save_settings_over_failed_read(app, s, json::object(), false));
  }
  EXPECT_EQ(settings_test::get(data.file()), R"({"theme":"dark"})");
  EXPECT_TRUE(routed.route->recorded.empty());
}

TEST(SettingsHistory, TheFoldersLimitsAreShownAndChangesRecorded) {
  DataDir data;
  Routed routed;
  auto& route = *routed.route;
  route.history = {FolderHistory::State::recorded, {50, 3, false, false}};
  AppContext app;
  settings_test::put(data.file(), R"({"historyLimit":80})");

  EXPECT_EQ(settings::load_settings(app).historyLimit, 80u);  // the file's own
  Settings shown = settings::load_settings_retrying(app);
  EXPECT_EQ(shown.historyLimit, 50u);
  EXPECT_EQ(shown.historyKeepDays, 3u);

  // Saving what was shown records nothing.
  ASSERT_TRUE(settings::save_settings(app, shown));
  EXPECT_TRUE(route.recorded.empty());
  EXPECT_EQ(file_json(data)["historyLimit"], 50);

  shown.historyLimit = 70;
  ASSERT_TRUE(settings::save_settings(app, shown));
  ASSERT_EQ(route.recorded.size(), 1u);
  EXPECT_EQ(route.recorded[0], (HistoryLimits{70, 3, false, false}));
  EXPECT_EQ(file_json(data)["historyLimit"], 70);

  // A patch goes to both files; a refused one to neither.
  ASSERT_TRUE(settings::update_settings(app, json{{"historyOff", true}}));
  ASSERT_EQ(route.recorded.size(), 2u);
  EXPECT_EQ(route.recorded[1], (HistoryLimits{70, 3, false, true}));
  EXPECT_EQ(file_json(data)["historyOff"], true);
  EXPECT_FALSE(settings::update_settings(app, json{{"historyLimit", 0}}));
  EXPECT_EQ(route.recorded.size(), 2u);

  // notesFolder from the page is dropped.
  ASSERT_TRUE(settings::update_settings(app, json{{"notesFolder", "/x"}}));
  EXPECT_TRUE(file_json(data)["notesFolder"].is_null());
}

TEST(SettingsHistory, RoutingFailuresAndRefusedLimits) {
  DataDir data;
  Routed routed;
  auto& route = *routed.route;
  AppContext app;
  // No store open: nothing recorded, nothing shown from a folder.
  settings::route_history(app, {10, 0, false, false});
  EXPECT_TRUE(route.recorded.empty());

  route.history = {FolderHistory::State::unreadable, {}};
  route.fail = "Your murrelet folder is not there: /gone";
  LogCapture log;
  settings::route_history(app, {10, 0, false, false});
  EXPECT_EQ(log.messages(), std::vector<std::string>{
                                "could not record the folder's History limits: Your murrelet folder is not there: /gone"});
  route.fail.clear();
  log.clear();
  settings::route_history(app, {0, 0, false, false});  // never reaches the store
  EXPECT_TRUE(route.recorded.empty());
  EXPECT_EQ(log.lines().size(), 1u);

  // A folder recording a limit of 0 is not shown in place of the settings.
  route.history = {FolderHistory::State::recorded, {0, 9, true, false}};
  Settings s = settings::showing_folder_history(app, Settings{});
  EXPECT_EQ(s.historyLimit, 100u);
  EXPECT_FALSE(s.historyKeepForever);

  EXPECT_FALSE(settings::patched_history(Settings{}, json{{"historyLimit", 0}}));
  EXPECT_FALSE(settings::patched_history(Settings{}, json{{"historyOff", "yes"}}));
  auto limits = settings::patched_history(Settings{}, json{{"historyKeepDays", 4}, {"theme", 5}});
  ASSERT_TRUE(limits);
  EXPECT_EQ(*limits, (HistoryLimits{100, 4, false, false}));
}

TEST(SettingsSaving, SaveOverAFailedRead) {
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    DataDir data;
    Routed routed;
    routed.route->history = {FolderHistory::State::none, {}};
    AppContext app;
    settings_test::put(data.file(), "{broken");
    Settings shown = settings::read_settings_retrying(data.file());
    shown.theme = settings::Theme::dark;
    shown.historyLimit = 60;
    auto kept = settings::save_settings_over_failed_read(app, shown, json{{"theme", "dark"}, {"historyLimit", 60}},
                                                         confirm);
    ASSERT_TRUE(kept) << kept.error();
    EXPECT_TRUE(kept->replaced);
    EXPECT_FALSE(kept->settings.readFailed);
    EXPECT_EQ(kept->settings.readInFull, confirm);
    const json f = file_json(data);
    EXPECT_EQ(f["retentionUnconfirmed"], !confirm);
    EXPECT_EQ(f["theme"], "dark");
    EXPECT_EQ(settings_test::get(data.bad()), "{broken");
    ASSERT_EQ(routed.route->recorded.size(), 1u);
    EXPECT_EQ(routed.route->recorded[0].limit, 60u);
  }
}

TEST(SettingsSaving, SaveOverAReadThatNowSucceedsWritesOnlyTheChanges) {
  DataDir data;
  Routed none(false);
  AppContext app;
  const std::string now = R"({"theme":"light","showCopy":true})";
  settings_test::put(data.file(), now);
  LogCapture log;
  auto kept = settings::save_settings_over_failed_read(app, Settings{}, json::object(), false);
  ASSERT_TRUE(kept);
  EXPECT_FALSE(kept->replaced);
  EXPECT_TRUE(kept->settings.showCopy);
  EXPECT_EQ(settings_test::get(data.file()), now);
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines()[0].level, logging::Level::info);
  EXPECT_EQ(log.lines()[0].message, "settings.json could be read after all; only the changes were written to it");

  kept = settings::save_settings_over_failed_read(app, Settings{}, json{{"dialect", "indian"}, {"notesFolder", "/x"}},
                                                  false);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->settings.dialect, settings::Dialect::indian);
  EXPECT_EQ(file_json(data), (json{{"theme", "light"}, {"showCopy", true}, {"dialect", "indian"}}));
}

TEST(SettingsSaving, ConfirmingRetention) {
  DataDir data;
  Routed none(false);
  AppContext app;
  settings_test::put(data.file(), R"({"historyLimit":0,"retentionUnconfirmed":true,"other":1})");
  auto confirmed = settings::confirm_retention(app);
  ASSERT_TRUE(confirmed);
  EXPECT_FALSE(confirmed->retentionUnconfirmed);
  EXPECT_TRUE(confirmed->readInFull);
  const json f = file_json(data);
  EXPECT_EQ(f["historyLimit"], 100);
  EXPECT_EQ(f["retentionUnconfirmed"], false);
  EXPECT_EQ(f["other"], 1);
  EXPECT_TRUE(settings::read_settings_retrying(data.file()).readInFull);

  settings_test::put(data.file(), "nope");
  auto refused = settings::confirm_retention_at(data.file());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "settings.json could not be read, so it was left as it is");
  EXPECT_EQ(settings_test::get(data.file()), "nope");
}

}  // namespace
