// Notes the user never saw retention for are never removed unasked: a folder of
// hand-written notes chosen on a fresh install, a newly chosen folder, older notes
// brought in and unreadable settings all keep every note through commits until
// retention is confirmed; confirmed settings are applied as they stand.
#include "notes/retention_hold.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <mutex>

#include "notes/notes.h"
#include "notes/open.h"
#include "notes/pending_deletions.h"
#include "notes/recordings.h"
#include "notes/test_support.h"
#include "settings/read.h"
#include "settings/write.h"
#include "store/commands.h"

using namespace notes_test;
using notes::NotesStatus;
using retention::Arrival;
using retention::HoldVerdict;

namespace {

class RetentionHold : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    data = root / "data";
    folder = root / "notes";
    fs::create_directories(data);
    ::setenv("MURRELET_DATA_DIR", data.c_str(), 1);
    ::unsetenv("MURRELET_NOTES_DIR");
    recordings = std::make_shared<FakeRecordings>();
    recordings->previewed = 0;
    audio::set_recordings_service(recordings);
  }
  void TearDown() override {
    audio::set_recordings_service(nullptr);
    ::unsetenv("MURRELET_DATA_DIR");
    fs::remove_all(root);
  }

  // `n` notes written by hand (no header) into `where`'s "history".
  static void hand_written(const fs::path& where, int n) {
    fs::create_directories(where / "history");
    for (int i = 0; i < n; ++i)
      put(where / "history" / fmt::format("hand-{:03}.md", i), fmt::format("Hand-written note number {}\n", i));
  }
  std::size_t notes_on_disk() const {
    std::size_t n = 0;
    for (const auto& e : fs::directory_iterator(folder / "history")) n += e.path().extension() == ".md";
    return n;
  }
  nlohmann::json settings_file() const { return nlohmann::json::parse(get(data / "settings.json")); }
  void commit(AppContext& app, const std::string& text) {
    auto id = store::commit_text_now(app, text, std::nullopt, true);
    ASSERT_TRUE(id && *id) << (id ? "no entry" : id.error());
  }

  fs::path root, data, folder;
  std::shared_ptr<FakeRecordings> recordings;
};

TEST(RetentionHoldRule, Verdicts) {
  struct Case {
    const char* name;
    retention::HoldSituation situation;
    HoldVerdict want;
  } cases[] = {
      {"fresh install, more notes than kept", {Arrival::fresh_install, false, 400, 0}, HoldVerdict::hold},
      {"fresh install, only recordings doomed", {Arrival::fresh_install, false, 0, 3}, HoldVerdict::hold},
      {"fresh install, all kept", {Arrival::fresh_install, false, 0, 0}, HoldVerdict::runs},
      {"folder chosen", {Arrival::chosen, false, 1, 0}, HoldVerdict::hold},
      {"older notes brought in", {Arrival::brought_in, false, 50, 0}, HoldVerdict::hold},
      {"settings unreadable", {Arrival::chosen, true, 400, 3}, HoldVerdict::held_already},
      {"confirmed, reopened", {Arrival::reopened, false, 400, 3}, HoldVerdict::runs},
  };
  for (const auto& c : cases) EXPECT_EQ(retention::judge_hold(c.situation), c.want) << c.name;

  const std::optional<std::string> named = "/n";
  EXPECT_EQ(retention::arrival_of(true, true, 0, named, "/n"), Arrival::chosen);
  EXPECT_EQ(retention::arrival_of(false, false, 0, std::nullopt, "/n"), Arrival::fresh_install);
  EXPECT_EQ(retention::arrival_of(false, true, 3, named, "/n"), Arrival::brought_in);
  EXPECT_EQ(retention::arrival_of(false, true, 0, std::nullopt, "/n"), Arrival::chosen);
  EXPECT_EQ(retention::arrival_of(false, true, 0, named, "/other"), Arrival::chosen);
  EXPECT_EQ(retention::arrival_of(false, true, 0, named, "/n"), Arrival::reopened);
}

// Each case reaches an open folder of 150 notes the way a user does, commits one
// pad, and looks at the disk: with the default limit of 100, a fault shows as 51
// notes gone.
TEST_F(RetentionHold, RealFoldersThroughACommit) {
  enum class How { choose_at_gate, start_up };
  struct Case {
    const char* name;
    std::string settings;   // settings.json before start-up ("@" stands for the folder); empty: none
    int in_folder;          // hand-written notes already in the notes folder
    int in_old_layout;      // older notes in the data directory's "history"
    How how;
    std::size_t want_notes;  // after one commit
    bool want_unconfirmed;   // as settings.json reads after the commit
  };
  const Case cases[] = {
      {"fresh install, folder chosen", "", 150, 0, How::choose_at_gate, 151, true},
      {"fresh install, small folder chosen", "", 40, 0, How::choose_at_gate, 41, false},
      {"settings without a folder, folder chosen", R"({"theme":"dark"})", 150, 0, How::choose_at_gate, 151, true},
      {"older notes brought into a confirmed folder", R"({"notesFolder":"@"})", 0, 150, How::start_up,
       151, true},
      {"unreadable settings, folder chosen", "{ not json", 150, 0, How::choose_at_gate, 151, true},
      {"a retention value out of range", R"({"historyLimit":0,"notesFolder":"@"})", 150, 0,
       How::start_up, 151, true},
      {"confirmed folder", R"({"notesFolder":"@"})", 150, 0, How::start_up, 100, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    if (!c.settings.empty()) {
      std::string text = c.settings;
      if (auto at = text.find('@'); at != std::string::npos) text.replace(at, 1, folder.string());
      put(data / "settings.json", text);
    }
    if (c.in_folder > 0) hand_written(folder, c.in_folder);
    fs::create_directories(folder);
    if (c.in_old_layout > 0) hand_written(data, c.in_old_layout);

    AppContext app;
    app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
    notes::init(app);
    if (c.how == How::choose_at_gate)
      ASSERT_EQ(notes::choose_notes_folder(app, folder.string()), (NotesStatus{NotesStatus::Ready{folder.string()}}));
    ASSERT_TRUE(notes::notes_status(app).is<NotesStatus::Ready>()) << notes::to_json_text(notes::notes_status(app));
    commit(app, "A pad typed today");
    EXPECT_EQ(notes_on_disk(), c.want_notes);
    EXPECT_EQ(settings::read_settings_retrying(data / "settings.json").retentionUnconfirmed, c.want_unconfirmed);
  }
}

// Held notes survive a restart; once confirmed, the limits apply as they stand.
TEST_F(RetentionHold, HeldUntilConfirmedThenApplied) {
  hand_written(folder, 150);
  {
    AppContext app;
    notes::init(app);
    notes::choose_notes_folder(app, folder.string());
    commit(app, "first pad");
  }
  {
    AppContext app;
    notes::init(app);
    ASSERT_TRUE(notes::notes_status(app).is<NotesStatus::Ready>());
    commit(app, "second pad after a restart");
    EXPECT_EQ(notes_on_disk(), 152u);
    EXPECT_EQ(store::apply_history_retention(app), 0u);

    auto confirmed = settings::confirm_retention_at(data / "settings.json");
    ASSERT_TRUE(confirmed) << confirmed.error();
    commit(app, "third pad, confirmed");
    EXPECT_EQ(notes_on_disk(), 100u);
  }
  // The confirmed folder opens as it is: nothing is held again.
  AppContext app;
  notes::init(app);
  EXPECT_EQ(settings_file()["retentionUnconfirmed"], false);
}

// A hold settings.json cannot take (a full disk: no file may grow past a few
// bytes) still holds: no commit or retention run removes anything until the
// user's confirmation is written.
TEST_F(RetentionHold, AHoldSettingsCannotTakeStillHolds) {
  hand_written(folder, 150);
  put(data / "settings.json", nlohmann::json{{"notesFolder", folder.string()}}.dump());
  AppContext app;
  app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
  notes::init(app);
  ASSERT_TRUE(notes::notes_status(app).is<NotesStatus::Ready>());
  {
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit tiny = was;
    tiny.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tiny), 0);
    const auto verdict = retention::hold_if_unseen(app, data / "settings.json", Arrival::chosen,
                                                   (*notes::store(app)).get());
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(verdict, HoldVerdict::hold);
  }
  EXPECT_FALSE(settings_file().contains("retentionUnconfirmed"));
  commit(app, "a pad while the hold lives in memory only");
  EXPECT_EQ(notes_on_disk(), 151u);
  EXPECT_EQ(store::apply_history_retention(app), 0u);
  EXPECT_EQ(notes_on_disk(), 151u);
  EXPECT_TRUE(settings::read_settings_retrying(data / "settings.json").retentionUnconfirmed);

  auto confirmed = settings::confirm_retention_at(data / "settings.json");
  ASSERT_TRUE(confirmed) << confirmed.error();
  commit(app, "a pad once confirmed");
  EXPECT_EQ(notes_on_disk(), 100u);
}

// The folder's own recorded limits wait for the confirmation just like the settings'.
TEST_F(RetentionHold, FolderLimitsWaitToo) {
  hand_written(folder, 30);
  put(folder / ".murrelet" / "folder.json",
      R"({"format":1,"history":{"limit":10,"keepDays":0,"forever":false,"off":false}})");
  AppContext app;
  notes::init(app);
  notes::choose_notes_folder(app, folder.string());
  commit(app, "a pad");
  EXPECT_EQ(notes_on_disk(), 31u);
  EXPECT_EQ(settings_file()["retentionUnconfirmed"], true);
}

// Recordings: on a fresh install the gate already holds them back when the
// limits would remove some; when none would go, nothing is written.
TEST_F(RetentionHold, RecordingsOnAFreshInstall) {
  {
    recordings->previewed = 0;
    AppContext app;
    notes::init(app);
    EXPECT_TRUE(notes::notes_status(app).is<NotesStatus::Choose>());
    EXPECT_FALSE(fs::exists(data / "settings.json"));
  }
  recordings->previewed = 30;
  AppContext app;
  notes::init(app);
  EXPECT_TRUE(notes::notes_status(app).is<NotesStatus::Choose>());
  const auto record = settings::read_settings_retrying(data / "settings.json");
  EXPECT_TRUE(record.retentionUnconfirmed);
  EXPECT_FALSE(record.readInFull);
  // Choosing a folder afterwards keeps the hold.
  notes::choose_notes_folder(app, folder.string());
  EXPECT_EQ(settings_file()["retentionUnconfirmed"], true);
  EXPECT_EQ(settings_file()["notesFolder"], folder.string());
}

// Holding changes that one key only: the user's other keys, unknown ones too, stay.
TEST_F(RetentionHold, HoldingKeepsTheFile) {
  put(data / "settings.json", R"({"theme":"dark","somethingNewer":[1,2],"historyLimit":7})");
  ASSERT_TRUE(settings::hold_retention_at(data / "settings.json"));
  const auto file = settings_file();
  EXPECT_EQ(file["theme"], "dark");
  EXPECT_EQ(file["somethingNewer"], nlohmann::json::array({1, 2}));
  EXPECT_EQ(file["historyLimit"], 7);
  EXPECT_EQ(file["retentionUnconfirmed"], true);
  put(data / "settings.json", "{ broken");
  EXPECT_FALSE(settings::hold_retention_at(data / "settings.json"));
  EXPECT_EQ(get(data / "settings.json"), "{ broken");
}

}  // namespace
