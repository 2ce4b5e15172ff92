/*
 * Tests of what commit_text does to a history index: whether a text comes out as Unchanged, Added,
 * Extended or Revived, which id answers it, and which rows retention drops. Every test works
 * through a Rule of its own, which holds a temporary folder, a store on it and an index in memory.
 * Times are handed in as strings, so gaps of seconds or days need no waiting. State builds up from
 * commit to commit within one Rule, so the order of commits in a test is part of what it checks.
 */
#include <gtest/gtest.h>

#include "platform/log_capture.h"
#include "store/history.h"
#include "store/ids.h"
#include "store/recording_stamp.h"
#include "store/store.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace store::history;
using Kind = CommitOutcome::Kind;
using store_test::LogCapture;
using store_test::TempDir;

// Members are built in this order and destroyed in reverse. The store takes its paths from `root`,
// so `root` has to stay declared first and outlives it.
struct Rule {
  TempDir root;
  store::Store store{root.path() / "notes", root.path() / "data"};
  HistoryIndex index;
  // 100 rows is more than any test here commits, so the count drops nothing unless a test sets its
  // own limit.
  RetentionLimit limit{100, 0, false, false};
  Rule() { fs::create_directories(root.path() / "notes" / "history"); }

  CommitOutcome commit(const std::string& text, const std::string& seen, std::optional<std::string> origin = {},
                       std::vector<std::string> kept = {}, std::vector<std::string> skipped = {},
                       std::vector<std::string> recordings = {}) {
    // `seen` fills both time fields of the input, so a test controls them with one string. The
    // lists are passed as pointers to this method's own parameters, which live until commit_text
    // has returned.
    CommitInput in{text, seen, seen, limit, &recordings, &kept, &skipped, std::move(origin)};
    return commit_text(store, index, in);
  }
  // Dereferences the answer unchecked, so it is only for ids whose text the store or index can
  // still give.
  std::string text_of(const std::string& id) { return *readable(store, index, id); }
};

TEST(CommitRule, Table) {
  struct Step {
    const char* text;
    const char* seen;
    Kind kind;
    int same_as;  // index of the earlier step whose id this one answers, or -1 for a new id
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"blank text", {{" \n\t ", "2024-01-01T00:00:00Z", Kind::Unchanged, -1}}},
      {"repeat revives",
       {{"hello", "2024-01-01T00:00:00Z", Kind::Added, -1}, {"other words", "2024-01-01T01:00:00Z", Kind::Added, -1},
        {"hello", "2024-01-01T02:00:00Z", Kind::Revived, 0}}},
      {"continuation within 300 s extends",
       {{"hello", "2024-01-01T00:00:00Z", Kind::Added, -1},
        {"hello world", "2024-01-01T00:01:40Z", Kind::Extended, 0}}},
      {"continuation at 300 s adds",
       {{"hello", "2024-01-01T00:00:00Z", Kind::Added, -1},
        {"hello world", "2024-01-01T00:05:00Z", Kind::Added, -1}}},
      {"shared beginning only adds",
       {{"hello there", "2024-01-01T00:00:00Z", Kind::Added, -1},
        {"hello world", "2024-01-01T00:00:10Z", Kind::Added, -1}}},
      {"letter case differs adds",
       {{"hello", "2024-01-01T00:00:00Z", Kind::Added, -1}, {"Hello", "2024-01-01T00:00:10Z", Kind::Added, -1}}},
      {"shorter text adds",
       {{"hello world", "2024-01-01T00:00:00Z", Kind::Added, -1},
        {"hello", "2024-01-01T00:00:10Z", Kind::Added, -1}}},
      {"newer row seen later than now still extends",
       {{"hello", "2024-01-01T00:10:00Z", Kind::Added, -1},
        {"hello again", "2024-01-01T00:00:00Z", Kind::Extended, 0}}},
  };
  // A fresh Rule for each case keeps rows of one case from being extended or revived by the next.
  for (const auto& c : cases) {
    Rule rule;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      auto outcome = rule.commit(s.text, s.seen);
      EXPECT_EQ(outcome.kind, s.kind) << c.name << " step " << i;
      // With -1 the id is not compared. That covers both new ids and the Unchanged step.
      if (s.same_as >= 0) EXPECT_EQ(outcome.id, ids[s.same_as]) << c.name << " step " << i;
      if (s.kind != Kind::Unchanged) {
        EXPECT_EQ(rule.index.entries.front().id, outcome.id) << c.name;
        // The row carries the time handed in, even when that is earlier: in the last case the seen
        // time goes from 00:10:00 back to 00:00:00.
        EXPECT_EQ(rule.index.entries.front().last_seen_at, s.seen) << c.name;
        EXPECT_EQ(rule.text_of(outcome.id), s.text) << c.name;
      }
      // Pushed for Unchanged steps too, so that `same_as` can index `ids` by step number.
      ids.push_back(outcome.id);
    }
  }
}

TEST(CommitRule, HistoryOff) {
  Rule rule;
  rule.limit = {100, 0, false, true};
  EXPECT_EQ(rule.commit("text", "2024-01-01T00:00:00Z").kind, Kind::Unchanged);
  EXPECT_TRUE(rule.index.entries.empty());
  // `forever` outranks `off`: the same commit that was ignored above is now added.
  rule.limit = {100, 0, true, true};  // off but kept forever (settings not read in full)
  EXPECT_EQ(rule.commit("text", "2024-01-01T00:00:00Z").kind, Kind::Added);
}

TEST(CommitRule, ReviveKeepsCreatedTime) {
  Rule rule;
  auto first = rule.commit("same", "2024-01-01T00:00:00Z");
  rule.commit("else", "2024-01-01T00:10:00Z");
  auto again = rule.commit("same", "2024-01-02T00:00:00Z");
  EXPECT_EQ(again.id, first.id);
  EXPECT_EQ(rule.index.entries.front().created_at, "2024-01-01T00:00:00Z");
  EXPECT_EQ(rule.index.entries.front().last_seen_at, "2024-01-02T00:00:00Z");
}

TEST(CommitRule, OriginExtendsEvenWhenOldAndNotNewest) {
  Rule rule;
  auto restored = rule.commit("draft", "2024-01-01T00:00:00Z");
  rule.commit("something newer", "2024-01-01T05:00:00Z");
  // The plain continuation rule could not match here: the newest row is "something newer", and
  // "draft" was seen a day earlier, far beyond 300 s. Only the origin id leads to the old row,
  // which then moves to the front.
  auto extended = rule.commit("draft and more", "2024-01-02T00:00:00Z", restored.id);
  EXPECT_EQ(extended.kind, Kind::Extended);
  EXPECT_EQ(extended.id, restored.id);
  EXPECT_EQ(rule.index.entries.front().id, restored.id);
  EXPECT_EQ(rule.index.entries.front().words, 3u);
  // The origin as a kept id is never extended.
  auto kept = rule.commit("draft and more still", "2024-01-03T00:00:00Z", restored.id, {restored.id});
  // The text does continue the origin, so without the kept list this would be Extended as above.
  // Being kept wins over being the origin.
  EXPECT_EQ(kept.kind, Kind::Added);
}

TEST(CommitRule, SkippedEntriesAreNeverRevived) {
  Rule rule;
  auto first = rule.commit("deferred", "2024-01-01T00:00:00Z");
  // The text equals the first row's, which would normally revive it. Listing that id as skipped
  // forces a second row with the same text and another id.
  auto again = rule.commit("deferred", "2024-01-01T01:00:00Z", std::nullopt, {}, {first.id});
  EXPECT_EQ(again.kind, Kind::Added);
  EXPECT_NE(again.id, first.id);
}

TEST(CommitRule, AddingAppliesRetentionButSparesNewAndKept) {
  Rule rule;
  rule.limit = {3, 0, false, false};
  auto a = rule.commit("one", "2024-01-01T00:00:00Z");
  auto b = rule.commit("two words", "2024-01-01T01:00:00Z");
  auto c = rule.commit("three little words", "2024-01-01T02:00:00Z");
  auto d = rule.commit("four of them here", "2024-01-01T03:00:00Z");
  EXPECT_EQ(rule.index.entries.size(), 3u);
  // The fourth row exceeds the limit of 3, so the oldest, `a`, leaves the index and its id is
  // noted in `unlinked`.
  EXPECT_EQ(rule.index.unlinked, std::vector<std::string>{a.id});
  // Now b, c and d are held and a fourth row comes in. `b` is the oldest but kept, so `c` goes in
  // its place; the kept row still counts towards the 3.
  rule.commit("five words in a row", "2024-01-01T04:00:00Z", std::nullopt, {b.id});
  EXPECT_TRUE(rule.index.find(b.id));
  EXPECT_FALSE(rule.index.find(c.id));
  (void)d;
}

TEST(CommitRule, RecordingsAreStampedAndFailuresOnlyLogged) {
  Rule rule;
  LogCapture log;
  std::vector<std::string> seen;
  // The stamp function is shared by the whole process and this one refers to locals of the test,
  // so it must be reset before they go out of scope. Failing for "gone" alone shows that one bad
  // recording does not stop the commit.
  store::set_recording_stamp([&](const fs::path&, std::string_view rec, std::string_view entry)
                                 -> std::expected<void, std::string> {
    seen.push_back(std::string(rec) + ">" + std::string(entry));
    if (rec == "gone") return std::unexpected(std::string("no sidecar"));
    return {};
  });
  auto out = rule.commit("dictated", "2024-01-01T00:00:00Z", std::nullopt, {}, {}, {"r1", "gone"});
  store::set_recording_stamp(nullptr);
  EXPECT_EQ(out.kind, Kind::Added);
  EXPECT_TRUE(rule.index.entries.front().dictated);
  EXPECT_EQ(seen, (std::vector<std::string>{"r1>" + out.id, "gone>" + out.id}));
  EXPECT_TRUE(log.has("could not stamp recording gone with entry " + out.id +
                      ": no sidecar (the recording may have already aged out \u2014 this does not fail the commit)"));
}

TEST(CommitRule, NewIdsNeverLandOnExistingFiles) {
  Rule rule;
  const std::string real = rule.store.new_entry_id();
  // 28 characters are 19 for the time, a dash and 8 more, as in the ids written out below.
  EXPECT_EQ(real.size(), 28u);
  EXPECT_TRUE(store::created_from_id(real));

  // The first two draws name a file on disk and an entry being removed.
  const fs::path history = rule.root.path() / "notes" / "history";
  store_test::write_file(history / "2024-01-01T00-00-00-00000001.md", "someone else's note");
  rule.index.unlinked.push_back("2024-01-01T00-00-00-00000002");
  std::vector<std::string> draws{"2024-01-01T00-00-00-00000001", "2024-01-01T00-00-00-00000002",
                                 "2024-01-01T00-00-00-00000003"};
  std::size_t next = 0;
  // Holds exactly three draws: the first two must be refused and the third taken, as a fourth call
  // would read past the end of `draws`.
  rule.store.set_id_source_for_tests([&] { return draws[next++]; });
  auto out = rule.commit("new text", "2024-01-01T00:00:00Z");
  EXPECT_EQ(out.id, "2024-01-01T00-00-00-00000003");
  // Saved before the file is read back, so that the check covers the save as well as the commit.
  ASSERT_TRUE(rule.store.save_index(rule.index));
  EXPECT_EQ(store_test::read_file(history / "2024-01-01T00-00-00-00000001.md"), "someone else's note");
}

TEST(CommitRule, ClearIds) {
  Rule rule;
  auto a = rule.commit("a", "2024-01-01T00:00:00Z");
  auto b = rule.commit("b b", "2024-01-01T01:00:00Z");
  rule.index.find(b.id)->pinned = true;
  // Counts only rows really removed: `a` goes, `b` is pinned and stays, and the unknown id is
  // passed over without an error.
  EXPECT_EQ(clear_ids(rule.index, {a.id, b.id, "nope"}), 1u);
  EXPECT_TRUE(rule.index.find(b.id));
  EXPECT_EQ(rule.index.unlinked, std::vector<std::string>{a.id});
}

}  // namespace
