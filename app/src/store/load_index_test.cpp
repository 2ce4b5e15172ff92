/*
 * Exercises the loading of the History index against real temporary folders, with note files under
 * notes/history and the cached index in data/history.json. A typical case writes note files, loads
 * once and saves so that the cache holds file stamps, then changes one side and loads again. The
 * results show up in the order of the rows, the changed flag, the captured log and the count of
 * note files read, which tells a row taken from the cache from one read again. Saving matters
 * between the loads: without it the second load has no stamps to compare with.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "platform/log_capture.h"
#include "store/ids.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using store_test::LogCapture;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

// Members are built in the order declared, so root must stay first: notes and data are derived
// from it and the store takes both. Destruction runs the other way, so the store goes before its
// temporary folder does.
struct Fixture {
  TempDir root;
  fs::path notes = root.path() / "notes";
  fs::path data = root.path() / "data";
  Store store{notes, data};
  Fixture() {
    // This body runs after the store member is built, so the folders appear between the store's
    // construction and its first load.
    fs::create_directories(notes / "history");
    fs::create_directories(data);
  }
  // Takes a file name with its extension, not an id; several tests depend on the two being
  // different.
  fs::path note(const std::string& name) const { return notes / "history" / name; }
  // Keeps the order of the entries, so comparing the result with a list checks the sorting as well
  // as the membership.
  std::vector<std::string> ids(const store::history::HistoryIndex& index) const {
    std::vector<std::string> out;
    for (const auto& row : index.entries) out.push_back(row.id);
    return out;
  }
  // Loads and saves, as a changing operation would, so history.json holds the stamps.
  store::history::HistoryIndex load_and_save() {
    auto index = store.load_index();
    // EXPECT is used because ASSERT can only stand in a function returning void, and this one
    // returns the index.
    EXPECT_TRUE(index) << index.error();
    EXPECT_TRUE(store.save_index(*index));
    return *index;
  }
};

std::string note_text(const std::string& id, const std::string& seen, const std::string& body,
                      const std::string& extra = "") {
  // Created and seen get the same time, so a test sets a note's place in the order with one value.
  // The extra text goes in raw before the closing dashes and has to bring its own line break.
  return "---\nid: " + id + "\ncreated: " + seen + "\nseen: " + seen + "\n" + extra + "---\n" + body;
}

// Sets the access and modification times together, to the nanosecond, so a test doesn't depend on
// the clock or on how fast it runs. A failing ASSERT here ends only this helper; the calling test
// goes on.
void set_mtime(const fs::path& path, time_t secs, long nanos) {
  struct timespec times[2] = {{secs, nanos}, {secs, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(LoadIndex, EmptyFolderAndMissingCache) {
  Fixture f;
  LogCapture log;
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->entries.empty());
  EXPECT_FALSE(index->changed);
  // Having no history.json yet is a normal start and must not produce a warning.
  EXPECT_TRUE(log.lines().empty());
}

TEST(LoadIndex, CachedRowsWithoutFilesGo) {
  Fixture f;
  write_file(f.data / "history.json", R"({"entries":[{"id":"a"},{"id":"b"}]})");
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  EXPECT_TRUE(index->entries.empty());
  // Both cached rows were dropped for want of a.md and b.md, so the index differs from the cache
  // and counts as changed.
  EXPECT_TRUE(index->changed);

  fs::remove_all(f.notes / "history");  // a missing history folder is an empty History
  index = f.store.load_index();
  ASSERT_TRUE(index);
  // Nothing was saved after the first load, so history.json still lists a and b and this load
  // drops them again.
  EXPECT_TRUE(index->changed);
}

TEST(LoadIndex, UnchangedFilesAreNotReadAndKeepCachedOrder) {
  Fixture f;
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "first"));
  write_file(f.note("b.md"), note_text("b", "2024-01-03T00:00:00Z", "second"));
  write_file(f.note("c.md"), note_text("c", "2024-01-02T00:00:00Z", "third"));
  auto first = f.load_and_save();
  // A first load has no cached order and sorts by time, newest first: b is from the 3rd, c from
  // the 2nd and a from the 1st.
  EXPECT_EQ(f.ids(first), (std::vector<std::string>{"b", "c", "a"}));

  // Reorder the cache by hand: the cached order wins over the times.
  std::string json = read_file(f.data / "history.json");
  // Going through read_index and write_index keeps the file stamps in the cache. Only the order
  // changes, so the next load still finds the files unchanged.
  auto cached = store::history::read_index(json);
  ASSERT_TRUE(cached);
  std::reverse(cached->entries.begin(), cached->entries.end());
  write_file(f.data / "history.json", store::history::write_index(*cached));

  // The first load has already raised this count, so the test compares with a snapshot instead of
  // with zero.
  const auto reads = store::note_file_reads();
  auto again = f.store.load_index();
  ASSERT_TRUE(again);
  EXPECT_EQ(store::note_file_reads(), reads);  // no note file read
  EXPECT_FALSE(again->changed);
  EXPECT_EQ(f.ids(*again), (std::vector<std::string>{"a", "c", "b"}));
  // As no file was read, this preview can only have come from the cache.
  EXPECT_EQ(again->entries[0].preview, "first");
}

TEST(LoadIndex, OneNanosecondChangeIsSeen) {
  Fixture f;
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "text"));
  // The modification time is fixed before the save, so the cache records exactly 100 nanoseconds
  // past that second.
  set_mtime(f.note("a.md"), 1700000000, 100);
  f.load_and_save();
  auto reads = store::note_file_reads();
  ASSERT_TRUE(f.store.load_index());
  EXPECT_EQ(store::note_file_reads(), reads);

  // The text, the size and the second stay as they were and only the nanosecond moves, from 100 to
  // 101. A stamp rounded to seconds, or even to microseconds, would miss this.
  set_mtime(f.note("a.md"), 1700000000, 101);
  reads = store::note_file_reads();
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  EXPECT_EQ(store::note_file_reads(), reads + 1);
  EXPECT_TRUE(index->changed);
  EXPECT_EQ(f.ids(*index), std::vector<std::string>{"a"});
}

TEST(LoadIndex, WhichEntriesAreNoteFiles) {
  Fixture f;
  write_file(f.note("x.md"), "lower");
  // The extension counts in either case, so this file is listed. The ones below are not: a bare
  // .md has no name before it, and x.md.tmp only contains the extension.
  write_file(f.note("y.MD"), "upper");
  write_file(f.note(".md"), "too short");
  write_file(f.note("x.md.tmp"), "temporary");
  fs::create_directory(f.note("dir.md"));
  // The link leads to a file that is itself listed; following it would show the same note twice.
  fs::create_symlink(f.note("x.md"), f.note("link.md"));
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  // The count is needed beside the set below: a followed link would add a second "lower", which
  // the set would swallow.
  ASSERT_EQ(index->entries.size(), 2u);
  std::set<std::string> previews{index->entries[0].preview, index->entries[1].preview};
  EXPECT_EQ(previews, (std::set<std::string>{"lower", "upper"}));
}

TEST(LoadIndex, IdsForFilesWithoutUsableHeaders) {
  Fixture f;
  write_file(f.note("a.md"), "plain text");
  write_file(f.note("2024-02-29T23-59-07-0badf00d.md"), "stamped");
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  // The id is spelled out so that a change in how ids are made for such files fails here. A
  // different id for the same file would no longer match the one saved in a cache.
  auto* plain = index->find("note-8664b82f");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->preview, "plain text");
  EXPECT_EQ(plain->words, 2u);
  auto* stamped = index->find("2024-02-29T23-59-07-0badf00d");
  ASSERT_TRUE(stamped);
  // The time comes from the file name: 2024-02-29T23-59-07 gets colons in its time part and a
  // closing Z, and the last group, 0badf00d, is left out.
  EXPECT_EQ(stamped->created_at, "2024-02-29T23:59:07Z");

  // A plain file is not rewritten by a save.
  const std::string before = read_file(f.note("a.md"));
  ASSERT_TRUE(f.store.save_index(*index));
  EXPECT_EQ(read_file(f.note("a.md")), before);
}

TEST(LoadIndex, DuplicateHeaderIds) {
  Fixture f;
  write_file(f.note("dup.md"), note_text("dup", "2024-01-05T00:00:00Z", "named after it"));
  // This copy has the earlier time and the name that sorts first, so dup.md can only win the id by
  // being named after it.
  write_file(f.note("a-copy.md"), note_text("dup", "2024-01-01T00:00:00Z", "a copy"));
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  ASSERT_EQ(index->entries.size(), 2u);
  EXPECT_EQ(index->find("dup")->preview, "named after it");
  // The copy gets its own id; the save leaves its file as it is and the cache
  // keeps the copy under that id.
  std::string other_id;
  for (const auto& row : index->entries)
    if (row.id != "dup") other_id = row.id;
  // Searching backwards from position 0 can only match at the start, which makes this a test for
  // the prefix.
  EXPECT_EQ(other_id.rfind("note-", 0), 0u);
  const std::string copy = read_file(f.note("a-copy.md"));
  ASSERT_TRUE(f.store.save_index(*index));
  EXPECT_EQ(read_file(f.note("a-copy.md")), copy);
  auto again = f.store.load_index();
  ASSERT_TRUE(again);
  // The header in a-copy.md still says dup, so finding the row here shows that the id given on the
  // first load lasts.
  ASSERT_TRUE(again->find(other_id));
  EXPECT_EQ(again->find(other_id)->preview, "a copy");

  // Neither named after the id: the earlier created wins; unreadable times count last.
  Fixture g;
  write_file(g.note("one.md"), note_text("same", "2024-01-05T00:00:00Z", "later"));
  write_file(g.note("two.md"), note_text("same", "2024-01-01T00:00:00Z", "earlier"));
  write_file(g.note("three.md"), note_text("same", "whenever", "unreadable time"));
  auto second = g.store.load_index();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->find("same")->preview, "earlier");
}

TEST(LoadIndex, UnreadableFileKeepsItsPlaceAndId) {
  Fixture f;
  LogCapture log;
  // The bytes FF and FE never occur in UTF-8, so the file can be opened but its text is refused.
  write_file(f.note("bad.md"), "\xFF\xFE not UTF-8");
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  ASSERT_EQ(index->entries.size(), 1u);
  EXPECT_TRUE(index->entries[0].unread);
  const std::string id = index->entries[0].id;
  EXPECT_TRUE(log.has("could not read bad.md (stream did not contain valid UTF-8); listed until it can be"));
  ASSERT_TRUE(f.store.save_index(*index));
  EXPECT_EQ(read_file(f.note("bad.md")), "\xFF\xFE not UTF-8");  // never rewritten
  auto again = f.store.load_index();
  // The id has to hold from one load to the next even though no header could be read to supply it.
  EXPECT_EQ(again->entries[0].id, id);
}

TEST(LoadIndex, RemovedEntriesStayGoneUntilEdited) {
  Fixture f;
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "text"));
  auto index = f.load_and_save();
  // A removal whose deletion failed: the id is unlinked and its file still there.
  auto cached = store::history::read_index(read_file(f.data / "history.json"));
  cached->entries.clear();
  // Only the entries and the unlinked list are edited. The file stamp written by load_and_save
  // stays, and it is how the load knows that a.md is still the file that was removed.
  cached->unlinked = {"a"};
  write_file(f.data / "history.json", store::history::write_index(*cached));
  auto loaded = f.store.load_index();
  ASSERT_TRUE(loaded);
  EXPECT_TRUE(loaded->entries.empty());
  EXPECT_TRUE(loaded->files.contains("a"));  // kept so the save can check the file

  // The new text is longer than "text", so the size differs even if both writes land on the same
  // modification time.
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "edited after removal"));
  loaded = f.store.load_index();
  ASSERT_EQ(loaded->entries.size(), 1u);
}

TEST(LoadIndex, NewRowsMergeIntoCachedOrder) {
  Fixture f;
  write_file(f.note("b.md"), note_text("b", "2024-01-03T00:00:00Z", "b"));
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "a"));
  f.load_and_save();
  write_file(f.note("n.md"), note_text("n", "2024-01-02T00:00:00Z", "new"));
  write_file(f.note("m.md"), note_text("m", "2024-01-02T00:00:00Z", "same time"));
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  // The new rows go between the cached ones by time: b is from the 3rd, n and m from the 2nd, a
  // from the 1st. For the equal times n is expected before m, the reverse of alphabetical order.
  EXPECT_EQ(f.ids(*index), (std::vector<std::string>{"b", "n", "m", "a"}));
  EXPECT_TRUE(index->changed);
}

TEST(LoadIndex, CacheNamesOutsideTheFolderAreIgnored) {
  Fixture f;
  write_file(f.root.path() / "outside.md", "must survive");
  // Seen from notes/history, ../../outside.md is the file written above, and its 12 bytes match
  // the cached length. As x is also unlinked, a save that went by this name could reach a file
  // outside the folder. The id ../y is itself shaped like a path.
  write_file(f.data / "history.json",
             R"({"entries":[],"unlinked":["x","../y"],"files":{"x":{"name":"../../outside.md","len":12,"modified":0}}})");
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  EXPECT_FALSE(index->files.contains("x"));
  ASSERT_TRUE(f.store.save_index(*index));
  EXPECT_EQ(read_file(f.root.path() / "outside.md"), "must survive");
}

TEST(LoadIndex, FolderErrors) {
  TempDir root;
  // Built without the fixture, which would create the folder. A missing notes folder is an error,
  // unlike a missing history folder inside it, which is an empty History.
  Store gone(root.path() / "missing", root.path() / "data");
  EXPECT_EQ(gone.load_index().error(), "Your murrelet folder is not there: " + (root.path() / "missing").string());

  Fixture f;
  LogCapture log;
  write_file(f.data / "history.json", "{ not json");
  write_file(f.note("a.md"), note_text("a", "2024-01-01T00:00:00Z", "still listed"));
  auto index = f.store.load_index();
  ASSERT_TRUE(index);
  // A broken cache costs only what it held: the rows are built again from the note files.
  EXPECT_EQ(index->entries.size(), 1u);
  // Only the start of the message is compared, since the rest is the parser's own wording.
  EXPECT_TRUE(log.has("history.json is unparsable ("));
}

}  // namespace
