// The recording operations behind the commands, with a private data directory.
#include "recordings/operations.h"

#include <sys/stat.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "base/context.h"
#include "notes/pending_deletions.h"
#include "recordings/files.h"
#include "recordings/in_use.h"
#include "recordings/retention.h"
#include "testing/files.h"

namespace audio {
namespace {
namespace fs = std::filesystem;
using pending_deletions::PendingDeletion;

// Gives each test its own data directory through the environment variable, a fresh deferral queue,
// and a capture hook that answers with live_. A test makes a recording live simply by assigning
// its id to live_.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MURRELET_DATA_DIR", dir_.path().c_str(), 1);
    app_.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
    // The hook captures this and reads live_ at each call, so later assignments take effect
    // without setting it again.
    set_live_capture_hook([this]() -> std::expected<std::optional<std::string>, std::string> { return live_; });
    fs::create_directories(recording::audio_dir(data()));
  }
  void TearDown() override {
    // The hooks outlive the fixture, so the one pointing at this object has to be removed before
    // the object is destroyed.
    set_live_capture_hook(nullptr);
    ::unsetenv("MURRELET_DATA_DIR");
  }
  const fs::path& data() const { return dir_.path(); }
  // Writes a completed recording as a sidecar plus 3200 bytes of raw audio, which is 1600 samples
  // of 16 bits. The transcript contains the id, so one search for "said" matches all recordings
  // added.
  void add(const std::string& id, std::uint64_t started, bool pinned = false) {
    recording::Sidecar s;
    s.id = id;
    s.startedAtMs = started;
    s.status = recording::RecordingStatus::completed;
    s.pinned = pinned;
    s.transcript = "said " + id;
    ASSERT_TRUE(recording::write_sidecar_atomic(recording::sidecar_path(data(), id), s));
    test_support::write_file(recording::pcm_path(data(), id), std::string(3200, '\x02'));
  }
  // Takes the deferrals by draining the queue, so the tests look at it after the operations under
  // test.
  std::vector<PendingDeletion> deferred() { return app_.pending_deletions->drain(); }

  test_support::TempDir dir_;
  AppContext app_;
  std::optional<std::string> live_;
};

TEST_F(Operations, LiveRecordingIsHiddenFromListAndSearch) {
  add("a", 1);
  add("b", 2);
  live_ = "b";
  auto rows = list_recordings(app_);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->at(0).id, "a");
  EXPECT_EQ(search_recordings(app_, "said").value(), (std::vector<std::string>{"a"}));
  live_ = "B";  // ids compare byte for byte
  EXPECT_EQ(list_recordings(app_)->size(), 2u);
}

TEST_F(Operations, DeleteDropsItsDeferredDeletion) {
  add("a", 1);
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::Recording{"a"}});
  // A deferral with a malformed id can never succeed, so it too has to leave the queue once its
  // deletion has been tried.
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::Recording{"x/y"}});
  EXPECT_TRUE(delete_recording(app_, "a"));
  EXPECT_TRUE(delete_recording(app_, "a"));  // already gone
  auto bad = delete_recording(app_, "x/y");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().detail, "not a recording id: x/y");
  EXPECT_TRUE(deferred().empty());
}

TEST_F(Operations, DeletingARecordingBeingWrittenIsRefusedAndStaysDeferred) {
  add("live", 1);
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::Recording{"live"}});
  recording::mark_being_written("live", true);
  auto refused = delete_recording(app_, "live");
  // The mark is removed before the assertions, because a failing ASSERT returns at once and would
  // leave "live" marked for later tests.
  recording::mark_being_written("live", false);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(recording::exists(data(), "live"));
  EXPECT_EQ(deferred().size(), 1u);
}

TEST_F(Operations, ClearSparesLivePinnedAndMatchesItsDeferral) {
  add("live", 1);
  add("pinned", 2, true);
  add("plain", 3);
  live_ = "live";
  // Of the three ids, "live" is spared through the hook and "pinned" through its flag, which
  // leaves one to clear.
  std::vector<std::string> ids = {"live", "pinned", "plain"};
  // This deferral has the right flag but another order, and the next has the right order but the
  // other flag.
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::RecordingsClear{{"plain", "pinned", "live"}, true}});
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::RecordingsClear{ids, false}});
  EXPECT_EQ(clear_recordings(app_, ids, true).value(), 1u);
  EXPECT_TRUE(recording::exists(data(), "plain"));  // audio only
  EXPECT_FALSE(fs::exists(recording::pcm_path(data(), "plain")));
  EXPECT_EQ(deferred().size(), 2u);  // neither entry matches order and flag
  EXPECT_EQ(clear_recordings(app_, {}, false).value(), 0u);
}

TEST_F(Operations, RecordingsToClear) {
  add("old", 1000);
  add("pinned", recording::now_ms(), true);
  add("now", recording::now_ms());
  // The order of the result is not part of this check, so both sides are compared sorted.
  auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  EXPECT_EQ(sorted(recordings_to_clear(app_, std::nullopt).value()), (std::vector<std::string>{"now", "old"}));
  // The recording started at 1000 ms lies far before a cut-off one hour back, and the pinned one
  // is left out despite its recent start.
  EXPECT_EQ(recordings_to_clear(app_, 3600).value(), (std::vector<std::string>{"now"}));
  EXPECT_EQ(recordings_to_clear(app_, -5).value(), (std::vector<std::string>{"now"}));
  EXPECT_EQ(clear_cutoff(5000, 3), 2000u);
  EXPECT_EQ(clear_cutoff(5000, 0), 5000u);
  EXPECT_EQ(clear_cutoff(5000, 10), 0u);
  // INT64_MAX seconds do not fit in 64-bit milliseconds; the span saturates, exceeds 5000 and
  // gives 0 instead of a wrapped value.
  EXPECT_EQ(clear_cutoff(5000, INT64_MAX), 0u);
}

TEST_F(Operations, ExportChecksTheDestinationFirst) {
  add("a", 1);
  // Both the id and the extension are wrong here, and the error names the extension, which proves
  // the order of the checks.
  auto wrong = export_recording_audio(app_, "a/b", (data() / "x.wav").string());
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().detail, (data() / "x.wav").string() + " is not a .flac");
  auto bad_id = export_recording_audio(app_, "a/b", (data() / "x.flac").string());
  EXPECT_EQ(bad_id.error().detail, "not a recording id: a/b");
  // The extension is matched without regard to case, and the file keeps the spelling the caller
  // gave.
  auto ok = export_recording_audio(app_, "a", (data() / "x.FLAC").string());
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(test_support::read_file(data() / "x.FLAC").substr(0, 4), "fLaC");
  // The user's document: the ordinary mode, 0666 less the umask.
  const mode_t before = ::umask(022);
  ASSERT_TRUE(export_recording_audio(app_, "a", (data() / "open.flac").string()));
  ::umask(before);
  struct stat st {};
  ASSERT_EQ(::stat((data() / "open.flac").c_str(), &st), 0);
  // 0666 with the bits of 022 removed is 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // The parent folder does not exist, so writing fails after the destination check has passed, and
  // the message carries the path as it was given.
  auto nowhere = export_recording_audio(app_, "a", (data() / "no" / "x.flac").string());
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().detail.starts_with("could not export the audio to " + (data() / "no" / "x.flac").string() + ": "))
      << nowhere.error().detail;
}

TEST_F(Operations, RetentionEntryPointsSpareWhatIsInUse) {
  for (int i = 1; i <= 4; ++i) add("r" + std::to_string(i), static_cast<std::uint64_t>(i));
  live_ = "r1";
  app_.pending_deletions->defer(PendingDeletion{PendingDeletion::Recording{"r2"}});
  // A count of 1 keeps the newest recording, r4, so r3 is the only one left to count.
  EXPECT_EQ(preview_recordings_retention(app_, 1, 0, false).value(), 1u);  // r3 (r1 in use, r2 deferred)
  // Applying spares only what is in use, so the deferred r2 goes as well and the result is one
  // higher than the preview.
  EXPECT_EQ(apply_confirmed_recordings_retention(app_, 1, 0, false).value(), 2u);  // r2 and r3
  EXPECT_TRUE(recording::exists(data(), "r1"));
  EXPECT_TRUE(recording::exists(data(), "r4"));
  // A hook that fails, unlike one that answers "none", has to stop both retention and listing.
  set_live_capture_hook([]() -> std::expected<std::optional<std::string>, std::string> {
    return std::unexpected(std::string("audio engine lock poisoned"));
  });
  EXPECT_EQ(apply_confirmed_recordings_retention(app_, 0, 0, true).error(), "audio engine lock poisoned");
  // The same text arrives as the detail of an AudioError here, while the retention call returns it
  // as a plain string.
  EXPECT_EQ(list_recordings(app_).error().detail, "audio engine lock poisoned");
}

}  // namespace
}  // namespace audio
