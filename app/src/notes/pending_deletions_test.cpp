/*
 * Checks the JSON reader against a table of inputs with their exact results or error texts, then
 * the list's rules for equality, order and draining, and last the commands that go through the
 * app. The small builders below make whole PendingDeletion values, so the expectations compare
 * complete deletions instead of single fields. List contents are mostly observed through
 * history_ids and recording_ids, because drain would empty the list and works only once.
 */
#include "notes/pending_deletions.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"

using pending_deletions::PendingDeletion;
using pending_deletions::PendingDeletions;
using json = nlohmann::json;

namespace {

PendingDeletion entry(std::string id) { return {PendingDeletion::HistoryEntry{std::move(id)}}; }
PendingDeletion recording(std::string id) { return {PendingDeletion::Recording{std::move(id)}}; }
PendingDeletion history_clear(std::vector<std::string> ids) { return {PendingDeletion::HistoryClear{std::move(ids)}}; }
PendingDeletion recordings_clear(std::vector<std::string> ids, bool audio_only) {
  return {PendingDeletion::RecordingsClear{std::move(ids), audio_only}};
}

TEST(PendingDeletionJson, Reading) {
  // The wanted value is either a deletion or the full error text, so a change of wording in
  // from_json fails here too.
  struct Case {
    json input;
    std::expected<PendingDeletion, std::string> want;
  } cases[] = {
      {{{"kind", "history_entry"}, {"id", "a"}}, entry("a")},
      {{{"id", "a"}, {"kind", "history_entry"}, {"extra", 1}, {"ids", {"x"}}}, entry("a")},
      {{{"kind", "recording"}, {"id", "r1"}}, recording("r1")},
      {{{"kind", "history_clear"}, {"ids", json::array()}}, history_clear({})},
      {{{"kind", "recordings_clear"}, {"ids", {"a", "b"}}, {"audioOnly", true}}, recordings_clear({"a", "b"}, true)},
      {{{"kind", "history_entry"}, {"ids", {"a"}}}, std::unexpected(std::string("missing field `id`"))},
      {{{"id", "a"}}, std::unexpected(std::string("missing field `kind`"))},
      {{{"kind", "recordings_clear"}, {"ids", {"a"}}}, std::unexpected(std::string("missing field `audioOnly`"))},
      {{{"kind", "history"}, {"id", "a"}},
       std::unexpected(std::string("unknown variant `history`, expected one of `history_entry`, `recording`, "
                                   "`history_clear`, `recordings_clear`"))},
      {{{"kind", "History_entry"}, {"id", "a"}},
       std::unexpected(std::string("unknown variant `History_entry`, expected one of `history_entry`, "
                                   "`recording`, `history_clear`, `recordings_clear`"))},
      {{{"kind", "history_entry"}, {"id", 5}}, std::unexpected(std::string("invalid type: integer `5`, expected a string"))},
      {{{"kind", "history_clear"}, {"ids", "a"}},
       std::unexpected(std::string("invalid type: string \"a\", expected a sequence"))},
      {{{"kind", "recordings_clear"}, {"ids", {"a"}}, {"audioOnly", "yes"}},
       std::unexpected(std::string("invalid type: string \"yes\", expected a boolean"))},
  };
  // The input is printed on failure because the rows have no names.
  for (const auto& c : cases) EXPECT_EQ(pending_deletions::from_json(c.input), c.want) << c.input.dump();
  // A bare string is refused even when it spells a valid kind; an object is required.
  EXPECT_FALSE(pending_deletions::from_json(json("history_entry")));
}

TEST(PendingDeletionsList, DeferCancelAndEquality) {
  PendingDeletions list;
  list.defer(entry("a"));
  // Equal to the entry already listed, so it adds nothing.
  list.defer(entry("a"));
  list.defer(history_clear({"a", "b"}));
  list.defer(history_clear({"b", "a"}));  // another order is another deletion
  list.defer(history_clear({}));
  // Two clears without ids are equal as well, so one is kept; it adds no ids to the results below.
  list.defer(history_clear({}));
  // The entry gives a, the first clear a and b, the reordered clear b and a. Duplicates across
  // deletions stay, which shows how many are listed.
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"a", "a", "b", "b", "a"}));
  list.cancel(history_clear({"b", "a"}));
  // Only the clear with the matching order went; the one holding a, b remains.
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"a", "a", "b"}));
  list.cancel(entry("a"));
  // Cancelling something that was never deferred must leave the list alone.
  list.cancel(entry("never"));
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"a", "b"}));
  list.cancel(recordings_clear({"a", "b"}, false));  // other kind, same ids: untouched
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"a", "b"}));
}

TEST(PendingDeletionsList, IdsByBudget) {
  PendingDeletions list;
  list.defer(recording("r1"));
  list.defer(recordings_clear({"r2", "r3"}, true));
  list.defer(recordings_clear({"r4"}, false));
  list.defer(entry("h1"));
  list.defer(recordings_clear({"r2", "r3"}, false));  // differs from the audio-only one
  // The audio-only clear gives nothing, so r2 and r3 come from the last clear and stand after r4,
  // in the order of deferral.
  EXPECT_EQ(list.recording_ids(), (std::vector<std::string>{"r1", "r4", "r2", "r3"}));
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"h1"}));
}

TEST(PendingDeletionsList, DrainOnceOnly) {
  PendingDeletions list;
  list.defer(entry("a"));
  list.defer(recording("b"));
  // The comparison covers order as well as content: deletions come out as they were deferred.
  EXPECT_EQ(list.drain(), (std::vector<PendingDeletion>{entry("a"), recording("b")}));
  list.defer(entry("c"));  // still recorded, never carried out
  EXPECT_TRUE(list.drain().empty());
  // The entry deferred after the first drain is still in the list, so the empty second answer
  // comes from the flag and not from an empty list.
  EXPECT_EQ(list.history_ids(), (std::vector<std::string>{"c"}));
}

TEST(PendingDeletionsList, RacingDrainsShareNothing) {
  // Repeated because a single round may well let one thread finish before the other starts.
  for (int round = 0; round < 50; ++round) {
    PendingDeletions list;
    for (int i = 0; i < 20; ++i) list.defer(entry(std::to_string(i)));
    // Each thread writes its own element and both are joined before the reads, so the counts need
    // no lock.
    std::size_t got[2] = {0, 0};
    std::thread a([&] { got[0] = list.drain().size(); });
    std::thread b([&] { got[1] = list.drain().size(); });
    a.join();
    b.join();
    // A sum of 20 shows that nothing was lost or handed out twice; the next check shows that one
    // caller got the whole list, not a share such as 12 and 8.
    EXPECT_EQ(got[0] + got[1], 20u);
    EXPECT_TRUE(got[0] == 0 || got[1] == 0);
  }
}

TEST(PendingDeletionsCommands, NeedTheSharedList) {
  AppContext app;
  // A new context has no list yet, and the command must report that instead of using a null
  // pointer.
  EXPECT_FALSE(pending_deletions::defer_deletion(app, entry("a")));
  app.pending_deletions = std::make_shared<PendingDeletions>();
  // Asserted, so the checks after it do not run on a deletion that was refused.
  ASSERT_TRUE(pending_deletions::defer_deletion(app, entry("a")));
  EXPECT_EQ(app.pending_deletions->history_ids(), std::vector<std::string>{"a"});
  ASSERT_TRUE(pending_deletions::cancel_deferred_deletion(app, entry("a")));
  EXPECT_TRUE(app.pending_deletions->history_ids().empty());
}

}  // namespace
