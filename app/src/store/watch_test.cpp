// The store answers loads from its last verified index while the History folder
// is watched and unchanged. These tests change the folder and history.json
// behind the store's back, as another program would, and check that the next
// load sees exactly what a store that lists every file sees.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>

#include "store/store.h"
#include "store/watch.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using store::Store;
using store::history::HistoryEntryMeta;
using store::history::HistoryIndex;
using store::history::RetentionLimit;
using store_test::read_file;
using store_test::TempDir;
using store_test::write_file;

const RetentionLimit kKeep{100, 0, false, false};
const std::vector<std::string> kNone;

bool watch_works_in(const fs::path& folder) {
  store::FolderWatch watch;
  return watch.start(folder);
}

struct Warm {
  TempDir root;
  fs::path notes = root.path() / "notes";
  fs::path data = root.path() / "data";
  std::shared_ptr<Store> store;
  std::vector<std::string> ids;  // alpha, bravo, charlie: newest last

  Warm() {
    fs::create_directories(notes);
    auto opened = Store::open_in(notes, data);
    EXPECT_TRUE(opened) << opened.error();
    store = *opened;
    for (const char* text : {"alpha", "bravo two words", "charlie"}) ids.push_back(commit(text));
    EXPECT_TRUE(store->try_list_entries());
  }
  std::string commit(const std::string& text) {
    auto id = store->commit_text_with(text, kKeep, kNone, kNone, false);
    EXPECT_TRUE(id && *id);
    return id && *id ? **id : "";
  }
  fs::path note(const std::string& id) const { return notes / "history" / (id + ".md"); }

  // What a store that has never loaded makes of the same folder and cache.
  HistoryIndex truth() const {
    Store fresh(notes, data);
    auto index = fresh.load_index();
    EXPECT_TRUE(index) << index.error();
    return index ? *index : HistoryIndex{};
  }
  void expect_same_as_truth(const std::string& when) {
    auto seen = store->load_index();
    ASSERT_TRUE(seen) << seen.error();
    const HistoryIndex expected = truth();
    EXPECT_EQ(seen->entries, expected.entries) << when;
    EXPECT_EQ(seen->files, expected.files) << when;
    EXPECT_EQ(seen->unlinked, expected.unlinked) << when;
    EXPECT_EQ(seen->changed, expected.changed) << when;
  }
};

void set_mtime(const fs::path& path, const struct timespec& when) {
  struct timespec times[2] = {when, when};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtime_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mtim;
}

TEST(StoreWatch, WarmOperationsListNothing) {
  Warm w;
  if (!watch_works_in(w.notes / "history")) GTEST_SKIP() << "no usable inotify watch here";
  const auto listings = store::history_folder_listings();
  const auto reads = store::note_file_reads();
  const std::string added = w.commit("delta");
  ASSERT_TRUE(w.store->set_entry_label(added, std::string("Named")));
  ASSERT_TRUE(w.store->set_entry_pinned(w.ids[0], true));
  ASSERT_TRUE(w.store->delete_entry(w.ids[1]));
  auto rows = w.store->try_list_entries();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 3u);
  EXPECT_EQ(store::history_folder_listings(), listings);
  EXPECT_EQ(store::note_file_reads(), reads);
  EXPECT_FALSE(fs::exists(w.note(w.ids[1])));
  w.expect_same_as_truth("after warm operations");
}

// Every save of these tests that looks at its changed rows alone is checked
// against a full save of the same index.
class CountedSaveChecks : public ::testing::Environment {
 public:
  void SetUp() override { store::check_counted_saves_for_tests(true); }
  void TearDown() override { EXPECT_EQ(store::counted_save_check_failures(), 0u); }
};
[[maybe_unused]] ::testing::Environment* const kCountedSaveChecks =
    ::testing::AddGlobalTestEnvironment(new CountedSaveChecks);

// The rows the note files give without history.json, by id: what each file's
// header and text say.
std::map<std::string, HistoryEntryMeta> rows_from_files(const Warm& w) {
  TempDir no_cache;
  Store fresh(w.notes, no_cache.path());
  auto index = fresh.load_index();
  EXPECT_TRUE(index) << index.error();
  std::map<std::string, HistoryEntryMeta> rows;
  if (index)
    for (const auto& row : index->entries) rows[row.id] = row;
  return rows;
}

// A save after a warm operation writes only the rows it touched; the History
// it leaves must be the one a full save would: the same history.json, and
// note files whose headers say what the rows say.
TEST(StoreWatch, SavesOfTouchedRowsLeaveWhatAFullSaveWould) {
  Warm w;
  if (!watch_works_in(w.notes / "history")) GTEST_SKIP() << "no usable inotify watch here";
  std::vector<std::string> more;
  for (int i = 0; i < 36; ++i) more.push_back(w.commit("note number " + std::to_string(i)));
  ASSERT_TRUE(w.store->try_list_entries());
  const auto counted = store::counted_saves();
  const std::vector<std::string> recording{"20240101-000000-rec"};
  struct Step {
    const char* name;
    std::function<void()> act;
    bool counted = true;  // whether the save can look at its touched rows alone
  };
  const std::vector<Step> steps{
      {"added", [&] { w.commit("delta"); }},
      {"the newest extended", [&] { w.commit("delta and more"); }},
      {"an older one revived", [&] { w.commit("bravo two words"); }},
      {"added with a recording", [&] {
         auto id = w.store->commit_text_with("dictated words", kKeep, recording, kNone, false);
         ASSERT_TRUE(id && *id);
       }},
      {"labelled", [&] { ASSERT_TRUE(w.store->set_entry_label(w.ids[0], std::string("Named"))); }},
      {"label cleared", [&] { ASSERT_TRUE(w.store->set_entry_label(w.ids[0], std::nullopt)); }},
      {"pinned", [&] { ASSERT_TRUE(w.store->set_entry_pinned(more[3], true)); }},
      {"deleted", [&] { ASSERT_TRUE(w.store->delete_entry(more[5])); }},
      {"some cleared", [&] { ASSERT_TRUE(w.store->clear_history_entries({more[6], more[7], more[3]})); }},
      {"restored over the pad",
       [&] { ASSERT_TRUE(w.store->restore_entry_replacing(more[10], kKeep, store::PadText{"pad words", {}}, kNone)); }},
      {"cut by the count limit",
       [&] {
         const RetentionLimit keep_30{30, 0, false, false};
         auto id = w.store->commit_text_with("echo", keep_30, kNone, kNone, false);
         ASSERT_TRUE(id && *id);
       }},
      {"most cleared at once", [&] { ASSERT_TRUE(w.store->clear_history()); }, false},
      {"added after", [&] { w.commit("foxtrot"); }},
  };
  std::uint64_t counted_steps = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const auto listings = store::history_folder_listings();
    step.act();
    EXPECT_EQ(store::history_folder_listings(), listings);  // the store's own change needs no listing
    counted_steps += step.counted ? 1 : 0;
    EXPECT_EQ(store::counted_save_check_failures(), 0u);
    w.expect_same_as_truth(step.name);
    auto listed = w.store->try_list_entries();
    ASSERT_TRUE(listed);
    std::map<std::string, HistoryEntryMeta> rows;
    for (const auto& row : *listed) rows[row.id] = row;
    EXPECT_EQ(rows, rows_from_files(w));
  }
  EXPECT_GE(store::counted_saves() - counted, counted_steps);
}

TEST(StoreWatch, ChangesBehindTheStoresBackAreSeen) {
  struct Case {
    const char* name;
    std::function<void(Warm&)> change;
    std::function<void(const std::vector<store::history::HistoryEntryMeta>&, Warm&)> check;
  };
  auto row = [](const std::vector<store::history::HistoryEntryMeta>& rows, const std::string& id) {
    for (const auto& r : rows)
      if (r.id == id) return r;
    return store::history::HistoryEntryMeta{};
  };
  const std::vector<Case> cases{
      {"a note's text edited",
       [](Warm& w) {
         std::string text = read_file(w.note(w.ids[1]));
         write_file(w.note(w.ids[1]), text.substr(0, text.rfind("---\n") + 4) + "bravo rewritten elsewhere");
       },
       [&](const auto& rows, Warm& w) { EXPECT_EQ(row(rows, w.ids[1]).preview, "bravo rewritten elsewhere"); }},
      {"same length, new time",
       [](Warm& w) {
         const auto when = mtime_of(w.note(w.ids[2]));
         std::string text = read_file(w.note(w.ids[2]));
         text.replace(text.size() - 7, 7, "CHARLIE");
         write_file(w.note(w.ids[2]), text);
         set_mtime(w.note(w.ids[2]), {when.tv_sec + 1, when.tv_nsec});
       },
       [&](const auto& rows, Warm& w) { EXPECT_EQ(row(rows, w.ids[2]).preview, "CHARLIE"); }},
      {"one nanosecond later",
       [](Warm& w) {
         auto when = mtime_of(w.note(w.ids[0]));
         when.tv_nsec = when.tv_nsec == 999'999'999 ? 0 : when.tv_nsec + 1;
         set_mtime(w.note(w.ids[0]), when);
       },
       [&](const auto& rows, Warm& w) { EXPECT_EQ(row(rows, w.ids[0]).preview, "alpha"); }},
      {"header changed by hand",
       [](Warm& w) {
         std::string text = read_file(w.note(w.ids[0]));
         text.replace(text.find("---\n", 4), 4, "pinned: true\nname: \"From elsewhere\"\n---\n");
         write_file(w.note(w.ids[0]), text);
       },
       [&](const auto& rows, Warm& w) {
         EXPECT_TRUE(row(rows, w.ids[0]).pinned);
         EXPECT_EQ(row(rows, w.ids[0]).label, std::optional<std::string>("From elsewhere"));
       }},
      {"a file added", [](Warm& w) { write_file(w.notes / "history" / "shopping.md", "milk\neggs\n"); },
       [&](const auto& rows, Warm&) {
         EXPECT_EQ(rows.size(), 4u);
         bool found = false;
         for (const auto& r : rows) found = found || r.preview == "milk\neggs";
         EXPECT_TRUE(found);
       }},
      {"a file removed", [](Warm& w) { fs::remove(w.note(w.ids[0])); },
       [&](const auto& rows, Warm& w) {
         EXPECT_EQ(rows.size(), 2u);
         EXPECT_TRUE(row(rows, w.ids[0]).id.empty());
       }},
      {"a file renamed",
       [](Warm& w) { fs::rename(w.note(w.ids[2]), w.notes / "history" / "kept under a new name.md"); },
       [&](const auto& rows, Warm&) {
         EXPECT_EQ(rows.size(), 3u);
         bool found = false;
         for (const auto& r : rows) found = found || r.preview == "charlie";
         EXPECT_TRUE(found);
       }},
      {"history.json reordered by hand",
       [](Warm& w) {
         auto cached = store::history::read_index(read_file(w.data / "history.json"));
         ASSERT_TRUE(cached);
         std::reverse(cached->entries.begin(), cached->entries.end());
         write_file(w.data / "history.json", store::history::write_index(*cached));
       },
       [&](const auto& rows, Warm& w) {
         ASSERT_EQ(rows.size(), 3u);
         EXPECT_EQ(rows[0].id, w.ids[0]);
       }},
      {"history.json removed", [](Warm& w) { fs::remove(w.data / "history.json"); },
       [&](const auto& rows, Warm&) { EXPECT_EQ(rows.size(), 3u); }},
      {"the History folder replaced",
       [](Warm& w) {
         fs::rename(w.notes / "history", w.notes / "history-old");
         write_file(w.notes / "history" / "only.md", "the only note");
       },
       [&](const auto& rows, Warm&) {
         ASSERT_EQ(rows.size(), 1u);
         EXPECT_EQ(rows[0].preview, "the only note");
       }},
      // A note file with another link outside the folder can change without an
      // event here; once the store has seen the extra link it lists every time.
      {"written through a second link",
       [](Warm& w) {
         const fs::path outside = w.root.path() / "elsewhere.md";
         fs::create_hard_link(w.note(w.ids[1]), outside);
         fs::create_hard_link(w.note(w.ids[1]), w.notes / "history" / "copy.md");
         ASSERT_TRUE(w.store->try_list_entries());
         std::string text = read_file(outside);
         std::ofstream(outside, std::ios::binary | std::ios::trunc)
             << text.substr(0, text.rfind("---\n") + 4) << "changed through the link";
       },
       [&](const auto& rows, Warm& w) { EXPECT_EQ(row(rows, w.ids[1]).preview, "changed through the link"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Warm w;
    c.change(w);
    auto rows = w.store->try_list_entries();
    ASSERT_TRUE(rows) << rows.error();
    c.check(*rows, w);
    w.expect_same_as_truth(std::string(c.name) + ", listed");

    // A commit on top keeps what was changed elsewhere.
    const std::string after = w.commit(std::string("after ") + c.name);
    rows = w.store->try_list_entries();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().id, after);
    c.check(std::vector(rows->begin() + 1, rows->end()), w);
    w.expect_same_as_truth(std::string(c.name) + ", committed");
  }
}

}  // namespace

TEST(StoreWatch, SearchSeesTextsChangedSinceItLastRead) {
  Warm w;
  if (!watch_works_in(w.notes / "history")) GTEST_SKIP() << "no usable inotify watch here";
  using Ids = std::vector<std::string>;
  EXPECT_EQ(w.store->search_entries("BRAVO"), Ids{w.ids[1]});  // read, and kept for the next search
  EXPECT_EQ(w.store->search_entries("bravo"), Ids{w.ids[1]});

  // The same length and time: the stamp cannot tell, only the watch can.
  const fs::path file = w.note(w.ids[1]);
  const auto when = mtime_of(file);
  std::string text = read_file(file);
  text.replace(text.rfind("bravo"), 5, "zulus");
  write_file(file, text);
  set_mtime(file, when);
  EXPECT_TRUE(w.store->search_entries("bravo").empty());
  EXPECT_EQ(w.store->search_entries("zulus"), Ids{w.ids[1]});

  // The store's own change, then a file removed behind its back.
  const std::string extended = w.commit("charlie and an extra word");
  EXPECT_EQ(extended, w.ids[2]);
  EXPECT_EQ(w.store->search_entries("extra"), Ids{w.ids[2]});
  fs::remove(file);
  EXPECT_TRUE(w.store->search_entries("zulus").empty());
  EXPECT_EQ(w.store->search_entries("a"), (Ids{w.ids[2], w.ids[0]}));
}

// A commit tells a repeat from a new text by digests of the bodies it read
// before; a body changed behind the store's back since must be read again, even
// when its file keeps its length and time.
TEST(StoreWatch, RepeatsAreToldByTheTextOnDiskNow) {
  struct Case {
    const char* name;
    std::function<void(Warm&, const fs::path&)> change;  // rewrites alpha's file to say "sigma"
    const char* text;                                    // committed after the change
    bool revives_alpha;
  };
  auto rewrite = [](const fs::path& file) {
    std::string text = read_file(file);
    text.replace(text.rfind("alpha"), 5, "sigma");
    return text;
  };
  const std::vector<Case> cases{
      {"nothing changed", [](Warm&, const fs::path&) {}, "alpha", true},
      {"same length and time",
       [&](Warm&, const fs::path& file) {
         const auto when = mtime_of(file);
         write_file(file, rewrite(file));
         set_mtime(file, when);
       },
       "sigma", true},
      {"same length, new time",
       [&](Warm&, const fs::path& file) {
         const auto when = mtime_of(file);
         write_file(file, rewrite(file));
         set_mtime(file, {when.tv_sec + 1, when.tv_nsec});
       },
       "sigma", true},
      {"replaced by rename, same length and time",
       [&](Warm& w, const fs::path& file) {
         const auto when = mtime_of(file);
         const fs::path temp = w.notes / "history" / "editor-save.tmp";
         write_file(temp, rewrite(file));
         set_mtime(temp, when);
         fs::rename(temp, file);
       },
       "sigma", true},
      {"the old text after a change", [&](Warm&, const fs::path& file) { write_file(file, rewrite(file)); },
       "alpha", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Warm w;
    if (!watch_works_in(w.notes / "history")) GTEST_SKIP() << "no usable inotify watch here";
    // A new text as long as alpha's: alpha is read to tell, and its digest kept.
    const std::string omega = w.commit("omega");
    EXPECT_NE(omega, w.ids[0]);
    c.change(w, w.note(w.ids[0]));
    const std::string id = w.commit(c.text);
    if (c.revives_alpha) {
      EXPECT_EQ(id, w.ids[0]);
    } else {
      EXPECT_NE(id, w.ids[0]);
      EXPECT_NE(id, omega);
    }
    auto rows = w.store->try_list_entries();
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->front().id, id);
    auto text = w.store->read_entry(id);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, c.text);
  }
}
