// The six settings commands, called the way the page calls them: through the
// dispatcher, on the async runtime.
#include "platform/log_capture.h"
#include "settings/commands.h"

#include <gtest/gtest.h>


#include "core/dispatch_test_support.h"
#include "settings/history_route.h"
#include "settings/test_support.h"
#include "settings/write.h"

using json = command::json;
using settings_test::DataDir;

namespace {

using dispatch_test::call;

// Reads the file from disk at each call, so a check sees what the command wrote and not what it
// answered. Parsing throws when the file holds no valid JSON, so this is for use after a write
// that succeeded.
json file_json(const DataDir& data) { return json::parse(settings_test::get(data.file())); }

// Each test gets its own data directory and context. `data` is declared before `app`, so it is
// built first and destroyed last.
class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The route and the shown-history record live outside the fixture, so without this reset one
    // test's values would reach the next in the same process.
    settings::set_history_route(nullptr);
    settings::HISTORY_SHOWN.clear();
  }
  DataDir data;
  AppContext app;
};

TEST_F(SettingsCommands, LoadingAnswersTheRecordForThePage) {
  for (auto name : {"load_settings", "load_settings_retrying"}) {
    auto answer = call(app, name, nullptr);
    ASSERT_TRUE(answer);
    // Pins the number of fields the page receives, `readFailed` and `storeSchema` among them. A
    // field added to or taken from the record has to change this number too.
    EXPECT_EQ(answer->size(), 46u);
    EXPECT_EQ((*answer)["readFailed"], false);
    EXPECT_EQ((*answer)["storeSchema"], 2);
  }
  // An unreadable file is no error of the command: the call still succeeds, and the failure is
  // told by the flags inside the record.
  settings_test::put(data.file(), "{");
  auto failed = call(app, "load_settings_retrying", json::object());
  ASSERT_TRUE(failed);
  EXPECT_EQ((*failed)["readFailed"], true);
  EXPECT_EQ((*failed)["readRetryable"], false);
}

TEST_F(SettingsCommands, SaveSettingsDecodesItsRecordFirst) {
  auto page = *call(app, "load_settings_retrying", nullptr);

  // A value of the wrong type refuses the whole record before anything is written, so the file is
  // still absent afterwards.
  json bad = page;
  bad["theme"] = 5;
  auto refused = call(app, "save_settings", json{{"settings", bad}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `settings` for command `save_settings`: "));
  EXPECT_FALSE(std::filesystem::exists(data.file()));

  // A string of the right type but an unknown value is let through: "Dark" is stored as "system"
  // and leaves a log line. The capture has to exist before the call to see that line.
  json lenient = page;
  lenient["theme"] = "Dark";
  settings_test::LogCapture log;
  auto saved = call(app, "save_settings", json{{"settings", lenient}});
  ASSERT_TRUE(saved);
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(file_json(data)["theme"], "system");
  EXPECT_EQ(log.messages().at(0), R"(settings.json: unrecognised theme "Dark"; using the default)");

  EXPECT_FALSE(call(app, "save_settings", json::object()));
}

TEST_F(SettingsCommands, UpdateSettings) {
  EXPECT_FALSE(call(app, "update_settings", json::object()));
  EXPECT_FALSE(call(app, "update_settings", json{{"patch", nullptr}}));
  EXPECT_FALSE(std::filesystem::exists(data.file()));

  ASSERT_TRUE(call(app, "update_settings", json{{"patch", {{"showCopy", true}}}}));
  EXPECT_EQ(file_json(data)["showCopy"], true);
  // Taken before the next two calls, so the comparison further down covers both: neither the
  // folder patch nor the refused one changes a byte.
  const std::string before = settings_test::get(data.file());

  // A patch holding just `notesFolder` is answered as a success, yet the folder in the file stays
  // null.
  auto only_folder = call(app, "update_settings", json{{"patch", {{"notesFolder", "/x"}}}});
  ASSERT_TRUE(only_folder);
  EXPECT_TRUE(only_folder->is_null());
  EXPECT_TRUE(file_json(data)["notesFolder"].is_null());

  auto refused = call(app, "update_settings", json{{"patch", {{"hoverDwellMs", -5}}}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().is_string());
  EXPECT_EQ(settings_test::get(data.file()), before);

  // Valid JSON, but an array where a record belongs. The update is refused, not applied over
  // defaults.
  settings_test::put(data.file(), "[1]");
  auto unreadable = call(app, "update_settings", json{{"patch", {{"showCopy", false}}}});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), json("settings.json could not be read, so it was left as it is"));
}

TEST_F(SettingsCommands, SaveOverAFailedReadAndConfirm) {
  settings_test::put(data.file(), "{broken");
  auto shown = *call(app, "load_settings_retrying", nullptr);
  ASSERT_EQ(shown["readFailed"], true);

  // Arguments are read in order: a bad `shown` is reported before a missing `confirm`.
  json bad_shown = shown;
  bad_shown["alwaysOnTop"] = "yes";
  auto refused = call(app, "save_settings_over_failed_read", json{{"shown", bad_shown}, {"changes", json::object()}});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().get<std::string>().starts_with("invalid args `shown`"));
  auto no_confirm = call(app, "save_settings_over_failed_read", json{{"shown", shown}, {"changes", json::object()}});
  ASSERT_FALSE(no_confirm);
  EXPECT_TRUE(no_confirm.error().get<std::string>().starts_with("invalid args `confirm`"));
  EXPECT_EQ(settings_test::get(data.file()), "{broken");

  auto confirm_refused = call(app, "confirm_retention", nullptr);
  ASSERT_FALSE(confirm_refused);
  EXPECT_EQ(confirm_refused.error(), json("settings.json could not be read, so it was left as it is"));

  // The same `shown` record is sent twice. The first save finds the broken file and replaces it;
  // the second finds a readable one and answers `replaced` false, although `shown` still says the
  // read failed.
  auto kept = call(app, "save_settings_over_failed_read",
                   json{{"shown", shown}, {"changes", {{"showCopy", true}}}, {"confirm", false}});
  ASSERT_TRUE(kept) << kept.error();
  EXPECT_EQ((*kept)["replaced"], true);
  EXPECT_EQ((*kept)["settings"]["readFailed"], false);
  EXPECT_EQ(file_json(data)["retentionUnconfirmed"], true);

  auto again = call(app, "save_settings_over_failed_read",
                    json{{"shown", shown}, {"changes", json::object()}, {"confirm", true}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["replaced"], false);

  auto confirmed = call(app, "confirm_retention", nullptr);
  ASSERT_TRUE(confirmed);
  EXPECT_EQ((*confirmed)["retentionUnconfirmed"], false);
  EXPECT_EQ(file_json(data)["retentionUnconfirmed"], false);
  // The broken bytes were set aside by the replacement, and the later save and confirmation left
  // that copy as it was.
  EXPECT_EQ(settings_test::get(data.bad()), "{broken");
}

}  // namespace
