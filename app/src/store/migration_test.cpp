/*
 * Lays out an older data directory, with pads in folders and a manifest.json describing them, then
 * opens a store on it and looks at what is left on disk and in History. Opening is what sets off
 * the migration, so a test must write its pads, manifest and settings before calling open. The
 * expected outcome rests on one rule: the pad updated last becomes pad.md and the others become
 * History rows, so the row count is usually one below the pad count. Other cases cover what
 * happens to the old layout and to the retention limits.
 */
#include <gtest/gtest.h>

#include "platform/log_capture.h"
#include "settings/read.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using store_test::LogCapture;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

// Only the notes folder is made up front; the data directory is left to what each test puts in it.
struct Legacy {
  TempDir root;
  fs::path notes = root.path() / "notes";
  fs::path data = root.path() / "data";
  Legacy() { fs::create_directories(notes); }
  // Writes just the text of a pad. It is migrated only if the manifest lists its id too.
  void pad(const std::string& folder, const std::string& id, const std::string& text) {
    write_file(data / folder / (id + ".md"), text);
  }
  // A failed opening is recorded with its message and gives a null pointer, so tests that go on to
  // use the store can stop on it first.
  std::shared_ptr<Store> open() {
    auto store = Store::open_in(notes, data);
    EXPECT_TRUE(store) << store.error();
    return store ? *store : nullptr;
  }
  std::vector<store::history::HistoryEntryMeta> rows(Store& s) { return *s.try_list_entries(); }
  std::string body(Store& s, const std::string& id) { return **s.read_entry(id); }
};

TEST(Migration, ThreePadsBecomeHistoryAndThePad) {
  Legacy l;
  // A schema below 2 lets the migration run; from 2 on, the opening returns before it looks for a
  // manifest.
  write_file(l.data / "settings.json", R"({"storeSchema": 1})");
  l.pad("pads", "a", "oldest text");
  l.pad("archive", "b", "middle text");
  l.pad("trash", "c", "newest text");
  // The manifest is deliberately out of order. Sorting by updated_at gives a, b, c, so c is taken
  // off as the newest although it lies in the trash, and a and b are committed in that order.
  write_file(l.data / "manifest.json", R"({"pads": [
    {"id": "c", "state": "trashed", "created_at": "2024-03-01T00:00:00Z", "updated_at": "2024-03-03T00:00:00Z"},
    {"id": "a", "created_at": "2024-01-01", "updated_at": "2024-01-02T10:00:00Z", "pinned": true},
    {"id": "b", "state": "archived", "created_at": "2024-02-01T00:00:00Z", "updated_at": "2024-02-02T00:00:00Z"}]})");
  LogCapture log;
  auto store = l.open();
  ASSERT_TRUE(store);
  EXPECT_EQ(read_file(l.notes / "pad.md"), "newest text");
  auto rows = l.rows(*store);
  ASSERT_EQ(rows.size(), 2u);
  // Rows are listed newest first, the reverse of the order in which they were committed.
  EXPECT_EQ(rows[0].preview, "middle text");
  EXPECT_EQ(rows[1].preview, "oldest text");
  // The pin is not part of what is committed; the migration sets it on the row afterwards, through
  // the entry id the commit gives back.
  EXPECT_TRUE(rows[1].pinned);
  EXPECT_EQ(rows[1].last_seen_at, "2024-01-02T10:00:00Z");
  // The old layout is deleted only because all three pads could be converted.
  for (const char* gone : {"pads", "archive", "trash", "manifest.json"}) EXPECT_FALSE(fs::exists(l.data / gone));
  EXPECT_TRUE(log.has("migrated 3 pad(s) to history (2 distinct entries); c became pad.md"));
  auto settings = settings::settings_from_read(l.data / "settings.json", settings::read_text(l.data / "settings.json"));
  EXPECT_EQ(settings.storeSchema, 2u);

  // A second opening does nothing.
  write_file(l.data / "manifest.json", R"({"pads": [{"id": "z"}]})");
  l.open();
  EXPECT_TRUE(fs::exists(l.data / "manifest.json"));
}

TEST(Migration, RepeatedTextsAndEmptyManifest) {
  Legacy l;
  l.pad("pads", "a", "same");
  l.pad("pads", "b", "same");
  l.pad("pads", "c", "last");
  // The update times are compared as plain strings when sorting, so "1", "2" and "3" are enough to
  // make c the newest. There is no settings file here, which also lets the migration run.
  write_file(l.data / "manifest.json", R"({"pads": [{"id": "a", "updated_at": "1"}, {"id": "b", "updated_at": "2"},
                                                     {"id": "c", "updated_at": "3"}]})");
  LogCapture log;
  auto store = l.open();
  // Pads a and b hold the same text and share one row; c is in pad.md and adds none.
  EXPECT_EQ(l.rows(*store).size(), 1u);
  EXPECT_TRUE(log.has("(1 distinct entry); c became pad.md"));

  Legacy e;
  // An empty manifest leads straight to the cleanup, before any pad is gathered. The folder is
  // created so that its removal can be seen.
  fs::create_directories(e.data / "pads");
  write_file(e.data / "manifest.json", R"({"pads": []})");
  e.open();
  EXPECT_FALSE(fs::exists(e.data / "pads"));
  EXPECT_FALSE(fs::exists(e.data / "manifest.json"));
}

TEST(Migration, ExistingPadIsCommittedFirst) {
  Legacy l;
  // This text is neither blank nor equal to the newest pad, the two cases in which it would be
  // overwritten without a History row. The index is saved before pad.md is replaced, so the old
  // text is on record first.
  write_file(l.notes / "pad.md", "what the folder's pad said");
  l.pad("pads", "a", "older");
  l.pad("pads", "b", "newest");
  write_file(l.data / "manifest.json",
             R"({"pads": [{"id": "a", "updated_at": "2024-01-01T00:00:00Z"}, {"id": "b", "updated_at": "2024-01-02T00:00:00Z"}]})");
  auto store = l.open();
  EXPECT_EQ(read_file(l.notes / "pad.md"), "newest");
  bool kept = false;
  // Searches all the rows, because the older pad has one as well and the order is not what is
  // tested.
  for (const auto& row : l.rows(*store)) kept |= row.preview == "what the folder's pad said";
  EXPECT_TRUE(kept);
}

TEST(Migration, UnreadablePadKeepsTheOldLayout) {
  Legacy l;
  l.pad("pads", "a", "fine");
  // One pad that is not valid UTF-8 is enough to have the whole old layout moved aside instead of
  // deleted.
  l.pad("pads", "bad", "\xFF\xFE");
  l.pad("pads", "c", "newest");
  write_file(l.data / "manifest.json", R"({"pads": [{"id": "a", "updated_at": "1"}, {"id": "bad", "updated_at": "2"},
                                                     {"id": "c", "updated_at": "3"}]})");
  l.open();
  EXPECT_FALSE(fs::exists(l.data / "manifest.json"));
  bool kept = false;
  // The folder name ends in a time stamp, so it is found by its beginning.
  for (const auto& entry : fs::directory_iterator(l.data))
    if (entry.path().filename().string().rfind("legacy-pads-", 0) == 0)
      kept = read_file(entry.path() / "pads" / "bad.md") == "\xFF\xFE";
  EXPECT_TRUE(kept);
}

TEST(Migration, BadTimesNeverReachAHeader) {
  Legacy l;
  l.pad("pads", "a", "text");
  l.pad("pads", "b", "pad");
  write_file(l.data / "manifest.json",
             R"({"pads": [{"id": "a", "created_at": "x\nid: evil", "updated_at": "1"}, {"id": "b", "updated_at": "2"}]})");
  auto store = l.open();
  auto rows = l.rows(*store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].id, "evil");
  // The whole file is searched, since the bad text could end up in the header without changing the
  // row's id.
  EXPECT_EQ(read_file(l.notes / "history" / (rows[0].id + ".md")).find("evil"), std::string::npos);
}

TEST(Migration, InvalidManifestChangesNothing) {
  Legacy l;
  l.pad("pads", "a", "kept");
  // The unknown state makes the whole manifest unusable, not just this pad, and the migration ends
  // before it touches the disk.
  write_file(l.data / "manifest.json", R"({"pads": [{"id": "a", "state": "lost"}]})");
  auto store = l.open();
  EXPECT_TRUE(fs::exists(l.data / "pads" / "a.md"));
  EXPECT_TRUE(fs::exists(l.data / "manifest.json"));
  EXPECT_TRUE(l.rows(*store).empty());
}

// Older pads are notes arriving: every one comes in, and a limit that would
// remove some waits for the user's confirmation (the hold in settings.json).
TEST(Migration, EveryOldPadComesInAndTheLimitsWait) {
  // Four rows are wanted whatever the limits say: of five pads one becomes pad.md, and the
  // migration commits the rest as if History were kept forever. The hold differs: a limit of 2
  // would remove two of the four rows and one day would remove them for their age, while a limit
  // of 10 or keeping forever removes nothing.
  struct Case {
    const char* name;
    const char* settings;
    std::size_t want_rows;
    bool want_held;
  } cases[] = {
      {"a limit below the old pads, History off", R"({"storeSchema": 1, "historyLimit": 2, "historyOff": true})", 4,
       true},
      {"a limit the old pads fit in", R"({"storeSchema": 1, "historyLimit": 10})", 4, false},
      {"an age limit the old pads are beyond", R"({"storeSchema": 1, "historyKeepDays": 1})", 4, true},
      {"kept forever", R"({"storeSchema": 1, "historyLimit": 2, "historyKeepForever": true})", 4, false},
      {"no settings file yet", nullptr, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Legacy l;
    if (c.settings) write_file(l.data / "settings.json", c.settings);
    // The texts run from one x to five, because pads with equal text would share a row and spoil
    // the count.
    for (int i = 0; i < 5; ++i) l.pad("pads", "p" + std::to_string(i), "text number " + std::string(i + 1, 'x'));
    write_file(l.data / "manifest.json",
               R"({"pads": [{"id": "p0", "updated_at": "2024-01-01T00:00:00Z"}, {"id": "p1", "updated_at": "2024-01-02T00:00:00Z"},
                   {"id": "p2", "updated_at": "2024-01-03T00:00:00Z"}, {"id": "p3", "updated_at": "2024-01-04T00:00:00Z"},
                   {"id": "p4", "updated_at": "2024-01-05T00:00:00Z"}]})");
    auto store = l.open();
    ASSERT_TRUE(store);
    EXPECT_EQ(l.rows(*store).size(), c.want_rows);
    const auto path = l.data / "settings.json";
    const auto record = settings::settings_from_read(path, settings::read_text(path));
    // While migrating, the hold is set whenever the limits could remove something. It stays
    // afterwards only if they would in fact remove a row, so this checks the final state.
    EXPECT_EQ(record.retentionUnconfirmed, c.want_held);
    if (c.settings) EXPECT_EQ(record.storeSchema, 2u);
  }
}

// A settings file that cannot be read is never replaced and cannot take the
// schema stamp: the older layout waits, whole, for an opening that can.
TEST(Migration, AnUnreadableSettingsFileLeavesTheOldLayoutWhole) {
  Legacy l;
  write_file(l.data / "settings.json", "{not json");
  l.pad("pads", "a", "older text");
  write_file(l.data / "manifest.json", R"({"pads": [{"id": "a", "updated_at": "2024-01-01T00:00:00Z"}]})");
  auto store = l.open();
  ASSERT_TRUE(store);
  EXPECT_EQ(read_file(l.data / "settings.json"), "{not json");
  EXPECT_EQ(read_file(l.data / "pads" / "a.md"), "older text");
  EXPECT_TRUE(fs::exists(l.data / "manifest.json"));
  EXPECT_TRUE(l.rows(*store).empty());
}

}  // namespace
