// Retention runs over a real notes folder, and the deferred deletions carried out at exit.
#include "platform/log_capture.h"
#include "notes/retention.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

#include "notes/exit_deletions.h"
#include "notes/notes.h"
#include "notes/pending_deletions.h"
#include "notes/recordings.h"
#include "notes/test_support.h"
#include "platform/log.h"
#include "store/store.h"

using namespace notes_test;
using pending_deletions::PendingDeletion;

namespace {

// The captured lines as "[target][LEVEL] message".
bool logged(const test_support::LogCapture& log, const std::string& line) {
  // The level's numeric value is the index here, so the names must stay in the order of the level
  // enum.
  const char* names[] = {"ERROR", "WARN", "INFO", "DEBUG", "TRACE"};
  for (const auto& l : log.lines())
    if (fmt::format("[{}][{}] {}", l.target, names[static_cast<int>(l.level)], l.message) == line) return true;
  return false;
}

// Gives each test its own directory tree, a log capture and no recordings service. `open_with`
// fills the folder and `ids`, and `listed` reads back what retention left. Tests that loop over
// cases call `TearDown` and `SetUp` themselves to start each case on an empty tree.
class Retention : public ::testing::Test {
 protected:
  void SetUp() override {
    root = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    data = root / "data";
    folder = root / "notes";
    fs::create_directories(data);
    fs::create_directories(folder);
    ::setenv("MURRELET_DATA_DIR", data.c_str(), 1);
    // Starts a new capture, so a case in a loop can't match a line logged by the case before it.
    log.emplace();
    // The service is set for the whole process, not per `AppContext`, so a fake from another test
    // would otherwise still answer here.
    audio::set_recordings_service(nullptr);
  }
  void TearDown() override {
    log.reset();
    audio::set_recordings_service(nullptr);
    ::unsetenv("MURRELET_DATA_DIR");
    fs::remove_all(root);
  }

  // Opens the folder with these settings and adds entries, newest last in `texts`.
  void open_with(AppContext& app, nlohmann::json settings, const std::vector<std::string>& texts) {
    // Naming the folder in settings.json lets `notes::init` open it without a choice at the gate,
    // so the file has to be written first.
    settings["notesFolder"] = folder.string();
    put(data / "settings.json", settings.dump());
    app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
    notes::init(app);
    ASSERT_TRUE(notes::notes_status(app).is<notes::NotesStatus::Ready>());
    auto store = notes::store(app);
    ASSERT_TRUE(store);
    for (const auto& text : texts) {
      // The limit of 100 given with each commit keeps the commits themselves from trimming. A
      // small `historyLimit` in the settings thus shows its effect only when the test runs
      // retention.
      auto id = (*store)->commit_text_with(text, {100, 0, false, false}, {}, {}, false);
      ASSERT_TRUE(id && *id) << text;
      // Appended in commit order, so `ids[0]` belongs to the first text. The vector is not cleared
      // here or in `SetUp`; a test that opens a second folder must clear it, or its indexes point
      // at old entries.
      ids.push_back(**id);
    }
  }
  // Ids come back newest first, the reverse of `ids`. The store and the rows are dereferenced
  // unchecked, so call it only once `open_with` has succeeded.
  std::vector<std::string> listed(AppContext& app) {
    std::vector<std::string> out;
    auto rows = (*notes::store(app))->try_list_entries();
    for (const auto& row : *rows) out.push_back(row.id);
    return out;
  }

  fs::path root, data, folder;
  // Optional so that `SetUp` and `TearDown` decide when capturing begins and ends.
  std::optional<test_support::LogCapture> log;
  std::vector<std::string> ids;  // oldest first
};

// Five entries to count against: keeping 2 dooms 3, keeping 3 dooms 2.
const std::vector<std::string> kTexts = {"alpha one", "bravo two", "charlie three", "delta four", "echo five"};

TEST_F(Retention, HistoryLimitsRemoveExactlyTheDoomed) {
  AppContext app;
  open_with(app, {}, kTexts);
  ASSERT_TRUE((*notes::store(app))->set_entry_pinned(ids[0], true));  // the oldest, pinned
  app.pending_deletions->defer({PendingDeletion::HistoryEntry{ids[1]}});

  // The fields are count, keep_days, forever, off, in that order.
  retention::Limits keep_two{2, std::nullopt, false, false};
  // Keeping 2 counts the pinned entry among the kept: bravo, charlie and delta
  // are doomed; the preview leaves the deferred bravo out.
  EXPECT_EQ(retention::retention_preview(app, "history", keep_two), retention::RetentionPreview{2});
  // A preview neither sends the event nor removes an entry.
  EXPECT_EQ(count_sent(app, "history-changed"), 0u);
  EXPECT_EQ(listed(app).size(), 5u);

  // Applying takes the deferred bravo along with charlie and delta, hence 3 where the preview said
  // 2.
  EXPECT_EQ(retention::apply_retention(app, "history", keep_two), retention::RetentionApplied{3});
  EXPECT_EQ(listed(app), (std::vector<std::string>{ids[4], ids[0]}));
  EXPECT_EQ(count_sent(app, "history-changed"), 1u);
  // A deferred entry's file really goes when the limits doom it; it does not wait for the exit.
  EXPECT_FALSE(fs::exists(folder / "history" / (ids[1] + ".md")));

  // Nothing more to remove: no event. History off still spares the pinned entry.
  EXPECT_EQ(retention::apply_retention(app, "history", keep_two), retention::RetentionApplied{0});
  EXPECT_EQ(count_sent(app, "history-changed"), 1u);
  EXPECT_EQ(retention::apply_retention(app, "history", {std::nullopt, std::nullopt, false, true}),
            retention::RetentionApplied{1});
  EXPECT_EQ(listed(app), (std::vector<std::string>{ids[0]}));
}

// Other tools' files beside the program's notes (lock and dot files, a note that
// is not UTF-8, a read-only one, one with a second name): retention by count or age, at a
// confirmation, a saved-limits run (start-up, hourly) or a commit, removes only
// the notes it read as its own, and the preview counts exactly those.
TEST_F(Retention, OnlyReadableNotesOfOurOwnGo) {
  const std::vector<std::string> foreign = {"~$draft.md", ".#lock-note.md", ".hidden.md", "latin1.md", "readonly.md",
                                            "linked.md"};
  enum class How { confirmed, saved_limits, commit };
  struct Case {
    const char* name;
    How how;
    retention::Limits limits;
    // Worked out from four notes: keeping 1 removes 3, keeping 1 day removes just the month-old
    // hand-written one, and History off removes all 4. The commit case adds a fifth note and keeps
    // only that, so 4 go. In the read-only case the oldest is doomed but spared, which leaves 2 of
    // the 3.
    std::size_t want_removed;  // of the three committed notes and the hand-written one
    bool first_made_read_only = false;  // the oldest committed note, once the folder is open
  } cases[] = {
      {"keep 1, confirmed", How::confirmed, {1, std::nullopt, false, false}, 3},
      {"keep 1 day, confirmed", How::confirmed, {std::nullopt, 1, false, false}, 1},
      {"History off, confirmed", How::confirmed, {std::nullopt, std::nullopt, false, true}, 4},
      {"keep 1, saved limits", How::saved_limits, {1, std::nullopt, false, false}, 3},
      {"keep 1, at a commit", How::commit, {1, std::nullopt, false, false}, 4},
      {"keep 1, a note made read-only while open", How::confirmed, {1, std::nullopt, false, false}, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ids.clear();
    const fs::path history = folder / "history";
    fs::create_directories(history);
    // Thirty days is well past the 1-day limit, so the foreign files would be doomed by age as
    // well if retention took them for its own.
    const auto month_ago = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    put(history / "~$draft.md", "lock of an office suite\n");
    put(history / ".#lock-note.md", "user@host.1234\n");
    put(history / ".hidden.md", "a dot file\n");
    put(history / "latin1.md", "caf\xE9 cr\xE8me\n");
    put(history / "readonly.md", "made read-only by the user\n");
    fs::permissions(history / "readonly.md", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    put(history / "linked.md", "a note with a second name\n");
    // The second name lies outside "history", so it gives the note a link count of 2 without
    // adding to the files counted at the end.
    fs::create_hard_link(history / "linked.md", folder / "linked-copy.md");
    put(history / "hand-written.md", "a note written by hand a month ago\n");
    // Times are set after all the writing, since a write would make the files new again.
    for (const auto& name : foreign) fs::last_write_time(history / name, month_ago);
    fs::last_write_time(history / "hand-written.md", month_ago);

    AppContext app;
    nlohmann::json settings = nlohmann::json::object();
    // Only this case puts its limit in settings.json; the others hand theirs to the call.
    if (c.how == How::saved_limits) settings["historyLimit"] = *c.limits.count;
    open_with(app, settings, {"alpha one", "bravo two", "charlie three"});
    // Done after opening, so the note was writable when it was committed and changes underneath an
    // open store.
    if (c.first_made_read_only) fs::permissions(history / (ids[0] + ".md"), fs::perms::owner_read);
    std::size_t removed = 0;
    if (c.how == How::confirmed) {
      // The preview has to come first: once the limits are applied there is nothing left for it to
      // count.
      auto preview = retention::retention_preview(app, "history", c.limits);
      ASSERT_TRUE(preview);
      auto applied = retention::apply_retention(app, "history", c.limits);
      ASSERT_TRUE(applied);
      EXPECT_EQ(preview->remove, applied->removed);
      removed = applied->removed;
    } else if (c.how == How::saved_limits) {
      auto applied = retention::run(app, "history");
      ASSERT_TRUE(applied);
      removed = *applied;
    } else {
      auto id = (*notes::store(app))->commit_text_with("delta four", {1, 0, false, false}, {}, {}, false);
      ASSERT_TRUE(id && *id);
      // A commit returns the new id and no count, so the number is filled in here; the files
      // counted below are what prove it.
      removed = 4;
      EXPECT_TRUE(fs::exists(history / (**id + ".md")));
    }
    EXPECT_EQ(removed, c.want_removed);
    for (const auto& name : foreign) EXPECT_TRUE(fs::exists(history / name)) << name;
    if (c.first_made_read_only) EXPECT_TRUE(fs::exists(history / (ids[0] + ".md")));
    // The bytes are compared too, so a foreign note may be neither removed nor rewritten in
    // another encoding.
    EXPECT_EQ(get(history / "latin1.md"), "caf\xE9 cr\xE8me\n");
    std::size_t left = 0;
    // Names with a leading dot count as well: the extension of ".hidden.md" is ".md".
    for (const auto& e : fs::directory_iterator(history)) left += e.path().extension() == ".md";
    const std::size_t ours = c.how == How::commit ? 5 : 4;
    // Keeping 1 at a confirmation leaves 6 + 4 - 3 = 7 files; at a commit it is 6 + 5 - 4 = 7.
    EXPECT_EQ(left, foreign.size() + ours - c.want_removed);
    // Each removal says how many went and by which limit.
    bool told = false;
    for (const auto& l : log->lines()) told |= l.message.starts_with("history retention: remov");
    EXPECT_TRUE(told);
    fs::permissions(history / "readonly.md", fs::perms::owner_all);
  }
}

TEST_F(Retention, SavedLimitsOnlyWhenSettingsReadInFull) {
  {
    // recordingsLimit 0 is out of range: the settings were not read in full.
    AppContext app;
    open_with(app, {{"historyLimit", 1}, {"recordingsLimit", 0}}, kTexts);
    // Empty limits mean the saved ones. A `historyLimit` of 1 would remove four of the five
    // entries, so 0 shows that the settings as a whole were refused, not just the bad key.
    EXPECT_EQ(retention::apply_retention(app, "history", {}), retention::RetentionApplied{0});
    EXPECT_EQ(retention::run(app, "history"), 0u);
    EXPECT_EQ(listed(app).size(), 5u);
    EXPECT_EQ(count_sent(app, "history-changed"), 0u);
  }
  // The second half needs an empty folder, or the five entries left above would count against its
  // limit.
  fs::remove_all(folder);
  fs::create_directories(folder);
  ids.clear();
  {
    AppContext app;
    open_with(app, {{"historyLimit", 2}}, kTexts);
    ASSERT_TRUE((*notes::store(app))->set_entry_pinned(ids[1], true));
    // forever alone still means "the saved limits".
    EXPECT_EQ(retention::apply_retention(app, "history", {std::nullopt, std::nullopt, true, false}),
              retention::RetentionApplied{3});
    // Of the two kept, one is the newest and the other the pinned bravo; alpha, charlie and delta
    // went.
    EXPECT_EQ(listed(app), (std::vector<std::string>{ids[4], ids[1]}));
    EXPECT_EQ(count_sent(app, "history-changed"), 1u);
  }
}

TEST_F(Retention, BudgetsAndErrors) {
  AppContext app;
  app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
  // Budget names are matched exactly, so the capital H alone makes this one unknown, with or
  // without limits.
  const std::string bad = "unknown retention budget \"History\"";
  EXPECT_EQ(retention::run(app, "History").error(), bad);
  EXPECT_EQ(retention::apply_retention(app, "History", {}).error(), bad);
  EXPECT_EQ(retention::apply_retention(app, "History", {3, std::nullopt, false, false}).error(), bad);
  EXPECT_EQ(retention::retention_preview(app, "History", {}).error(), bad);
  EXPECT_EQ(retention::retention_preview(app, "pads", {}).error(), "unknown retention budget \"pads\"");
  // No notes state yet: the History paths give the accessor's error.
  EXPECT_EQ(retention::apply_retention(app, "history", {1, std::nullopt, false, false}).error(),
            "the notes are not open yet");
  EXPECT_EQ(retention::retention_preview(app, "history", {}).error(), "the notes are not open yet");

  // Without a recordings subsystem nothing is removed, and the log says why.
  EXPECT_EQ(retention::apply_retention(app, "recordings", {std::nullopt, std::nullopt, false, true}),
            retention::RetentionApplied{0});
  EXPECT_TRUE(logged(*log, "[murrelet_lib::retention][INFO] recordings retention is not available in this build; "
                     "nothing removed"));

  auto fake = std::make_shared<FakeRecordings>();
  audio::set_recordings_service(fake);
  fake->removes = 1;
  EXPECT_EQ(retention::apply_retention(app, "recordings", {std::nullopt, 30, false, false}),
            retention::RetentionApplied{1});
  EXPECT_EQ(retention::apply_retention(app, "recordings", {std::nullopt, std::nullopt, false, true}),
            retention::RetentionApplied{1});
  EXPECT_EQ(retention::apply_retention(app, "recordings", {}), retention::RetentionApplied{1});
  EXPECT_EQ(retention::retention_preview(app, "recordings", {5, std::nullopt, true, false}),
            retention::RetentionPreview{7});
  // Absent numbers reach the service as 0, and empty limits become the saved-limits call. The
  // preview's `forever` leaves no trace: a count of 5 arrives as "5 0 false".
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"apply 0 30 false", "apply 0 0 true", "saved", "preview 5 0 false"}));
  // One event for each of the three applies that removed something; the apply without a service
  // and the preview sent none.
  EXPECT_EQ(count_sent(app, "recordings-changed"), 3u);
}

TEST_F(Retention, HistoryAtLaunch) {
  {
    AppContext app;
    // A notes state with no folder open: the launch run logs this and returns, with no error for
    // the caller.
    app.notes = std::make_shared<notes::Notes>();
    retention::history_at_launch(app);
    EXPECT_TRUE(logged(*log, "[murrelet_lib][INFO] history retention at launch: the folder is not open yet"));
  }
  AppContext app;
  open_with(app, {{"historyLimit", 3}}, kTexts);
  retention::history_at_launch(app);
  // Five entries under a saved limit of 3 lose two, reported by a single event.
  EXPECT_EQ(listed(app).size(), 3u);
  EXPECT_EQ(count_sent(app, "history-changed"), 1u);
}

TEST_F(Retention, PeriodicRunsBothBudgetsAndLogsFailures) {
  // The task lives as long as the process, so its application does too.
  static AppContext app;
  app.notes = std::make_shared<notes::Notes>();  // no folder open
  auto fake = std::make_shared<FakeRecordings>();
  audio::set_recordings_service(fake);
  runtime::CancelToken stop;
  retention::spawn_periodic_every(app, std::chrono::milliseconds(20), stop);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Waits for two recordings runs, ten seconds at most. The lock is released before each sleep so
  // that the task's thread can add its calls.
  while (std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard held(fake->lock);
      if (fake->calls.size() >= 2) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop.cancel();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let a run under way finish
  std::lock_guard held(fake->lock);
  ASSERT_GE(fake->calls.size(), 2u);
  EXPECT_EQ(fake->calls[0], "saved");
  // History fails in this set-up, yet the recordings were run at least twice: one budget's failure
  // stops neither the other nor the next round.
  EXPECT_TRUE(logged(*log, "[murrelet_lib::retention][ERROR] periodic history retention: the notes are not open yet"));
}

TEST_F(Retention, DeferredDeletionsAtExit) {
  AppContext app;
  open_with(app, {}, kTexts);
  auto fake = std::make_shared<FakeRecordings>();
  audio::set_recordings_service(fake);
  auto& list = *app.pending_deletions;
  list.defer({PendingDeletion::HistoryEntry{ids[0]}});
  list.defer({PendingDeletion::HistoryClear{{ids[1], ids[2]}}});
  list.defer({PendingDeletion::HistoryEntry{ids[3]}});
  list.cancel({PendingDeletion::HistoryEntry{ids[3]}});  // undone: survives the exit
  // Joined to the history folder, this id would lead to the outside.md written below, which has to
  // survive.
  list.defer({PendingDeletion::HistoryEntry{"../../outside"}});
  // The valid id in a clear is still carried out when the one beside it is refused.
  list.defer({PendingDeletion::HistoryClear{{ids[4], "bad/id"}}});
  list.defer({PendingDeletion::Recording{"r1"}});
  list.defer({PendingDeletion::Recording{"../r2"}});
  list.defer({PendingDeletion::RecordingsClear{{"r3", "r4"}, true}});
  put(root / "outside.md", "not a note");

  pending_deletions::carry_out_at_exit(app);
  // Alpha went by its own record, bravo and charlie by the first clear, echo by the second; delta
  // stays because its record was cancelled.
  EXPECT_EQ(listed(app), (std::vector<std::string>{ids[3]}));
  EXPECT_TRUE(fs::exists(root / "outside.md"));
  // "../r2" is turned down before it reaches the service. The clear does reach it and fails there,
  // which gives the disk-full warning below.
  EXPECT_EQ(fake->calls, (std::vector<std::string>{"delete r1", "clear r3,r4 true"}));
  EXPECT_TRUE(logged(*log, "[murrelet_lib][WARN] exit: could not carry out the deferred delete of history entry "
                     "../../outside: “../../outside” is not a valid id"));
  EXPECT_TRUE(logged(*log, "[murrelet_lib][WARN] exit: the deferred history clear skips ids that are not entry ids: "
                     "bad/id"));
  EXPECT_TRUE(logged(*log, "[murrelet_lib][WARN] exit: could not carry out the deferred delete of recording ../r2: not a "
                     "recording id: ../r2"));
  EXPECT_TRUE(logged(*log, "[murrelet_lib][WARN] exit: could not carry out the deferred recordings clear: storage: disk "
                     "full"));
  // The carried-out deletions cancelled their own records; a second exit run does nothing.
  EXPECT_TRUE(list.history_ids().empty() || list.history_ids() == std::vector<std::string>{});
  pending_deletions::carry_out_at_exit(app);
  EXPECT_EQ(fake->calls.size(), 2u);
  EXPECT_EQ(listed(app).size(), 1u);
}

// A deferred clear removes every entry it names by a valid id; ids that break
// the rule match nothing, are named in one warning, and stop nothing else.
TEST_F(Retention, DeferredHistoryClearWithInvalidAndMissingIds) {
  struct Case {
    const char* name;
    std::vector<std::string> clear;       // "#n" stands for the n-th entry's id
    std::vector<std::string> remaining;   // newest first, same notation
    const char* warning;                  // nullptr: no warning
  };
  // An id of valid form with no entry behind it is passed over silently; only ids that break the
  // rule are named in the warning.
  const Case cases[] = {
      {"all valid", {"#0", "#2"}, {"#4", "#3", "#1"}, nullptr},
      {"valid and invalid", {"#1", "../x", "#3", "a b"}, {"#4", "#2", "#0"},
       "[murrelet_lib][WARN] exit: the deferred history clear skips ids that are not entry ids: ../x, a b"},
      {"valid and missing", {"#0", "2001-01-01T00-00-00-gone"}, {"#4", "#3", "#2", "#1"}, nullptr},
      {"only invalid", {"no/such", ""}, {"#4", "#3", "#2", "#1", "#0"},
       "[murrelet_lib][WARN] exit: the deferred history clear skips ids that are not entry ids: no/such, "},
      {"empty", {}, {"#4", "#3", "#2", "#1", "#0"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    ids.clear();
    AppContext app;
    open_with(app, {}, kTexts);
    // Turns "#2" into `ids[2]`, counted from the oldest, and passes other strings through. It can
    // run only after `open_with` has filled `ids`.
    auto resolve = [&](const std::vector<std::string>& names) {
      std::vector<std::string> out;
      for (const auto& n : names) out.push_back(n.starts_with("#") ? ids[std::stoi(n.substr(1))] : n);
      return out;
    };
    app.pending_deletions->defer({PendingDeletion::HistoryClear{resolve(c.clear)}});
    pending_deletions::carry_out_at_exit(app);
    EXPECT_EQ(listed(app), resolve(c.remaining));
    if (c.warning) EXPECT_TRUE(logged(*log, c.warning));
    // Holds for every case: a bad id is skipped and must not turn the whole clear into a failure.
    for (const auto& l : log->lines()) EXPECT_EQ(l.message.find("could not carry out"), std::string::npos) << l.message;
  }
}

}  // namespace
