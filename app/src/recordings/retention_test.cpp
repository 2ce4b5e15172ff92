/*
 * Tests retention on two levels: the count and age rules on candidate tables in memory, then whole
 * runs on a temporary directory. The RetentionRuns fixture writes a sidecar and a small audio file
 * for each recording, and its left method reads back what the listing still shows. Log messages
 * are compared word for word, so rewording one in the retention code means changing it here as
 * well.
 */
#include "recordings/retention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recordings/files.h"
#include "recordings/store.h"
#include "settings/settings.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace audio::recording {
namespace {
namespace fs = std::filesystem;
using test_support::TempDir;
using Ids = std::vector<std::string>;

constexpr std::uint64_t kDay = 86'400'000;

// Gives the braced lists in the case tables a type; a row that leaves out the third value is
// unpinned.
std::vector<Candidate> candidates(std::initializer_list<Candidate> list) { return list; }

// The doomed ids are compared in order, oldest first. In the last row four recordings face a limit
// of 2: D goes, then A although it is the newest, because B and C are pinned. In the limit zero
// row the loop ends only when the pinned B is all that remains.
TEST(RetentionRules, ByCount) {
  // A is the newest, E the oldest.
  struct Case {
    std::string name;
    std::vector<Candidate> candidates;
    std::uint32_t limit;
    IdSet excluded;
    Ids doomed;
  };
  const std::vector<Case> cases = {
      {"two oldest of five", candidates({{"A", 5}, {"B", 4}, {"C", 3}, {"D", 2}, {"E", 1}}), 3, {}, {"E", "D"}},
      {"pinned oldest is skipped", candidates({{"A", 3}, {"B", 2}, {"C", 1, true}}), 2, {}, {"B"}},
      {"only pinned", candidates({{"A", 2, true}, {"B", 1, true}}), 1, {}, {}},
      {"excluded oldest is spared", candidates({{"A", 3}, {"B", 2}, {"C", 1}}), 2, {"C"}, {}},
      {"excluded newest still counts", candidates({{"A", 3}, {"B", 2}, {"C", 1}}), 2, {"A"}, {"C"}},
      {"limit zero", candidates({{"A", 3}, {"B", 2, true}, {"C", 1}}), 0, {"A"}, {"C"}},
      {"pins alone reach the limit", candidates({{"A", 4}, {"B", 3, true}, {"C", 2, true}, {"D", 1}}), 2, {}, {"D", "A"}},
  };
  // The name tells which row failed, as one loop runs them all.
  for (const auto& c : cases) EXPECT_EQ(doomed_by_count(c.candidates, c.limit, c.excluded), c.doomed) << c.name;
}

TEST(RetentionRules, ByAge) {
  // Day 100 leaves room to subtract days without the unsigned times wrapping below zero.
  const std::uint64_t t = 100 * kDay;
  struct Case {
    std::string name;
    std::vector<Candidate> candidates;
    std::uint64_t now;
    IdSet excluded;
    Ids doomed;
  };
  const std::vector<Case> cases = {
      {"edge stays, one ms more goes", candidates({{"new", t}, {"edge", t - kDay}, {"old", t - kDay - 1}}), t + 30 * kDay, {},
       {"old"}},
      {"future newest: measured from now", candidates({{"future", t + 10 * kDay}, {"old", t - kDay - 1}, {"ok", t - kDay}}), t,
       {}, {"old"}},
      {"pinned never", candidates({{"new", t}, {"old", 0, true}}), t, {}, {}},
      {"all excluded", candidates({{"new", t}, {"old", 0}}), t, {"new", "old"}, {}},
      {"newest excluded does not set the reference", candidates({{"new", t}, {"mid", t - kDay}, {"old", t - 2 * kDay}}), t,
       {"new"}, {}},
  };
  // Every row keeps one day. In the last row the excluded "new" leaves "mid" as the reference, so
  // "old" is exactly one day old and stays; measured from "new" it would be two days old and go.
  for (const auto& c : cases) EXPECT_EQ(doomed_by_age(c.candidates, 1, c.now, c.excluded), c.doomed) << c.name;
}

class RetentionRuns : public ::testing::Test {
 protected:
  // The audio directory has to exist before add writes into it.
  void SetUp() override { fs::create_directories(audio_dir(data())); }
  const fs::path& data() const { return dir_.path(); }
  void add(std::string id, std::uint64_t started, bool pinned = false,
           RecordingStatus status = RecordingStatus::completed, std::optional<std::string> transcript = {}) {
    Sidecar s;
    s.id = id;
    s.startedAtMs = started;
    s.pinned = pinned;
    s.status = status;
    s.transcript = std::move(transcript);
    // A failed assertion leaves only add, not the test that called it, so the audio file is then
    // missing as well.
    ASSERT_TRUE(write_sidecar_atomic(sidecar_path(data(), id), s));
    test_support::write_file(pcm_path(data(), id), "abcd");
  }
  // Keeps the order of list, which the tests expect to be newest first.
  Ids left() {
    Ids ids;
    for (auto& row : list(data())) ids.push_back(row.id);
    return ids;
  }

 private:
  // GoogleTest builds a new fixture for each test, so no recordings carry over from one to the
  // next.
  TempDir dir_;
};

TEST_F(RetentionRuns, CountRunRemovesAndLogs) {
  test_support::LogCapture log;
  for (int i = 1; i <= 5; ++i) add("r" + std::to_string(i), static_cast<std::uint64_t>(i));
  add("live", 0, false, RecordingStatus::recording);                     // interrupted, no transcript: never counted
  add("heard", 0, false, RecordingStatus::recording, "words");          // interrupted with a transcript: a candidate
  add("cancelled", 0, false, RecordingStatus::cancelled);
  // Six candidates, the five numbered ones and "heard", face a limit of 3, so "heard", r1 and r2
  // go. "live" is as old as "heard" but stays.
  auto counts = enforce_retention(data(), 3, {});
  EXPECT_EQ(counts, (RetentionCounts{6, 3, 0}));
  EXPECT_EQ(left(), (Ids{"r5", "r4", "r3", "live"}));
  // The listing above does not show the cancelled recording, so its survival needs a check of its
  // own.
  EXPECT_TRUE(exists(data(), "cancelled"));
  auto messages = log.messages();
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "audio retention: considered 6 recording(s), kept up to 3, removed 3, failed 0"),
            messages.end());
}

// A recording started while the clock is behind the newest one starts just
// after it, so a later age run with the right clock keeps it.
TEST_F(RetentionRuns, StartsNeverBeforeTheNewestRecording) {
  test_support::LogCapture log;
  const std::uint64_t day = 86'400'000;
  const std::uint64_t now = now_ms();
  EXPECT_EQ(start_after_newest(data(), now), now);  // no recordings yet
  add("today", now);
  EXPECT_EQ(start_after_newest(data(), now + 1000), now + 1000);
  // Begun in the same millisecond as the newest: just after it, and no clock blamed.
  EXPECT_EQ(start_after_newest(data(), now), now + 1);
  // Has to stand before the call with the late clock below, because the capture keeps earlier
  // messages.
  EXPECT_FALSE(log.has("the system clock is behind the newest recording's start; the new recording starts just after it"));
  // Forty days is beyond the 30-day limit used below: a recording stamped with this clock would be
  // removed by that run.
  const std::uint64_t behind = now - 40 * day;
  const std::uint64_t started = start_after_newest(data(), behind);
  EXPECT_EQ(started, now + 1);
  EXPECT_TRUE(log.has("the system clock is behind the newest recording's start; the new recording starts just after it"));
  add("behind", started);
  // The reference is now + 1, the start of "behind", so the two ages are 1 ms and 0.
  auto counts = enforce_retention_by_age(data(), 30, {}, now + 1000);
  EXPECT_EQ(counts.removed, 0u);
  EXPECT_EQ(left().size(), 2u);
}

// The three runs share one directory, so each starts from what the one before it left.
TEST_F(RetentionRuns, FromSettings) {
  const std::uint64_t now = now_ms();
  add("new", now);
  add("week", now - 3 * kDay);
  add("old", now - 10 * kDay);
  add("pinned", now - 30 * kDay, true);

  settings::Settings gate_closed;
  gate_closed.readInFull = false;
  // Would remove everything unpinned if it were looked at before readInFull.
  gate_closed.recordingsOff = true;
  test_support::LogCapture log;
  EXPECT_EQ(enforce_retention_from_settings(data(), gate_closed, {}), RetentionCounts{});
  EXPECT_EQ(log.messages().at(0),
            "audio retention: settings.json could not be read in full; removing nothing until it can");
  EXPECT_EQ(left().size(), 4u);

  settings::Settings both;  // the age rule wins over the count
  both.recordingsKeepDays = 7;
  // The count rule would remove three here and leave only "pinned"; a single removal shows that
  // the age rule ran.
  both.recordingsLimit = 1;
  // Ages are measured from "new", so time passing during the test does not change the result.
  EXPECT_EQ(enforce_retention_from_settings(data(), both, {}).removed, 1u);
  EXPECT_EQ(left(), (Ids{"new", "week", "pinned"}));

  settings::Settings off;
  off.recordingsOff = true;
  // Only "new" can go: "week" is excluded and "pinned" is pinned.
  EXPECT_EQ(enforce_retention_from_settings(data(), off, {"week"}).removed, 1u);
  EXPECT_EQ(left(), (Ids{"week", "pinned"}));
}

TEST_F(RetentionRuns, PreviewLeavesOutDeferredDeletions) {
  for (int i = 1; i <= 4; ++i) add("r" + std::to_string(i), static_cast<std::uint64_t>(i));
  EXPECT_EQ(doomed_recordings(data(), 2, 0, {}, {}), 2u);
  // Without r1 three recordings remain and only r2 is over the limit. Were r1 dropped after the
  // rule instead, the rule would still see four.
  EXPECT_EQ(doomed_recordings(data(), 2, 0, {}, {"r1"}), 1u);
  // The preview has deleted nothing.
  EXPECT_EQ(left().size(), 4u);
}

TEST_F(RetentionRuns, IdsSince) {
  add("a", 100);
  add("b", 200, true);
  add("c", 300, false, RecordingStatus::cancelled);
  add("d", 50);
  // The expectations do not depend on the order in which the recordings are scanned.
  auto sorted = [](Ids ids) {
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // Without a cut-off only the pinned "b" is missing; the cancelled "c" is included, though it is
  // no retention candidate.
  EXPECT_EQ(sorted(ids_since(data(), std::nullopt, {})), (Ids{"a", "c", "d"}));
  // The cut-off is inclusive: "a" started at exactly 100 and is kept in the result, while 101
  // below leaves it out.
  EXPECT_EQ(sorted(ids_since(data(), 100, {"d"})), (Ids{"a", "c"}));
  EXPECT_EQ(sorted(ids_since(data(), 101, {})), (Ids{"c"}));
}

}  // namespace
}  // namespace audio::recording
