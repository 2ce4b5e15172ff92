// The notes state, opening and choosing a folder, and showing it.
#include "notes/notes.h"

#include <gtest/gtest.h>

#include "notes/bring_notes.h"
#include "notes/lock_file.h"
#include "notes/open.h"
#include "notes/test_support.h"
#include "settings/read.h"
#include "settings/write.h"
#include "store/store.h"

using namespace notes_test;
using notes::NotesStatus;

namespace {

// Gives each test a folder of its own, named after the test, and points the data directory into
// it, so settings, copies and locks of one test cannot reach another or the user's real files.
class NotesState : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    data = root / "data";
    fs::create_directories(data);
    ::setenv("MURRELET_DATA_DIR", data.c_str(), 1);
    ::unsetenv("MURRELET_NOTES_DIR");
    // Clears an opener left by an earlier test; the one in ShowingTheFolder captures a local
    // vector that is gone once that test ends.
    notes::set_folder_opener(nullptr);
  }
  void TearDown() override {
    ::unsetenv("MURRELET_DATA_DIR");
    fs::remove_all(root);
  }
  void settings(const nlohmann::json& value) { put(data / "settings.json", value.dump()); }

  fs::path root, data;
};

// An AppContext that never went through init has no notes state, and both calls must answer with a
// text instead of reaching through the null pointer.
TEST_F(NotesState, StatusBeforeInit) {
  AppContext app;
  EXPECT_EQ(notes::notes_status(app), (NotesStatus{NotesStatus::Failed{"", "the notes were never looked for"}}));
  EXPECT_EQ(notes::store(app).error(), "the notes are not open yet");
}

// Runs start-up once for each kind of settings.json and checks the resulting status both as kept
// in the state and as sent to the page.
TEST_F(NotesState, EvaluateDecides) {
  const auto folder = root / "notes";
  fs::create_directories(folder);
  const std::string suggested = notes::suggested_folder().string();
  struct Case {
    const char* name;
    std::string settings;  // raw settings.json; empty: no file
    NotesStatus want;
  } cases[] = {
      {"no settings", "", {NotesStatus::Choose{suggested, std::nullopt}}},
      {"blank folder", R"({"notesFolder":"   "})", {NotesStatus::Choose{suggested, std::nullopt}}},
      {"leading space kept", R"({"notesFolder":" )" + folder.string() + R"("})",
       {NotesStatus::Missing{" " + folder.string()}}},
      {"not a folder", R"({"notesFolder":")" + (root / "nowhere").string() + R"("})",
       {NotesStatus::Missing{(root / "nowhere").string()}}},
      {"unreadable settings", "{ this is not json",
       {NotesStatus::SettingsUnreadable{(data / "settings.json").string(), (data / "settings.json.bad").string()}}},
      {"folder", R"({"notesFolder":")" + folder.string() + R"("})", {NotesStatus::Ready{folder.string()}}},
  };
  for (const auto& c : cases) {
    // Both files go before each case; a copy left by the unreadable case would otherwise be there
    // for the next one.
    fs::remove(data / "settings.json");
    fs::remove(data / "settings.json.bad");
    if (!c.settings.empty()) put(data / "settings.json", c.settings);
    AppContext app;
    notes::init(app);
    EXPECT_EQ(notes::notes_status(app), c.want) << c.name;
    // One status is published at start-up, and nothing else.
    ASSERT_EQ(sent(app).size(), 1u) << c.name;
    EXPECT_EQ(sent(app)[0].first, "notes-status");
    EXPECT_EQ(sent(app)[0].second.dump(), notes::to_json(c.want).dump()) << c.name;
  }
}

// A pad.md directly in the data directory is enough to count as older notes, and the offer then
// names that directory.
TEST_F(NotesState, ChooseOffersOlderNotes) {
  put(data / "pad.md", "old");
  AppContext app;
  notes::init(app);
  const auto status = notes::notes_status(app);
  auto choose = status.as<NotesStatus::Choose>();
  ASSERT_TRUE(choose);
  EXPECT_EQ(choose->existing, data.string());
}

TEST_F(NotesState, NotesDirOnlyInTestMode) {
  // This test process is not in the end-to-end mode: the setting decides.
  ::setenv("MURRELET_NOTES_DIR", (root / "elsewhere").c_str(), 1);
  // The folder is made so that it could be opened: if the variable were obeyed, the status would
  // not be Choose.
  fs::create_directories(root / "elsewhere");
  AppContext app;
  notes::init(app);
  EXPECT_TRUE(notes::notes_status(app).is<NotesStatus::Choose>());
}

// flock belongs to the open file handle and not to the process, so two contexts in one test
// process conflict just as two running instances would. The first one's store must stay usable
// after the second is turned away.
TEST_F(NotesState, SecondOpenerSeesInUse) {
  const auto folder = root / "notes";
  fs::create_directories(folder);
  settings({{"notesFolder", folder.string()}});
  AppContext first, second;
  notes::init(first);
  ASSERT_EQ(notes::notes_status(first), (NotesStatus{NotesStatus::Ready{folder.string()}}));
  EXPECT_TRUE(fs::exists(folder / ".murrelet-open"));
  notes::init(second);
  EXPECT_EQ(notes::notes_status(second), (NotesStatus{NotesStatus::InUse{folder.string()}}));
  EXPECT_TRUE(notes::store(first).has_value());
}

// Follows one state through the loss and return of its folder, counting events along the way: the
// status goes out when the loss is noticed, and "history-changed" waits until the folder is open
// again.
TEST_F(NotesState, VanishedFolderAndItsReturn) {
  const auto folder = root / "notes";
  const auto away = root / "away";
  fs::create_directories(folder);
  settings({{"notesFolder", folder.string()}});
  AppContext app;
  notes::init(app);
  ASSERT_TRUE(notes::store(app).has_value());
  ASSERT_TRUE(app.notes->holds_lock());

  // Renaming stands in for a folder that vanishes, such as an unmounted disk, and keeps the
  // contents for the later return.
  fs::rename(folder, away);
  const std::string gone = "Your murrelet folder is not there: " + folder.string();
  EXPECT_EQ(notes::store(app).error(), gone);
  EXPECT_FALSE(app.notes->holds_lock());
  EXPECT_EQ(notes::notes_status(app), (NotesStatus{NotesStatus::Missing{folder.string()}}));
  // One event from start-up and one from the store call that noticed the loss.
  EXPECT_EQ(count_sent(app, "notes-status"), 2u);
  // The next request fails the same way, through the status, without a new event.
  EXPECT_EQ(notes::store(app).error(), gone);
  EXPECT_EQ(count_sent(app, "notes-status"), 2u);
  // Another process could now take the folder's lock.
  {
    // The lock file moved along with the folder, so this is the same file that was locked before;
    // getting it proves the old handle was closed. The inner scope releases it again, as the
    // reopening below needs it.
    auto other = notes::hold(away);
    ASSERT_TRUE(other && *other);
  }

  // Still missing, so the recheck publishes that status again but must keep the remembered loss
  // for later.
  EXPECT_EQ(notes::recheck_notes(app), (NotesStatus{NotesStatus::Missing{folder.string()}}));
  EXPECT_EQ(count_sent(app, "history-changed"), 0u);
  fs::rename(away, folder);
  EXPECT_EQ(notes::recheck_notes(app), (NotesStatus{NotesStatus::Ready{folder.string()}}));
  EXPECT_EQ(count_sent(app, "history-changed"), 1u);
  // The order matters to the page: it learns that the folder is ready before it is told to look at
  // the history again.
  EXPECT_EQ(sent(app).back().first, "history-changed");
  // While open, a recheck answers the status and sends nothing.
  const auto before = sent(app).size();
  EXPECT_EQ(notes::recheck_notes(app), (NotesStatus{NotesStatus::Ready{folder.string()}}));
  EXPECT_EQ(sent(app).size(), before);
  EXPECT_TRUE(notes::store(app).has_value());
}

// A folder.json with format 2 is refused at start-up, and the refusal must not leave the folder
// locked.
TEST_F(NotesState, NewerFolderIsNotOpened) {
  const auto folder = root / "notes";
  put(folder / ".murrelet" / "folder.json", R"({"format": 2})");
  settings({{"notesFolder", folder.string()}});
  AppContext app;
  notes::init(app);
  EXPECT_EQ(notes::notes_status(app), (NotesStatus{NotesStatus::Newer{folder.string()}}));
  auto again = notes::hold(folder);  // the failed opening let go of the lock
  ASSERT_TRUE(again && *again);
}

// Compares just the start of the error, since the system's own text follows the colon.
TEST_F(NotesState, LockFileCannotBeMade) {
  // A file where the folder should be lets no lock file be created inside it.
  const auto folder = root / "plain-file";
  put(folder, "x");
  auto held = notes::hold(folder);
  ASSERT_FALSE(held);
  EXPECT_TRUE(held.error().starts_with("cannot open " + (folder / ".murrelet-open").string() + ": ")) << held.error();
}

TEST_F(NotesState, ChooseCases) {
  const auto made = root / "deep" / "new" / "notes";
  const auto newer = root / "newer";
  put(newer / ".murrelet" / "folder.json", R"({"format": 3})");
  const auto file = root / "a-file.txt";
  put(file, "not a folder");
  struct Case {
    const char* name;
    std::string path;
    NotesStatus want;
  } cases[] = {
      {"relative", "  notes/here ", {NotesStatus::Failed{"notes/here", "notes/here is not a full path"}}},
      {"newer", newer.string(), {NotesStatus::Newer{newer.string()}}},
      {"a file", file.string(), {NotesStatus::Failed{file.string(), file.string() + " is not a folder"}}},
      {"under a file", (file / "notes").string(),
       {NotesStatus::Failed{(file / "notes").string(), file.string() + " is not a folder"}}},
  };
  const std::string settings_before = R"({"theme":"dark"})";
  for (const auto& c : cases) {
    // Written anew for each case, so the comparison below does not depend on what the case before
    // it did. The text names no notes folder, which lets start-up end without an open store and
    // the choice go ahead.
    put(data / "settings.json", settings_before);
    AppContext app;
    notes::init(app);
    EXPECT_EQ(notes::choose_notes_folder(app, c.path), c.want) << c.name;
    EXPECT_EQ(get(data / "settings.json"), settings_before) << c.name;
    EXPECT_EQ(sent(app).size(), 2u) << c.name;  // start-up and the choice
  }

  AppContext app;
  notes::init(app);
  // The spaces before and the tab after the path are trimmed, and all three missing levels,
  // deep/new/notes, are created.
  const auto status = notes::choose_notes_folder(app, "  " + made.string() + "\t");
  EXPECT_EQ(status, (NotesStatus{NotesStatus::Ready{made.string()}}));
  EXPECT_TRUE(fs::is_directory(made));
  auto recorded = nlohmann::json::parse(get(data / "settings.json"));
  EXPECT_EQ(recorded["notesFolder"], made.string());
  // The choice is merged into the settings left by the last case above, so the theme recorded
  // there has to survive beside the new folder.
  EXPECT_EQ(recorded["theme"], "dark");
  EXPECT_EQ(notes::open_folder(app), made);

  // Choosing while a folder is open changes nothing and sends nothing.
  const auto before = sent(app).size();
  // The answer is the status already in force, for the folder that is open, and not one for the
  // path asked for.
  EXPECT_EQ(notes::choose_notes_folder(app, (root / "other").string()), status);
  EXPECT_EQ(sent(app).size(), before);
  EXPECT_FALSE(fs::exists(root / "other"));
}

// A settings.json that cannot be read for good is only replaced once a copy of
// its bytes is kept beside it.
TEST_F(NotesState, ChooseOverUnreadableSettingsKeepsACopy) {
  const std::string broken = "{\"theme\": \"dark\", oops";
  const auto folder = root / "notes";

  // The copy cannot be written: the file is left as it is and the choice fails.
  put(data / "settings.json", broken);
  // A folder with something in it stands where the copy belongs, so no file can be written in its
  // place.
  fs::create_directories(data / "settings.json.bad" / "occupied");
  {
    AppContext app;
    notes::init(app);
    EXPECT_TRUE(notes::notes_status(app).is<NotesStatus::SettingsUnreadable>());
    const auto status = notes::choose_notes_folder(app, folder.string());
    auto failed = status.as<NotesStatus::Failed>();
    ASSERT_TRUE(failed) << notes::to_json_text(status);
    EXPECT_NE(failed->reason.find("no copy of it could be kept"), std::string::npos) << failed->reason;
    EXPECT_EQ(get(data / "settings.json"), broken);
  }

  // With the obstacle gone the same choice goes through: the broken bytes end up in the copy, and
  // settings.json becomes valid JSON that names the folder.
  fs::remove_all(data / "settings.json.bad");
  {
    AppContext app;
    notes::init(app);
    EXPECT_EQ(notes::choose_notes_folder(app, folder.string()), (NotesStatus{NotesStatus::Ready{folder.string()}}));
    EXPECT_EQ(get(data / "settings.json.bad"), broken);
    EXPECT_EQ(nlohmann::json::parse(get(data / "settings.json"))["notesFolder"], folder.string());
  }
}

// A file that parses but whose values do not decode: choosing a folder at the gate
// is the way out, for good, with the original kept as its copy.
TEST_F(NotesState, ChoosingAFolderEndsTheGateOfUndecodableSettings) {
  // Valid JSON, but theme is a number where a theme is expected. This takes a different way to the
  // unreadable status than text that does not parse.
  const std::string broken = R"({"notesFolder":"/n","theme":5})";
  const auto folder = root / "notes";
  const auto file = data / "settings.json";
  const auto copy = data / "settings.json.bad";
  put(file, broken);
  {
    AppContext app;
    notes::init(app);
    EXPECT_EQ(notes::notes_status(app),
              (NotesStatus{NotesStatus::SettingsUnreadable{file.string(), copy.string()}}));
    EXPECT_EQ(notes::choose_notes_folder(app, folder.string()), (NotesStatus{NotesStatus::Ready{folder.string()}}));
  }
  EXPECT_EQ(get(copy), broken);
  const auto record = settings::read_settings_retrying(file);
  EXPECT_FALSE(record.readFailed);
  // The chosen folder replaces "/n" from the broken file, and the theme that could not be decoded
  // reads back as system.
  EXPECT_EQ(record.notesFolder, folder.string());
  EXPECT_EQ(record.theme, settings::Theme::system);
  // Retention stays held back until the user confirms the settings.
  EXPECT_FALSE(record.readInFull);

  // The next launch opens the folder: the gate does not come back.
  AppContext next;
  notes::init(next);
  EXPECT_EQ(notes::notes_status(next), (NotesStatus{NotesStatus::Ready{folder.string()}}));
}

// A background save never merges into such a file either.
TEST_F(NotesState, NoSaveMergesIntoUndecodableSettings) {
  const std::string broken = R"({"notesFolder":"/n","theme":5})";
  put(data / "settings.json", broken);
  auto merged = settings::update_settings_at(data / "settings.json", {{"hoverToExpand", true}});
  ASSERT_FALSE(merged);
  EXPECT_EQ(merged.error(), "settings.json could not be read, so it was left as it is");
  EXPECT_EQ(get(data / "settings.json"), broken);
}

// Here the chosen folder is the data directory that already holds the old pad and history, so
// source and target are the same. The pad must stay in place with its text, and nothing is set
// aside.
TEST_F(NotesState, ChoosingTheOldLocationBringsNothing) {
  put(data / "pad.md", "old pad");
  put(data / "history" / "a.md", "a");
  AppContext app;
  notes::init(app);
  EXPECT_EQ(notes::choose_notes_folder(app, data.string()), (NotesStatus{NotesStatus::Ready{data.string()}}));
  EXPECT_EQ(get(data / "pad.md"), "old pad");
  EXPECT_FALSE(fs::exists(data / "before-0.7.0"));
}

// Sets each status by hand, without opening anything, and records what the opener is asked to
// show. Paths such as "/n" therefore need not exist.
TEST_F(NotesState, ShowingTheFolder) {
  std::vector<std::string> shown;
  notes::set_folder_opener([&](const std::string& folder) -> std::expected<void, std::string> {
    shown.push_back(folder);
    if (folder == "/refuse") return std::unexpected(std::string("no handler"));
    return {};
  });
  struct Case {
    NotesStatus status;
    std::expected<void, std::string> want;
    std::string folder;
  } cases[] = {
      {{NotesStatus::Ready{"/n"}}, {}, "/n"},
      {{NotesStatus::Choose{"/s", "/old"}}, {}, "/old"},
      {{NotesStatus::Choose{"/s", std::nullopt}}, std::unexpected(std::string("there are no notes yet")), ""},
      {{NotesStatus::Missing{"/a/b"}}, {}, "/a"},
      {{NotesStatus::Missing{"b"}}, {}, ""},
      {{NotesStatus::SettingsUnreadable{}}, std::unexpected(std::string("there is no folder to show")), ""},
      {{NotesStatus::InUse{"/u"}}, {}, "/u"},
      {{NotesStatus::Newer{"/w"}}, {}, "/w"},
      {{NotesStatus::Failed{"/refuse", "x"}},
       std::unexpected(std::string("could not show the notes folder: no handler")), "/refuse"},
  };
  for (const auto& c : cases) {
    AppContext app;
    app.notes = std::make_shared<notes::Notes>();
    app.notes->set(app, c.status);
    shown.clear();
    EXPECT_EQ(notes::open_notes_folder(app), c.want) << notes::to_json_text(c.status);
    // The opener must have run if a folder is expected or the call succeeds. That covers "b",
    // which succeeds with an empty folder, and "/refuse", which fails after the opener was asked;
    // the two remaining errors come without any call.
    if (!c.folder.empty() || c.want) {
      ASSERT_EQ(shown.size(), 1u);
      EXPECT_EQ(shown[0], c.folder);
    } else {
      EXPECT_TRUE(shown.empty());
    }
  }
}

// Checks the three stages in turn: no state yet, a folder opened from the settings, and the same
// open folder with the environment variable present.
TEST_F(NotesState, OpenFolderOnlyWhenReadyAndNotOverridden) {
  const auto folder = root / "notes";
  fs::create_directories(folder);
  settings({{"notesFolder", folder.string()}});
  AppContext app;
  EXPECT_EQ(notes::open_folder(app), std::nullopt);
  notes::init(app);
  EXPECT_EQ(notes::open_folder(app), folder);
  ::setenv("MURRELET_NOTES_DIR", "", 1);
  // The variable's mere presence counts here, even with an empty value, whereas evaluate ignores
  // an empty one.
  EXPECT_EQ(notes::open_folder(app), std::nullopt);
  ::unsetenv("MURRELET_NOTES_DIR");
}

}  // namespace
