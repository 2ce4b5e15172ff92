// Reading settings.json: the failure table, the range check, the copy kept
// aside and the retries.
#include "platform/log_capture.h"
#include "settings/read.h"

#include <gtest/gtest.h>

#include <chrono>

#include "base/context.h"
#include "settings/test_support.h"
#include "settings/write.h"

using nlohmann::json;
using settings::Settings;
using settings_test::DataDir;
using settings_test::LogCapture;

namespace {

// Rows are filled by position, so the order of these fields is part of the table; the last four
// mirror readInFull, retentionUnconfirmed, readFailed and readRetryable.
struct Row {
  const char* name;
  std::string content;        // the file's bytes
  const char* warning_start;  // first WARN line's beginning, or null for none
  bool copy;                  // "settings.json.bad" made
  bool fresh_install;         // answered the defaults
  bool read_in_full;
  bool unconfirmed;
  bool read_failed;
  bool retryable;
};

// Every command that needs a setting reads the file: its problems are logged once
// for each state of the file, and again once it changes.
TEST(SettingsReading, AProblemIsLoggedOncePerStateOfTheFile) {
  // Each changed text differs in length from the first, so the file's state differs by size even
  // if both writes get the same timestamp.
  const struct {
    const char* name;
    const char* content;
    const char* changed;
    const char* warning;
  } cases[] = {
      {"unreadable", R"({"notesFolder":"/n","theme":5})", R"({"theme":6})", "settings.json is unreadable ("},
      {"unrecognised option", R"({"theme":"plaid"})", R"({"theme":"tartan"})", "settings.json: unrecognised"},
      {"out of range", R"({"historyLimit":0})", R"({"recordingsLimit":0})", "which is out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DataDir data;
    settings_test::put(data.file(), c.content);
    LogCapture log;
    AppContext app;
    // None of these contents gives a retryable record, so the twelve loads run without waits. The
    // first reports the problem and stores the file's state; the other eleven find that state and
    // stay quiet.
    for (int i = 0; i < 12; ++i) (void)settings::load_settings_retrying(app);
    EXPECT_EQ(log.count(c.warning), 1u);
    settings_test::put(data.file(), c.changed);
    for (int i = 0; i < 3; ++i) (void)settings::settings_from_read(data.file(), settings::read_text(data.file()));
    EXPECT_EQ(log.count(c.warning), 2u);
  }
}

// Unconfirmed is not the same as failed: in the out-of-range row the rest of the file is still
// used, so readFailed stays false although the gate closes and a copy is kept.
TEST(SettingsReading, TheFailureTable) {
  const std::vector<Row> rows = {
      {"not UTF-8", std::string("{\"theme\":\"\xff\"}"), "settings.json could not be read (", true, true, false, true,
       true, false},
      {"empty file", "", "settings.json is unreadable (", true, true, false, true, true, false},
      {"byte order mark", "\xEF\xBB\xBF{}", "settings.json is unreadable (", true, true, false, true, true, false},
      {"trailing text", "{} {}", "settings.json is unreadable (", true, true, false, true, true, false},
      {"does not decode", R"({"theme":5})", "settings.json is unreadable (", true, true, false, true, true, false},
      {"out of range", R"({"historyLimit":0})", "settings.json: historyLimit is 0, which is out of range", true,
       false, false, true, false, false},
      {"file unconfirmed", R"({"retentionUnconfirmed":true})", nullptr, false, false, false, true, false, false},
      {"readable", R"({"theme":"dark"})", nullptr, false, false, true, false, false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DataDir data;
    settings_test::put(data.file(), row.content);
    LogCapture log;
    const Settings s = settings::read_settings_retrying(data.file());
    const auto lines = log.lines();
    if (row.warning_start) {
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines[0].level, logging::Level::warn);
      EXPECT_EQ(lines[0].target, "murrelet_lib::settings");
      EXPECT_TRUE(lines[0].message.starts_with(row.warning_start)) << lines[0].message;
    } else {
      EXPECT_TRUE(lines.empty());
    }
    EXPECT_EQ(std::filesystem::exists(data.bad()), row.copy);
    if (row.copy) EXPECT_EQ(settings_test::get(data.bad()), row.content);
    EXPECT_EQ(settings_test::get(data.file()), row.content);  // reading never touches the file
    if (row.fresh_install) {
      // The four flags are taken from the result so that this comparison covers the other fields;
      // the flags have their own checks below.
      Settings expected = Settings::defaults();
      expected.readInFull = s.readInFull;
      expected.retentionUnconfirmed = s.retentionUnconfirmed;
      expected.readFailed = s.readFailed;
      expected.readRetryable = s.readRetryable;
      EXPECT_EQ(s, expected);
    }
    EXPECT_EQ(s.readInFull, row.read_in_full);
    EXPECT_EQ(s.retentionUnconfirmed, row.unconfirmed);
    EXPECT_EQ(s.readFailed, row.read_failed);
    EXPECT_EQ(s.readRetryable, row.retryable);
  }
}

// A missing file is not a problem to report: ENOENT gives the defaults before any warning or copy
// is made.
TEST(SettingsReading, NoFileIsAFreshInstall) {
  DataDir data;
  LogCapture log;
  EXPECT_EQ(settings::read_settings_retrying(data.file()), Settings::defaults());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(std::filesystem::exists(data.bad()));
}

// Covers both ends of the range and wrong types. 0 passes for historyKeepDays, whose lowest is 0;
// 4294967296 is one above the 32-bit maximum; 100.0 is a float; null and 1 are not booleans. In
// the last case the warnings follow kRetentionKeys, not the order in the file, and the valid
// recordingsKeepDays survives beside two rejected keys.
TEST(SettingsReading, RangeCheckOfTheRetentionKeys) {
  struct Range {
    const char* input;
    std::vector<std::string> warnings;
    std::function<void(const Settings&)> check;
  };
  const std::vector<Range> cases = {
      {R"({"historyKeepDays":0})", {}, [](const Settings& s) { EXPECT_TRUE(s.readInFull); }},
      {R"({"historyLimit":4294967296})",
       {"settings.json: historyLimit is 4294967296, which is out of range; using the default and removing nothing "
        "until it is saved again"},
       [](const Settings& s) { EXPECT_EQ(s.historyLimit, 100u); }},
      {R"({"historyLimit":100.0})",
       {"settings.json: historyLimit is 100.0, which is out of range; using the default and removing nothing until "
        "it is saved again"},
       [](const Settings& s) { EXPECT_FALSE(s.readFailed); }},
      {R"({"historyOff":null})",
       {"settings.json: historyOff is null, which is out of range; using the default and removing nothing until it "
        "is saved again"},
       [](const Settings& s) { EXPECT_FALSE(s.historyOff); }},
      {R"({"recordingsLimit":"25"})",
       {"settings.json: recordingsLimit is \"25\", which is out of range; using the default and removing nothing "
        "until it is saved again"},
       [](const Settings& s) { EXPECT_EQ(s.recordingsLimit, 25u); }},
      {R"({"recordingsOff":1,"historyLimit":-3,"recordingsKeepDays":2})",
       {"settings.json: historyLimit is -3, which is out of range; using the default and removing nothing until it "
        "is saved again",
        "settings.json: recordingsOff is 1, which is out of range; using the default and removing nothing until it "
        "is saved again"},
       [](const Settings& s) { EXPECT_EQ(s.recordingsKeepDays, 2u); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    DataDir data;
    settings_test::put(data.file(), c.input);
    LogCapture log;
    const Settings s = settings::settings_from_read(data.file(), settings::read_text(data.file()));
    std::vector<std::string> warnings;
    for (auto& m : log.messages())
      if (!m.starts_with("kept a copy")) warnings.push_back(m);
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ(s.readInFull, c.warnings.empty());
    EXPECT_EQ(s.retentionUnconfirmed, !c.warnings.empty());
    c.check(s);
  }
}

TEST(SettingsReading, RangeWarningComesBeforeTheUnreadableOne) {
  DataDir data;
  settings_test::put(data.file(), R"({"historyLimit":0,"theme":5})");
  LogCapture log;
  const Settings s = settings::read_settings_retrying(data.file());
  const auto messages = log.messages();
  ASSERT_GE(messages.size(), 2u);
  EXPECT_TRUE(messages[0].starts_with("settings.json: historyLimit is 0"));
  EXPECT_TRUE(messages[1].starts_with("settings.json is unreadable ("));
  EXPECT_TRUE(s.readFailed);
  EXPECT_EQ(s.historyLimit, 100u);
}

// Only objects have keys to check, so the array goes straight to from_json, which reads it by
// position: the 5 in second place lands in archiveAfterDays. Defaults complete the rest, as the 11
// shortcuts show.
TEST(SettingsReading, AnArrayIsDecodedWithoutRangeCheck) {
  DataDir data;
  settings_test::put(data.file(), R"([{}, 5])");
  const Settings s = settings::read_settings_retrying(data.file());
  EXPECT_FALSE(s.readFailed);
  EXPECT_TRUE(s.readInFull);
  EXPECT_EQ(s.archiveAfterDays, 5u);
  EXPECT_EQ(s.shortcuts.size(), 11u);
}

// An empty object is a readable record, unlike the empty file in the failure table, and
// with_defaults_filled completes it.
TEST(SettingsReading, EmptyObjectIsCompleted) {
  DataDir data;
  settings_test::put(data.file(), "{}");
  const Settings s = settings::read_settings_retrying(data.file());
  EXPECT_EQ(s.shortcuts, settings::default_shortcuts());
  EXPECT_TRUE(s.dictationEnabled);
  EXPECT_EQ(s.repairEnabled, true);
  EXPECT_TRUE(s.featuresDefaultApplied);
  EXPECT_EQ(s.storeSchema, 0u);
}

// The quiet second read rests on two things: the log scope holds back the unreadable warning, and
// keep_bad_copy returns early because the copy already matches. Its own notice does not go through
// the scope.
TEST(SettingsReading, TheSecondCopyOfTheSameFileIsNotWrittenAgain) {
  DataDir data;
  settings_test::put(data.file(), "not json");
  LogCapture log;
  settings::read_settings_retrying(data.file());
  EXPECT_EQ(log.messages().size(), 2u);  // unreadable, kept a copy
  EXPECT_EQ(log.messages()[1], "kept a copy of the unreadable settings at " + data.bad().string());
  log.clear();
  settings::read_settings_retrying(data.file());
  EXPECT_EQ(log.messages().size(), 0u);  // the same file: already said
  // A later, different unreadable file replaces the copy, leaving no temporary file.
  settings_test::put(data.file(), "still not json");
  settings::read_settings_retrying(data.file());
  EXPECT_EQ(settings_test::get(data.bad()), "still not json");
  // The two entries are settings.json and its .bad copy.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(data.dir()), {}), 2);
}

TEST(SettingsReading, ASystemFailureIsRetriedFiveTimes) {
  DataDir data;
  // Running as any user, a folder in the file's place fails to read with a system error.
  std::filesystem::create_directory(data.file());
  LogCapture log;
  const auto started = std::chrono::steady_clock::now();
  const Settings s = settings::read_settings_retrying(data.file());
  const auto waited = std::chrono::steady_clock::now() - started;
  const auto messages = log.messages();
  // Each failed attempt says so.
  ASSERT_EQ(messages.size(), 5u);
  for (const auto& m : messages) EXPECT_TRUE(m.starts_with("settings.json could not be read (")) << m;
  // The waits between five attempts add up to 100 + 250 + 500 + 1000 = 1850 ms; there is none
  // after the last.
  EXPECT_GE(waited, std::chrono::milliseconds(1850));
  EXPECT_TRUE(s.readFailed);
  EXPECT_TRUE(s.readRetryable);
  // A copy needs the file's bytes, and reading the folder for them fails too, so keep_bad_copy
  // gives up without a log line.
  EXPECT_FALSE(std::filesystem::exists(data.bad()));
  // The same state read again, by a retrying read or a plain one: already said.
  log.clear();
  (void)settings::read_settings_retrying(data.file());
  (void)settings::settings_from_read(data.file(), settings::read_text(data.file()));
  // The folder's stat values have not changed, so the new outer scope starts out quiet and covers
  // every attempt of the second retrying read.
  EXPECT_EQ(log.messages().size(), 0u);
}

TEST(SettingsReading, NotUtf8IsReadOnceAndCopiedRaw) {
  DataDir data;
  // C3 announces a two-byte sequence, but 28 has the top bits 00 instead of 10, so valid_utf8
  // refuses it.
  const std::string raw = "{\"a\":\"\xc3\x28\"}";
  settings_test::put(data.file(), raw);
  LogCapture log;
  const Settings s = settings::read_settings_retrying(data.file());
  EXPECT_FALSE(s.readRetryable);
  // Two lines mean a single attempt: the read warning and the notice of the copy. A retry would
  // have repeated the first.
  EXPECT_EQ(log.messages().size(), 2u);
  EXPECT_EQ(settings_test::get(data.bad()), raw);
}

TEST(SettingsReading, LoadSettingsRetryingAppliesWindowSettingsOnce) {
  // Static so that the lambda can use them without a capture; only a captureless lambda converts
  // to the plain function pointer the setter takes.
  static int applied = 0;
  static bool on_top = true;
  applied = 0;
  settings::set_window_settings_applier([](AppContext&, const Settings& s) {
    ++applied;
    on_top = s.alwaysOnTop;
  });
  // The flag belongs to the process, and an earlier test may have cleared it through
  // load_settings_retrying.
  settings::WINDOW_SETTINGS_PENDING = true;
  DataDir data;
  AppContext app;
  settings_test::put(data.file(), "{oops");
  EXPECT_TRUE(settings::load_settings_retrying(app).readFailed);
  EXPECT_EQ(applied, 0);
  // The failed load must not use up the one application, or the settings would not be applied once
  // the file is mended.
  EXPECT_TRUE(settings::WINDOW_SETTINGS_PENDING);
  settings_test::put(data.file(), R"({"alwaysOnTop":false})");
  EXPECT_FALSE(settings::load_settings_retrying(app).readFailed);
  EXPECT_EQ(applied, 1);
  EXPECT_FALSE(on_top);
  settings::load_settings_retrying(app);
  EXPECT_EQ(applied, 1);
  // The applier is process-wide too, so it is removed before other tests load settings.
  settings::set_window_settings_applier(nullptr);
}

}  // namespace
