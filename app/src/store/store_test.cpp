/*
 * Runs the note store against real temporary folders and checks what it leaves there: file bytes,
 * modes, inodes and times, the exact error texts and the captured log lines. Most tests start from
 * the Opened fixture, change the store through its public calls and then read the files directly.
 * Tests that need files in place before the opening build a TempDir and call open_in themselves.
 * The StoreWrite tests use the atomic write functions alone, without a store. Several tests depend
 * on their order of steps, since they edit files behind the store's back between two calls to see
 * what it notices.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>
#include <thread>

#include <fmt/format.h>

#include "base/atomic.h"
#include "platform/log_capture.h"
#include "store/files.h"
#include "store/folder.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using store::history::RetentionLimit;
using store_test::LogCapture;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

// The first field is the number of entries to keep. No test makes more than 40, so a commit with
// this limit loses none of them to the count.
const RetentionLimit kKeep{100, 0, false, false};
const std::vector<std::string> kNone;

// A store over fresh folders. Members are initialised in the order they are declared, so root has
// to stay first: notes and data are built from it. The store is also released before root is
// destroyed.
struct Opened {
  TempDir root;
  fs::path notes = root.path() / "notes";
  fs::path data = root.path() / "data";
  std::shared_ptr<Store> store;
  Opened() {
    // Only the notes folder is made here: open_in refuses a missing one, while it creates the data
    // directory itself.
    fs::create_directories(notes);
    auto opened = Store::open_in(notes, data);
    EXPECT_TRUE(opened) << opened.error();
    store = *opened;
  }
  // Commits a text directly, without writing pad.md, and returns the entry's id, or an empty
  // string after a recorded failure. With origin true the commit uses up the pad's origin, so a
  // text continuing that entry extends it and gives back the same id; with false the origin stays
  // for a later commit.
  std::string commit(const std::string& text, bool origin = true) {
    auto id = store->commit_text_with(text, kKeep, kNone, kNone, origin);
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : "";
  }
  // Holds for entries the store itself created, whose file is named after the id. A note from
  // another tool can have any file name, and needs entry_path instead.
  fs::path note(const std::string& id) const { return notes / "history" / (id + ".md"); }
};

TEST(StoreOpen, MakesLayoutAndRefusesMissingOrNewerFolders) {
  TempDir root;
  auto missing = Store::open_in(root.path() / "nope", root.path() / "data" / "deep");
  EXPECT_EQ(missing.error(), "Your murrelet folder is not there: " + (root.path() / "nope").string());
  EXPECT_TRUE(fs::is_directory(root.path() / "data" / "deep"));  // created anyway

  fs::create_directories(root.path() / "notes");
  ASSERT_TRUE(Store::open_in(root.path() / "notes", root.path() / "data"));
  EXPECT_TRUE(fs::is_directory(root.path() / "notes" / "history"));
  // A second opening finds the layout already made and must accept it.
  ASSERT_TRUE(Store::open_in(root.path() / "notes", root.path() / "data"));

  // The same folder opened a moment ago; the format number alone makes it refused.
  write_file(root.path() / "notes" / ".murrelet" / "folder.json", "{\"format\": 2}");
  EXPECT_EQ(Store::open_in(root.path() / "notes", root.path() / "data").error(), store::folder::kNewerFolder);
}

TEST(StoreOpen, SweepsOnlyLeftoversOfItsOwnTemporaryNames) {
  TempDir root;
  // The temporary name this running process would use. With process id 4242 the last row below
  // becomes settings.json.murrelet-4242-7.tmp, which must stay, while the rows that carry 1 in
  // that place are leftovers of another process.
  const std::string own = fmt::format("murrelet-{}-7", ::getpid());
  // Where, and whether the opening sweeps it away.
  const std::pair<fs::path, bool> files[] = {
      {fs::path("notes") / "pad.md.murrelet-1-3.tmp", true},
      {fs::path("notes") / "history" / "a.md.murrelet-1-2.tmp", true},
      {fs::path("data") / "history.json.murrelet-1-4.tmp", true},
      {fs::path("data") / "pads" / "x.md.murrelet-1-5.tmp", true},
      {fs::path("notes") / "mine.tmp", false},
      {fs::path("data") / "anything.tmp", false},
      {fs::path("data") / "secrets.vault.tmp", false},  // a key being saved meanwhile
      {fs::path("data") / "pads" / "x.tmp", false},
      {fs::path("data") / ("settings.json." + own + ".tmp"), false},  // this process's write under way
  };
  for (const auto& [file, swept] : files) write_file(root.path() / file, "bytes");
  // A directory whose name fits the pattern exactly: the sweep removes files, so this has to
  // survive.
  fs::create_directories(root.path() / "data" / "folder.murrelet-1-6.tmp");
  LogCapture log;
  ASSERT_TRUE(Store::open_in(root.path() / "notes", root.path() / "data"));
  for (const auto& [file, swept] : files) EXPECT_EQ(fs::exists(root.path() / file), !swept) << file;
  EXPECT_TRUE(fs::is_directory(root.path() / "data" / "folder.murrelet-1-6.tmp"));
  EXPECT_TRUE(
      log.has("swept incomplete write " + (root.path() / "data" / "history.json.murrelet-1-4.tmp").string()));

  // The notes folder being the data directory: the same rule.
  TempDir same;
  write_file(same.path() / "mine.tmp", "x");
  write_file(same.path() / "pad.md.murrelet-1-3.tmp", "x");
  ASSERT_TRUE(Store::open_in(same.path(), same.path()));
  EXPECT_TRUE(fs::exists(same.path() / "mine.tmp"));
  EXPECT_FALSE(fs::exists(same.path() / "pad.md.murrelet-1-3.tmp"));
}

TEST(StoreSave, HeadersBodiesAndTheCache) {
  Opened s;
  const std::string id = s.commit("body\r\nkept exactly");
  const std::string written = read_file(s.note(id));
  EXPECT_NE(written.find("---\nid: " + id + "\n"), std::string::npos);
  // The header ends its lines with a bare line feed and the body follows at once, its own CRLF
  // untouched and no line end added after the last word.
  EXPECT_TRUE(written.ends_with("---\nbody\r\nkept exactly"));
  struct stat st {};
  ASSERT_EQ(::stat(s.note(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // An unchanged save writes no note file, but rewrites history.json.
  auto index = s.store->load_index();
  // With the file gone beforehand, its presence after the save proves that the save wrote it. For
  // the note file the proof is the opposite one, a modification time that did not move.
  fs::remove(s.data / "history.json");
  const auto before = fs::last_write_time(s.note(id));
  ASSERT_TRUE(s.store->save_index(*index));
  EXPECT_EQ(fs::last_write_time(s.note(id)), before);
  EXPECT_TRUE(fs::exists(s.data / "history.json"));

  // A label change rewrites the header and keeps the body's bytes.
  ASSERT_TRUE(s.store->set_entry_label(id, std::string("  My \"note\"  ")));
  // The label is trimmed and its quotes are escaped: two spaces, My "note" and two more spaces end
  // up as name: "My \"note\"" in the header.
  EXPECT_NE(read_file(s.note(id)).find("name: \"My \\\"note\\\"\"\n"), std::string::npos);
  EXPECT_TRUE(read_file(s.note(id)).ends_with("---\nbody\r\nkept exactly"));
  // A label of blanks trims to nothing, which removes the name line instead of writing an empty
  // one.
  ASSERT_TRUE(s.store->set_entry_label(id, std::string("   ")));
  EXPECT_EQ(read_file(s.note(id)).find("name:"), std::string::npos);

  // A file deleted by hand: its header is not written and nothing fails.
  fs::remove(s.note(id));
  // The change starts from what is on disk, so the entry no longer exists for it. Comparing find
  // with 0 asks that the error begin with these words.
  EXPECT_TRUE(s.store->set_entry_pinned(id, true).error().find("no history entry") == 0);
}

TEST(StoreSave, UnlinkedFilesAreDeletedUnlessChanged) {
  Opened s;
  LogCapture log;
  const std::string a = s.commit("first");
  const std::string b = s.commit("second text");
  ASSERT_TRUE(s.store->delete_entry(a));
  EXPECT_FALSE(fs::exists(s.note(a)));

  // A removed file edited before the save finishes is kept.
  auto index = s.store->load_index();
  // This takes the row out of the index in memory; the file is deleted by save_index. That leaves
  // a gap between the two, in which the next line edits the file.
  store::history::unlink(*index, {b});
  // The added word changes the file's length, so it no longer matches what the index knew of it
  // when the row was removed.
  write_file(s.note(b), read_file(s.note(b)) + " edited");
  ASSERT_TRUE(s.store->save_index(*index));
  EXPECT_TRUE(fs::exists(s.note(b)));
  EXPECT_TRUE(log.has(s.note(b).string() + " changed since it was removed; kept"));

  // Two different refusals: a well-formed id that has no entry, and an id with path parts, which
  // is not accepted as an id at all.
  EXPECT_EQ(s.store->delete_entry("zzz").error(), "no history entry zzz");
  EXPECT_EQ(s.store->delete_entry("../x").error(), "\u201c../x\u201d is not a valid id");
}

TEST(StoreSave, FolderGoneWhileOpen) {
  Opened s;
  const std::string id = s.commit("text");
  fs::remove_all(s.notes);
  auto label = s.store->set_entry_label(id, std::string("x"));
  EXPECT_EQ(label.error(), "Your murrelet folder is not there: " + s.notes.string());
  // The failed change must not bring the folder back as an empty one.
  EXPECT_FALSE(fs::exists(s.notes));
}

TEST(StorePad, LoadWriteAndSetAside) {
  Opened s;
  auto empty = s.store->load_pad();
  // A pad that does not exist is an empty pad, not an error.
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->text, "");
  EXPECT_FALSE(empty->set_aside);

  LogCapture log;
  // One character, é, in two bytes: the log line below counts characters, so it says 1.
  ASSERT_TRUE(s.store->write_pad("\xC3\xA9"));
  EXPECT_TRUE(log.has("wrote pad (1 chars)"));
  EXPECT_EQ(s.store->load_pad()->text, "\xC3\xA9");
  // Saving an empty text keeps pad.md with zero bytes rather than removing it.
  ASSERT_TRUE(s.store->write_pad(""));
  EXPECT_TRUE(fs::exists(s.notes / "pad.md"));
  EXPECT_EQ(fs::file_size(s.notes / "pad.md"), 0u);

  // The byte FF never occurs in valid UTF-8, so this pad cannot be read as text and is moved aside
  // with its bytes unchanged.
  write_file(s.notes / "pad.md", "\xFF bad");
  auto moved = s.store->load_pad();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->text, "");
  EXPECT_EQ(moved->set_aside, (s.notes / "pad.md.bad").string());
  EXPECT_EQ(read_file(s.notes / "pad.md.bad"), "\xFF bad");
  // By now pad.md is gone and the pad reads as empty, yet the answer still names the file set
  // aside. It is repeated on each load until acknowledge_pad_set_aside is called.
  EXPECT_EQ(s.store->load_pad()->set_aside, (s.notes / "pad.md.bad").string());

  // A second unreadable pad never replaces the first set-aside file.
  write_file(s.notes / "pad.md", "\xFE again");
  auto second = s.store->load_pad();
  ASSERT_TRUE(second);
  EXPECT_EQ(read_file(s.notes / "pad.md.bad"), "\xFF bad");
  ASSERT_TRUE(second->set_aside);
  // The name pad.md.bad is taken, so the second file gets a name that begins with pad- instead.
  EXPECT_NE(second->set_aside->find("/pad-"), std::string::npos);
  EXPECT_EQ(read_file(*second->set_aside), "\xFE again");
  // And a third in the same second gets yet another name.
  write_file(s.notes / "pad.md", "\xFD third");
  auto third = s.store->load_pad();
  ASSERT_TRUE(third);
  EXPECT_NE(*third->set_aside, *second->set_aside);
  EXPECT_EQ(read_file(*second->set_aside), "\xFE again");

  s.store->acknowledge_pad_set_aside();
  EXPECT_FALSE(s.store->load_pad()->set_aside);

  fs::create_directory(s.notes / "pad.md");  // a folder in the pad's place is moved aside too
  EXPECT_TRUE(s.store->load_pad()->set_aside);

  fs::remove_all(s.notes);
  EXPECT_EQ(s.store->write_pad("x").error(), "Your murrelet folder is not there: " + s.notes.string());
  EXPECT_FALSE(fs::exists(s.notes));
}

// The pad is read back at the next start with the limit of every note: a text
// beyond it is refused at the write, never saved to be set aside later.
TEST(StorePad, APadLargerThanANoteMayBeIsRefusedAndTheLastOneStays) {
  Opened s;
  ASSERT_TRUE(s.store->write_pad("before"));
  // Exactly the limit, 64 × 1024 × 1024 = 67108864 bytes, is still accepted and read back whole.
  // One byte more gives the 67108865 in the error below.
  std::string text(store::files::kReadLimit, 'a');
  ASSERT_TRUE(s.store->write_pad(text));
  EXPECT_EQ(s.store->load_pad()->text.size(), store::files::kReadLimit);
  text += "b";
  auto refused = s.store->write_pad(text);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "The pad is too large to save: it holds 67108865 bytes, and 64 MiB is the most a note may hold");
  auto load = s.store->load_pad();
  ASSERT_TRUE(load);
  // The refusal comes without touching pad.md, so the text of the last good write is still there
  // at its full length.
  EXPECT_EQ(load->text.size(), store::files::kReadLimit);
  EXPECT_FALSE(load->set_aside);
  for (const auto& entry : fs::directory_iterator(s.notes))
    EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
}

// A text a note could not be read back with never reaches History, by a commit
// or by a restore that commits the pad it replaces; the pad and History stay.
TEST(StorePad, ATextLargerThanANoteMayBeIsNeverCommitted) {
  Opened s;
  // The pad accepts a text of exactly this size, but History does not: a note file holds a header
  // besides the body, so the file would pass the limit it is read back with.
  const std::string huge(store::files::kReadLimit, 'a');
  auto committed = s.store->commit_text_with(huge, {}, {}, {}, false);
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().starts_with("The text is too large to keep in History")) << committed.error();
  auto kept = s.store->commit_text_with("kept", {}, {}, {}, false);
  ASSERT_TRUE(kept && *kept);
  // The restore is given the pad's text and has to commit it before replacing the pad. As that
  // commit is refused, the whole restore fails.
  auto restored = s.store->restore_entry_replacing(**kept, {}, store::PadText{huge, {}}, {});
  ASSERT_FALSE(restored);
  EXPECT_TRUE(restored.error().starts_with("The text is too large to keep in History")) << restored.error();
  auto list = s.store->try_list_entries();
  ASSERT_TRUE(list);
  EXPECT_EQ(list->size(), 1u);
}

// File systems without the kernel's no-replace rename (NFS, SMB, many FUSE
// mounts) answer EINVAL to it: the pad is still set aside, never over an
// earlier set-aside file, a folder in its place too.
TEST(StorePad, SetAsideWhereTheKernelCannotRefuseToReplace) {
  Opened s;
  atomic::testing::refuse_kernel_no_replace(true);
  std::vector<std::string> kept;
  // None of the three leading bytes can occur in UTF-8, so each round sets a pad aside. The words
  // after them differ, so that the checks below can tell whether one file was written over
  // another.
  for (const char* bad : {"\xFF one", "\xFE two", "\xFD three"}) {
    write_file(s.notes / "pad.md", bad);
    auto moved = s.store->load_pad();
    ASSERT_TRUE(moved) << moved.error();
    ASSERT_TRUE(moved->set_aside);
    EXPECT_EQ(moved->text, "");
    EXPECT_FALSE(fs::exists(s.notes / "pad.md"));
    kept.push_back(*moved->set_aside);
  }
  EXPECT_EQ(kept[0], (s.notes / "pad.md.bad").string());
  EXPECT_EQ(read_file(kept[0]), "\xFF one");
  EXPECT_EQ(read_file(kept[1]), "\xFE two");
  EXPECT_EQ(read_file(kept[2]), "\xFD three");
  // A directory cannot be read as a pad either, and has to be moved as a whole, still a directory
  // at its new name.
  fs::create_directory(s.notes / "pad.md");
  auto folder = s.store->load_pad();
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_TRUE(fs::is_directory(*folder->set_aside));
  EXPECT_FALSE(fs::exists(s.notes / "pad.md"));
  atomic::testing::refuse_kernel_no_replace(false);
}

TEST(StoreOrigin, ReadTakeAndMove) {
  TempDir root;
  fs::create_directories(root.path() / "notes");
  // Opening moves an origin found in the data directory into the folder's .murrelet directory. The
  // line feed at the end is dropped on the way, as the comparison of the moved file shows.
  write_file(root.path() / "data" / "pad.origin", "2024-01-01T00-00-00-abcdef01\n");
  auto store = Store::open_in(root.path() / "notes", root.path() / "data");
  ASSERT_TRUE(store);
  EXPECT_EQ((*store)->origin(), "2024-01-01T00-00-00-abcdef01");
  EXPECT_FALSE(fs::exists(root.path() / "data" / "pad.origin"));
  EXPECT_EQ(read_file(root.path() / "notes" / ".murrelet" / "pad.origin"), "2024-01-01T00-00-00-abcdef01");
  // Taking the origin answers it once and removes its file, so the second call finds nothing.
  EXPECT_EQ((*store)->take_origin(), "2024-01-01T00-00-00-abcdef01");
  EXPECT_FALSE(fs::exists(root.path() / "notes" / ".murrelet" / "pad.origin"));
  EXPECT_FALSE((*store)->take_origin());

  // This text is not a valid id because of the slash. The store answers no origin for it, but the
  // file stays, and its presence is enough to keep the one in the data directory from being moved
  // in.
  write_file(root.path() / "notes" / ".murrelet" / "pad.origin", "not/an id");
  write_file(root.path() / "data" / "pad.origin", "other");
  auto again = Store::open_in(root.path() / "notes", root.path() / "data");
  EXPECT_FALSE((*again)->origin());
  EXPECT_TRUE(fs::exists(root.path() / "notes" / ".murrelet" / "pad.origin"));
  EXPECT_EQ(read_file(root.path() / "data" / "pad.origin"), "other");  // the folder's file wins
}

TEST(StoreCommit, PadAndDetachedCommits) {
  Opened s;
  auto none = s.store->commit_pad(kKeep, kNone);  // no pad.md: empty text
  ASSERT_TRUE(none);
  // The outer value says that nothing failed, the inner one that no entry was made.
  EXPECT_FALSE(*none);

  ASSERT_TRUE(s.store->write_pad("draft"));
  auto id = s.store->commit_pad(kKeep, kNone);
  ASSERT_TRUE(id && *id);
  EXPECT_EQ(read_file(s.notes / "pad.md"), "draft");  // the pad itself is unchanged

  // Restore, then a detached commit leaves the origin for the next commit.
  const std::string other = s.commit("unrelated words here");
  // The pad is passed as empty text, so there is nothing to commit first. The restore writes the
  // entry's text to pad.md and records its id as the pad's origin.
  auto restored = s.store->restore_entry_replacing(**id, kKeep, store::PadText{"", {}}, kNone);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, "draft");
  EXPECT_EQ(read_file(s.notes / "pad.md"), "draft");
  EXPECT_EQ(read_file(s.notes / ".murrelet" / "pad.origin"), **id);
  s.commit("something detached", false);
  EXPECT_EQ(s.store->origin(), **id);
  // The text begins with the restored entry's text and the origin still names that entry, so the
  // commit extends it under the same id and uses the origin up.
  auto extended = s.store->commit_text_with("draft, continued", kKeep, kNone, kNone, true);
  EXPECT_EQ(**extended, **id);
  EXPECT_FALSE(s.store->origin());
  (void)other;

  // Blank text: nothing committed, the origin still cleared.
  ASSERT_TRUE(s.store->restore_entry_replacing(**id, kKeep, std::nullopt, kNone));
  auto blank = s.store->commit_text_with("  \n", kKeep, kNone, kNone, true);
  EXPECT_FALSE(*blank);
  EXPECT_FALSE(s.store->origin());
}

TEST(StoreCommit, TheLogNamesTheEntryMadeButNeverItsText) {
  Opened s;
  LogCapture log;
  const std::string id = s.commit("secret words of the user");
  s.commit("other words");
  s.commit("secret words of the user");  // a repeat revives the earlier entry
  // "secret words of the user" is 24 characters long. The repeated commit logs the same id as
  // revived, so no second entry was made for the same text.
  EXPECT_TRUE(log.has(logging::Level::info, "History entry " + id + " added (24 chars)"));
  EXPECT_TRUE(log.has(logging::Level::info, "History entry " + id + " revived (24 chars)"));
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST(StoreCommit, RestoreCommitsThePadFirst) {
  Opened s;
  const std::string a = s.commit("entry a");
  ASSERT_TRUE(s.store->write_pad("pad words"));
  // No pad text is passed, so the store takes the pad from pad.md and commits "pad words" before
  // it writes the restored text over it. That makes two entries, the newest first.
  auto text = s.store->restore_entry_replacing(a, kKeep, std::nullopt, kNone);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "entry a");
  EXPECT_EQ(read_file(s.notes / "pad.md"), "entry a");
  auto rows = s.store->try_list_entries();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ(rows->front().preview, "pad words");

  // A note file deleted outside the program: the rebuilt index no longer lists it.
  fs::remove(s.note(a));
  // Kept to show that a restore that fails leaves the pad exactly as it was.
  const std::string pad_before = read_file(s.notes / "pad.md");
  EXPECT_EQ(s.store->restore_entry_replacing(a, kKeep, std::nullopt, kNone).error(), "no history entry " + a);
  EXPECT_EQ(read_file(s.notes / "pad.md"), pad_before);
  // The entry's file is still on disk, but its id is passed among the deferred deletions, and a
  // restore treats such an entry as gone already.
  const std::string deferred = s.commit("deletion deferred");
  EXPECT_EQ(s.store->restore_entry_replacing(deferred, kKeep, std::nullopt, {deferred}).error(),
            "no history entry " + deferred);
  EXPECT_EQ(s.store->restore_entry_replacing("a/b", kKeep, std::nullopt, kNone).error(),
            "\u201ca/b\u201d is not a valid id");
}

TEST(StoreEntries, ListSearchPinClear) {
  Opened s;
  const std::string a = s.commit("buy SHOPPING things");
  const std::string b = s.commit("nothing here at all");
  const std::string c = s.commit("third entry text now");
  ASSERT_TRUE(s.store->set_entry_label(b, std::string("weekly shopping")));
  // The query is trimmed and case does not matter. One entry matches by its label and the other by
  // its text, with the newer one first.
  EXPECT_EQ(s.store->search_entries("  Shopping "), (std::vector<std::string>{b, a}));
  EXPECT_TRUE(s.store->search_entries("   ").empty());

  ASSERT_TRUE(s.store->set_entry_pinned(c, true));
  EXPECT_NE(read_file(s.note(c)).find("pinned: true\n"), std::string::npos);
  // Of the three ids only the first counts: the second entry is pinned and the last id does not
  // exist, so the answer is 1.
  EXPECT_EQ(*s.store->clear_history_entries({a, c, "nope"}), 1u);
  EXPECT_EQ(*s.store->clear_history_entries({}), 0u);
  // Unlike clearing by a list of ids, this removes the pinned entry and its file too.
  ASSERT_TRUE(s.store->clear_history());
  EXPECT_TRUE(s.store->try_list_entries()->empty());
  EXPECT_FALSE(fs::exists(s.note(c)));
}

TEST(StoreEntries, ListingReadsUnreadRowsAgain) {
  Opened s;
  const fs::path file = s.notes / "history" / "later.md";
  write_file(file, "caf\xE9 not UTF-8");  // one Latin-1 byte
  auto rows = s.store->try_list_entries();
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_TRUE(rows->front().unread);
  // Made readable with its length and time unchanged, so the stamp still matches
  // and only the unread mark makes the listing read it again.
  const auto when = fs::last_write_time(file);
  // Both texts are 14 bytes long, which keeps the length in the stamp the same. The time has to be
  // put back after this write, since writing sets a new one.
  write_file(file, "cafe is UTF-8!");
  fs::last_write_time(file, when);
  LogCapture log;
  rows = s.store->try_list_entries();
  ASSERT_TRUE(rows);
  EXPECT_FALSE(rows->front().unread);
  EXPECT_EQ(rows->front().preview, "cafe is UTF-8!");
  EXPECT_TRUE(log.has("read 1 history entries a rebuild could not"));
}

TEST(StoreEntries, EntryFileAndPath) {
  Opened s;
  write_file(s.notes / "history" / "Groceries.md", "---\nid: groc\n---\nmilk");
  // The load is what teaches the store that this id lives in Groceries.md. For an id it has no
  // file name for, entry_path falls back to the id with .md added.
  ASSERT_TRUE(s.store->load_index());
  EXPECT_EQ(s.store->entry_path("groc"), s.notes / "history" / "Groceries.md");
  EXPECT_EQ(s.store->entry_path("never"), s.notes / "history" / "never.md");
  EXPECT_EQ(*s.store->entry_file("groc"), s.notes / "history" / "Groceries.md");
  EXPECT_EQ(s.store->entry_file("a/b").error(), "\u201ca/b\u201d is not a valid id");
  EXPECT_EQ(s.store->entry_file("never").error(), "no history entry never");
  EXPECT_EQ(**s.store->read_entry("groc"), "milk");
  // For an unknown entry, read_entry succeeds with an empty answer, where entry_file above returns
  // an error.
  EXPECT_FALSE(*s.store->read_entry("never"));
}

// Notes other tools wrote: reading them, listing, searching and opening the
// folder again leave every file as it was; a pin or a name goes into the
// note's own block; a read-only note is never replaced.
TEST(StoreOtherTools, ReadingWritesNothingAndChangesMergeIntoTheirBlock) {
  TempDir root;
  const fs::path notes = root.path() / "notes", data = root.path() / "data", history = notes / "history";
  fs::create_directories(history);
  // One file per form of header: none at all, no id, CRLF line ends, a byte order mark, quoted
  // values, a pinned value other than true, and a body that is not UTF-8.
  const std::map<std::string, std::string> files{
      {"tagged.md", "---\ntags: [x]\ncreated: 2021-05-01T10:00\naliases: []\n---\nTagged body\n"},
      {"windows.md", "---\r\nid: \"win-1\"\r\ncreated: 2021-05-01\r\ncolour: teal\r\n---\r\nCRLF body\r\n"},
      {"bom.md", "\xEF\xBB\xBF---\nid: bom-1\ncreated: '2021-05-02T10:00:00Z'\n---\nBOM body\n"},
      {"read-only.md", "---\nid: ro-1\ncreated: 2021-05-03T10:00:00Z\n---\nRead-only body\n"},
      {"pinned-yes.md", "---\nid: yes-1\ncreated: 2021-05-04T10:00:00Z\npinned: yes\n---\nYes body\n"},
      {"plain.md", "Plain body\n"},
      {"latin1.md", "caf\xE9\n"},
  };
  for (const auto& [name, text] : files) write_file(history / name, text);
  ASSERT_EQ(::chmod((history / "read-only.md").c_str(), 0444), 0);
  // Content, inode and modification time together. A file replaced by rename with identical bytes
  // would pass a comparison of contents, but not one of inodes.
  auto stamps = [&] {
    std::map<std::string, std::tuple<std::string, ino_t, std::int64_t>> out;
    for (const auto& [name, text] : files) {
      struct stat st {};
      EXPECT_EQ(::stat((history / name).c_str(), &st), 0);
      out[name] = {read_file(history / name), st.st_ino, st.st_mtim.tv_sec * 1'000'000'000LL + st.st_mtim.tv_nsec};
    }
    return out;
  };
  const auto before = stamps();

  std::shared_ptr<Store> store;
  std::map<std::string, store::history::HistoryEntryMeta> rows;  // by file name
  // Twice over the same folders, so that the second round starts with the history.json the first
  // one left, and each opening lists twice. Reading must leave the files alone in all of these
  // cases.
  for (int opening = 0; opening < 2; ++opening) {
    auto opened = Store::open_in(notes, data);
    ASSERT_TRUE(opened) << opened.error();
    store = *opened;
    ASSERT_TRUE(store->write_headers());
    for (int listing = 0; listing < 2; ++listing) {
      auto listed = store->try_list_entries();
      ASSERT_TRUE(listed) << listed.error();
      // Keyed by file name, because some of these files carry no id and the test cannot know the
      // one they are given.
      for (const auto& row : *listed) rows[store->entry_path(row.id).filename().string()] = row;
    }
    // Six of the seven files have the word in their body; the Latin-1 one does not.
    EXPECT_EQ(store->search_entries("body").size(), 6u);
    for (const auto& [name, row] : rows) (void)store->read_entry(row.id);
  }
  ASSERT_EQ(rows.size(), files.size());
  EXPECT_EQ(stamps(), before);

  // The header is never the note's text; its times are read, in memory only.
  EXPECT_EQ(rows["tagged.md"].preview, "Tagged body");
  EXPECT_EQ(**store->read_entry(rows["tagged.md"].id), "Tagged body\n");
  EXPECT_TRUE(store->search_entries("aliases").empty());
  EXPECT_EQ(rows["bom.md"].created_at, "2021-05-02T10:00:00Z");
  // The time in the file names no zone, so only its beginning is fixed. Read in a zone 14 hours
  // ahead of UTC, 10:00 on 1 May would be 20:00 on 30 April, which also begins with 2021-0.
  EXPECT_TRUE(rows["tagged.md"].created_at.starts_with("2021-0"));
  EXPECT_FALSE(rows["pinned-yes.md"].pinned);

  ASSERT_TRUE(store->set_entry_pinned(rows["tagged.md"].id, true));
  // The new line goes to the end of the existing block. The other tool's lines keep their order
  // and spelling, and no id is added.
  EXPECT_EQ(read_file(history / "tagged.md"),
            "---\ntags: [x]\ncreated: 2021-05-01T10:00\naliases: []\npinned: true\n---\nTagged body\n");
  // Restored into the pad and committed longer: the note is extended in place,
  // its block kept and the time of the commit added to it.
  ASSERT_TRUE(store->restore_entry_replacing(rows["tagged.md"].id, kKeep, store::PadText{}, kNone));
  // The committed text starts with the whole restored body, "Tagged body" and its line feed, so it
  // counts as a continuation of that entry.
  auto extended_tagged = store->commit_text_with("Tagged body\nand more", kKeep, kNone, kNone, true);
  ASSERT_TRUE(extended_tagged && *extended_tagged);
  EXPECT_EQ(**extended_tagged, rows["tagged.md"].id);
  const std::string tagged = read_file(history / "tagged.md");
  EXPECT_TRUE(tagged.starts_with("---\ntags: [x]\ncreated: 2021-05-01T10:00\naliases: []\npinned: true\nseen: 20"))
      << tagged;
  EXPECT_TRUE(tagged.ends_with("Z\n---\nTagged body\nand more")) << tagged;
  ASSERT_TRUE(store->set_entry_label(rows["windows.md"].id, std::string("Win")));
  // The added name line takes the CRLF ending of the block it joins.
  EXPECT_EQ(read_file(history / "windows.md"),
            "---\r\nid: \"win-1\"\r\ncreated: 2021-05-01\r\ncolour: teal\r\nname: \"Win\"\r\n---\r\nCRLF body\r\n");
  ASSERT_TRUE(store->set_entry_pinned(rows["pinned-yes.md"].id, true));
  // Here the key exists already, so its value is replaced in place instead of a second pinned line
  // being added.
  EXPECT_EQ(read_file(history / "pinned-yes.md"),
            "---\nid: yes-1\ncreated: 2021-05-04T10:00:00Z\npinned: true\n---\nYes body\n");
  ASSERT_TRUE(store->set_entry_pinned(rows["plain.md"].id, true));
  EXPECT_EQ(read_file(history / "plain.md"), "---\npinned: true\n---\nPlain body\n");

  // Refused, with the file, its mode and the row as they were.
  auto refused = store->set_entry_pinned(rows["read-only.md"].id, true);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(store::kReadOnlyNote)) << refused.error();
  EXPECT_EQ(stamps()["read-only.md"], before.at("read-only.md"));
  // Opened anew, so the pins and the label are checked as they were saved, not as the first store
  // remembers them.
  auto after = Store::open_in(notes, data);
  ASSERT_TRUE(after);
  const auto listed = (*after)->try_list_entries();
  ASSERT_TRUE(listed);
  for (const auto& row : *listed) {
    const std::string name = (*after)->entry_path(row.id).filename().string();
    // Expected to be pinned are the three changed above: tagged.md, pinned-yes.md and plain.md.
    EXPECT_EQ(row.pinned, name != "read-only.md" && name != "bom.md" && name != "windows.md" && name != "latin1.md")
        << name;
    if (name == "windows.md") EXPECT_EQ(row.label, "Win");
  }
  // A commit does not extend a read-only note in place: the text becomes an entry of its own.
  auto extended = (*after)->commit_text_with("Read-only body\nand more", kKeep, kNone, kNone, false);
  ASSERT_TRUE(extended && *extended);
  EXPECT_NE(**extended, rows["read-only.md"].id);
  EXPECT_EQ(stamps()["read-only.md"], before.at("read-only.md"));
  ::chmod((history / "read-only.md").c_str(), 0644);
}

TEST(StoreLimits, AdoptSetApplyPreview) {
  Opened s;
  s.store->adopt_history_limits(RetentionLimit{2, 0, false, false});
  EXPECT_EQ(store::folder::history(s.notes).limit.count, 2u);
  // The first call gave the folder limits of its own, so this one changes nothing: adopting is for
  // a folder that has none yet.
  s.store->adopt_history_limits(RetentionLimit{9, 0, false, false});
  EXPECT_EQ(store::folder::history(s.notes).limit.count, 2u);  // the folder's own win

  const std::string a = s.commit("one");
  const std::string b = s.commit("two two");
  const std::string c = s.commit("three three three");
  // Keeping 1 of 3 entries removes the two oldest. With the oldest excluded in the next line, only
  // the middle one is counted.
  EXPECT_EQ(s.store->preview_retention_excluding({1, 0, false, false}, {}), 2u);
  EXPECT_EQ(s.store->preview_retention_excluding({1, 0, false, false}, {a}), 1u);

  const std::string cache = read_file(s.data / "history.json");
  fs::remove(s.data / "history.json");
  // All three entries fit within 100, so nothing is removed. History.json was deleted just before,
  // so that any write would show as its return.
  EXPECT_EQ(*s.store->apply_retention_now({100, 0, false, false}), 0u);
  EXPECT_FALSE(fs::exists(s.data / "history.json"));  // nothing doomed, nothing written
  write_file(s.data / "history.json", cache);
  EXPECT_EQ(*s.store->apply_retention_now({1, 0, false, false}), 2u);
  EXPECT_FALSE(fs::exists(s.note(a)));
  EXPECT_TRUE(fs::exists(s.note(c)));
  (void)b;

  ASSERT_TRUE(s.store->set_history_limits({5, 1, false, true}));
  EXPECT_EQ(store::folder::history(s.notes).limit, (RetentionLimit{5, 1, false, true}));
}

TEST(StoreLock, ConcurrentCommitsAndPoisoning) {
  Opened s;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&, t] {
      // The texts are all different and the commits leave the pad's origin alone, so 4 threads of
      // 10 must give exactly 40 entries. Fewer would mean that one save had overwritten another's
      // row.
      for (int i = 0; i < 10; ++i) s.commit("thread " + std::to_string(t) + " item " + std::to_string(i), false);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(s.store->try_list_entries()->size(), 40u);

  try {
    auto guard = s.store->lock();
    ASSERT_TRUE(guard);
    // The guard is destroyed while the exception passes through the block, and it is this that
    // poisons the lock. Catching the exception afterwards does not undo it, so each later
    // operation that needs the lock is refused.
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(s.store->lock().error(), "store lock poisoned");
  EXPECT_EQ(s.store->write_pad("x").error(), "store lock poisoned");
}

TEST(StoreWrite, LongNamesKeepTheirTemporaryNameShort) {
  TempDir root;
  // The name is 253 bytes long, and common file systems allow 255. A temporary name made by adding
  // a suffix to the whole of it would not fit.
  const fs::path target = root.path() / (std::string(250, 'n') + ".md");
  ASSERT_TRUE(store::write_atomic(target, "fits"));
  EXPECT_EQ(read_file(target), "fits");
}

TEST(StorePad, UnreadablePadIsReadAgainUnderTheLock) {
  Opened s;
  write_file(s.notes / "pad.md", "\xFF unreadable for now");
  auto guard = s.store->lock();
  ASSERT_TRUE(guard);
  std::expected<store::PadLoad, std::string> loaded;
  // The reader sees the unreadable pad, then waits for the lock this thread holds. Once it has the
  // lock it must read again, or it would set aside a pad that has become good in the meantime.
  std::thread reader([&] { loaded = s.store->load_pad(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // the reader is waiting for the lock
  // Written without the store, since write_pad takes the store lock and this thread is holding it.
  ASSERT_TRUE(store::write_atomic(s.notes / "pad.md", "written meanwhile"));
  { auto released = std::move(*guard); }
  // Moving the guard into the short block above has released the lock. Joining before that would
  // wait forever.
  reader.join();
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->text, "written meanwhile");
  EXPECT_FALSE(loaded->set_aside);
  EXPECT_FALSE(fs::exists(s.notes / "pad.md.bad"));
}

TEST(StoreWrite, AFullDiskLeavesNoPartialFileBehind) {
  // The disk's size lies between the two writes below: 200 KiB does not fit on it, 32 KiB does.
  test_support::SmallDisk disk(64);
  if (!disk.mounted()) GTEST_SKIP() << "no right to mount a small disk here";
  const fs::path target = disk.path() / "pad.md";
  ASSERT_TRUE(store::write_atomic(target, "the pad as it was"));
  auto failed = store::write_atomic(target, std::string(200 * 1024, 'x'));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().find("No space left on device"), std::string::npos) << failed.error();
  // The temporary file that ran out of space is removed, and as the rename never happened, the old
  // pad is untouched.
  EXPECT_EQ(disk.names(), std::vector<std::string>{"pad.md"});
  EXPECT_EQ(read_file(target), "the pad as it was");
  // The space is free again: a write that fits goes through.
  EXPECT_TRUE(store::write_atomic(target, std::string(32 * 1024, 'y')));
}

// A replaced file freed off the writer's thread: its second name must go, or
// every commit would leave a copy of history.json behind.
TEST(StoreWrite, AFileReplacedInTheBackgroundLeavesNoSecondName) {
  TempDir root;
  const fs::path target = root.path() / "history.json";
  const fs::path other = root.path() / "other-name.json";
  write_file(target, "first");
  ::chmod(target.c_str(), 0640);
  auto names_in_folder = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  // The second name is dropped on a helper thread, so the folder is looked at again every 10 ms,
  // up to 200 times or about two seconds, until it holds just the expected names.
  auto settled = [&](const std::vector<std::string>& expected) {
    for (int wait = 0; wait < 200 && names_in_folder() != expected; ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return names_in_folder() == expected;
  };
  for (int round = 0; round < 5; ++round) {
    const std::string bytes = "round " + std::to_string(round);
    // The piece is only a view into bytes, which therefore has to live until the write returns.
    const std::string_view piece[] = {bytes};
    ASSERT_TRUE(store::write_atomic_pieces(target, piece, 0600, store::ReplacedFile::freed_in_background));
    EXPECT_EQ(read_file(target), bytes);
  }
  EXPECT_TRUE(settled({"history.json"}));
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the mode of the file replaced
  EXPECT_EQ(st.st_nlink, 1u);

  // A file with another name of its own keeps it, and no name of ours is added.
  ASSERT_EQ(::link(target.c_str(), other.c_str()), 0);
  const std::string_view next[] = {"after the link"};
  ASSERT_TRUE(store::write_atomic_pieces(target, next, 0600, store::ReplacedFile::freed_in_background));
  EXPECT_TRUE(settled({"history.json", "other-name.json"}));
  // The rename gave the name history.json to a new file. The link still leads to the old one,
  // which holds the text of the last round.
  EXPECT_EQ(read_file(other), "round 4");
  EXPECT_EQ(read_file(target), "after the link");
}

TEST(StoreWrite, AtomicWriteErrors) {
  TempDir root;
  const fs::path target = root.path() / "missing" / "file.md";
  auto failed = store::write_atomic(target, "x");
  ASSERT_FALSE(failed);
  // The missing directory is not created, so opening the temporary file fails and the error names
  // that file. The rest of its name varies, so only the beginning is compared.
  EXPECT_EQ(failed.error().rfind("cannot write " + (root.path() / "missing").string() + "/file.md.murrelet-", 0), 0u);
  fs::create_directories(root.path() / "dir.md");
  write_file(root.path() / "dir.md" / "inside", "x");
  // Here the temporary file can be written and it is the rename that fails, because a directory
  // stands in the target's place. The error therefore speaks of the target, and the temporary file
  // must be gone afterwards.
  auto refused = store::write_atomic(root.path() / "dir.md", "x");
  EXPECT_EQ(refused.error().rfind("cannot commit " + (root.path() / "dir.md").string() + ": ", 0), 0u);
  for (const auto& entry : fs::directory_iterator(root.path()))
    EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos);
}

}  // namespace
