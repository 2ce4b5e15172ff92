#include "recordings/writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/log.h"
#include "recordings/store.h"
#include "recordings/test_support.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace audio::recording {
namespace {

// A frame holding exactly these samples.
audio::pipeline::Frame make_test_frame(std::vector<std::int16_t> samples) {
  audio::pipeline::Frame frame;
  frame.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
  return frame;
}
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::read_file;
using test_support::TempDir;

audio::pipeline::Frame frame_of(std::vector<std::int16_t> samples) {
  return make_test_frame(std::move(samples));
}

// Frame n holds 800 samples counting up from n * 800 (wrapping), so any lost,
// repeated or shifted byte shows in the file.
audio::pipeline::Frame numbered_frame(int n) {
  std::vector<std::int16_t> samples(800);
  for (int i = 0; i < 800; ++i) samples[i] = static_cast<std::int16_t>(n * 800 + i);
  return frame_of(std::move(samples));
}

std::string expected_bytes(int frames) {
  std::string out;
  for (int n = 0; n < frames; ++n)
    for (int i = 0; i < 800; ++i) {
      auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(n * 800 + i));
      out.push_back(static_cast<char>(u & 0xff));
      out.push_back(static_cast<char>(u >> 8));
    }
  return out;
}

struct Reports {
  std::mutex lock;
  std::vector<AudioError> errors;
  ReportAction action() {
    return [this](const AudioError& e) {
      std::lock_guard held(lock);
      errors.push_back(e);
    };
  }
  std::size_t count() {
    std::lock_guard held(lock);
    return errors.size();
  }
};

template <class F>
bool eventually(F condition, std::chrono::milliseconds within = 10s) {
  auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(Writer, OneSecondOfFramesAndItsSummary) {
  TempDir dir;
  Reports reports;
  auto handle = spawn_with_report(reports.action(), dir.path(), "r1", 1700000000000, std::nullopt);
  ASSERT_TRUE(handle) << handle.error().message();
  auto first = read_sidecar(sidecar_path(dir.path(), "r1"));
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, RecordingStatus::recording);
  EXPECT_EQ(first->sampleCount, 0u);
  for (int n = 0; n < 20; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
  auto summary = handle->finalize(RecordingStatus::completed);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->sampleCount, 16000u);
  EXPECT_EQ(summary->durationMs, 1000u);
  EXPECT_EQ(summary->path, pcm_path(dir.path(), "r1").string());
  EXPECT_EQ(to_json(*summary).dump(),
            nlohmann::ordered_json({{"id", "r1"}, {"durationMs", 1000}, {"sampleCount", 16000}, {"path", summary->path}})
                .dump());
  EXPECT_EQ(read_file(pcm_path(dir.path(), "r1")), expected_bytes(20));
  auto last = read_sidecar(sidecar_path(dir.path(), "r1"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->status, RecordingStatus::completed);
  EXPECT_EQ(last->sampleCount, 16000u);
  EXPECT_EQ(reports.count(), 0u);

  auto again = handle->finalize(RecordingStatus::completed);
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().detail == "the writer thread had already exited" ||
              again.error().detail == "the writer thread did not reply")
      << again.error().detail;
  EXPECT_FALSE(is_being_written("r1"));
}

// What the capture learns (the start cue's span, audio lost before it reached
// the writer) goes into the sidecar with the writer's own rewrites, keeping
// what a setter stored meanwhile; a clean recording's sidecar keeps its 14 keys.
TEST(Writer, TheCueSpanAndLostAudioGoToTheSidecarWithTheWritersOwnKeys) {
  TempDir dir;
  auto handle = spawn_with_report(nullptr, dir.path(), "told", 1, std::nullopt);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->send(numbered_frame(0)));
  handle->keep_cue_span(audio::cue::CueSpan{240, 455});
  ASSERT_TRUE(handle->send(numbered_frame(1)));
  ASSERT_TRUE(eventually([&] {
    auto s = read_sidecar(sidecar_path(dir.path(), "told"));
    return s && s->cueSpan == audio::cue::CueSpan{240, 455};
  })) << "the span is stored while the recording runs";
  ASSERT_TRUE(set_transcript(dir.path(), "told", "kept words"));
  handle->note_loss(LostAudio{1800, 1200});
  ASSERT_TRUE(handle->send(numbered_frame(2)));
  ASSERT_TRUE(handle->finalize(RecordingStatus::completed));
  const std::string text = read_file(sidecar_path(dir.path(), "told"));
  auto last = read_sidecar(sidecar_path(dir.path(), "told"));
  ASSERT_TRUE(last);
  EXPECT_EQ(last->transcript, "kept words");
  EXPECT_EQ(last->cueSpan, (audio::cue::CueSpan{240, 455}));
  EXPECT_EQ(last->lostAudio, (std::vector<LostAudio>{{1800, 1200}}));
  EXPECT_TRUE(text.ends_with(R"("lostAudio": [
    {
      "atMs": 1800,
      "lengthMs": 1200
    }
  ]
})")) << text;

  auto clean = spawn_with_report(nullptr, dir.path(), "clean", 1, std::nullopt);
  ASSERT_TRUE(clean);
  ASSERT_TRUE(clean->send(numbered_frame(0)));
  ASSERT_TRUE(clean->finalize(RecordingStatus::completed));
  EXPECT_EQ(read_file(sidecar_path(dir.path(), "clean")).find("lostAudio"), std::string::npos);
}

TEST(Writer, DurationRoundsDown) {
  for (auto [samples, ms] : {std::pair{17, 1}, std::pair{15, 0}}) {
    TempDir dir;
    auto handle = spawn_with_report({}, dir.path(), "r", 1, std::nullopt);
    ASSERT_TRUE(handle);
    ASSERT_TRUE(handle->send(frame_of(std::vector<std::int16_t>(static_cast<std::size_t>(samples), 7))));
    auto summary = handle->finalize();
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->durationMs, static_cast<std::uint64_t>(ms)) << samples;
  }
}

TEST(Writer, DroppedHandleCompletesTheRecording) {
  TempDir dir;
  {
    auto handle = spawn_with_report({}, dir.path(), "r2", 1, std::string("cloudy"));
    ASSERT_TRUE(handle);
    for (int n = 0; n < 3; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
  }
  ASSERT_TRUE(eventually([&] {
    auto s = read_sidecar(sidecar_path(dir.path(), "r2"));
    return s && s->status == RecordingStatus::completed;
  }));
  auto s = read_sidecar(sidecar_path(dir.path(), "r2"));
  EXPECT_EQ(s->sampleCount, 2400u);
  EXPECT_EQ(s->source, "cloudy");
  EXPECT_EQ(read_file(pcm_path(dir.path(), "r2")), expected_bytes(3));
}

TEST(Writer, CancelRemovesBothFiles) {
  TempDir dir;
  auto handle = spawn_with_report({}, dir.path(), "r3", 1, std::nullopt);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->send(numbered_frame(0)));
  fs::remove(pcm_path(dir.path(), "r3"));  // already gone is no failure
  EXPECT_TRUE(handle->cancel());
  EXPECT_FALSE(fs::exists(pcm_path(dir.path(), "r3")));
  EXPECT_FALSE(fs::exists(sidecar_path(dir.path(), "r3")));
  EXPECT_FALSE(handle->send(numbered_frame(1)));
}

TEST(Writer, AFinalizeAndACancelAtOnceBothAnswer) {
  // The second request lands while the writer thread ends on the first: it is
  // answered (or refused) either way, never left waiting.
  TempDir dir;
  for (int round = 0; round < 200; ++round) {
    const std::string id = "both-" + std::to_string(round);
    // Each start a second after the last, as a clock that runs would give.
    const auto started = static_cast<std::uint64_t>(round + 1) * 1000;
    auto handle = spawn_with_report({}, dir.path(), id, started, std::nullopt);
    ASSERT_TRUE(handle);
    auto shared = std::make_shared<WriterHandle>(std::move(*handle));
    auto answered = std::make_shared<std::atomic<int>>(0);
    std::thread([shared, answered] {
      (void)shared->finalize();
      ++*answered;
    }).detach();
    std::thread([shared, answered] {
      (void)shared->cancel();
      ++*answered;
    }).detach();
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (answered->load() < 2 && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(answered->load(), 2) << "round " << round << ": a request was never answered";
  }
}

TEST(Writer, SpawnFailsWhereTheAudioFolderCannotBeMade) {
  TempDir dir;
  test_support::write_file(dir.path() / "data", "a file, not a folder");
  auto handle = spawn_with_report({}, dir.path() / "data", "r4", 1, std::nullopt);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().kind, audio::error::AudioErrorKind::storage);
  EXPECT_FALSE(is_being_written("r4"));
}

TEST(Writer, SettersRacingTheRewritesLoseNoKey) {
  TempDir dir;
  auto handle = spawn_with_report({}, dir.path(), "race", 1, std::nullopt);
  ASSERT_TRUE(handle);
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 60; ++i) {
      EXPECT_TRUE(set_transcript(dir.path(), "race", "words " + std::to_string(i)));
      EXPECT_TRUE(set_label(dir.path(), "race", "label " + std::to_string(i)));
      EXPECT_TRUE(set_pinned(dir.path(), "race", i % 2 == 0));
    }
    done = true;
  });
  int n = 0;
  while (!done) {
    ASSERT_TRUE(handle->send(numbered_frame(n++)));
    std::this_thread::sleep_for(1ms);
  }
  setter.join();
  auto summary = handle->finalize();
  ASSERT_TRUE(summary);
  auto s = read_sidecar(sidecar_path(dir.path(), "race"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->transcript, "words 59");
  EXPECT_EQ(s->label, "label 59");
  EXPECT_FALSE(s->pinned);
  EXPECT_EQ(s->status, RecordingStatus::completed);
  EXPECT_EQ(s->sampleCount, static_cast<std::uint64_t>(n) * 800);
  EXPECT_EQ(read_file(pcm_path(dir.path(), "race")), expected_bytes(n));
}

TEST(Writer, DeletedSidecarIsWrittenAgainFromItsCopy) {
  TempDir dir;
  auto handle = spawn_with_report({}, dir.path(), "r5", 42, std::nullopt);
  ASSERT_TRUE(handle);
  ASSERT_TRUE(handle->send(numbered_frame(0)));
  ASSERT_TRUE(eventually([&] {
    auto s = read_sidecar(sidecar_path(dir.path(), "r5"));
    return s && s->sampleCount == 800;
  }));
  fs::remove(sidecar_path(dir.path(), "r5"));
  ASSERT_TRUE(handle->send(numbered_frame(1)));
  ASSERT_TRUE(eventually([&] { return fs::exists(sidecar_path(dir.path(), "r5")); }));
  auto summary = handle->finalize();
  ASSERT_TRUE(summary);
  auto s = read_sidecar(sidecar_path(dir.path(), "r5"));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->startedAtMs, 42u);
  EXPECT_EQ(s->sampleCount, 1600u);
}

// Writes that fail part-way (the file may not grow past a limit) keep the audio
// in memory; once the limit is lifted the file holds every sample exactly once,
// in order, even when the cut fell inside a sample.
TEST(Writer, ShortWritesNeverShiftOrRepeatAudio) {
  TempDir dir;
  Reports reports;
  auto handle = spawn_with_report(reports.action(), dir.path(), "short", 1, std::nullopt);
  ASSERT_TRUE(handle);
  {
    test_support::FileSizeLimit limit(1601);  // inside the second frame, between a sample's two bytes
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
    ASSERT_TRUE(eventually([&] { return reports.count() == 1; }));
    EXPECT_EQ(fs::file_size(pcm_path(dir.path(), "short")), 1601u);
    for (int n = 4; n < 8; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
    std::this_thread::sleep_for(300ms);
  }
  auto summary = handle->finalize();
  ASSERT_TRUE(summary);
  EXPECT_EQ(reports.count(), 1u);
  EXPECT_EQ(reports.errors[0].kind, audio::error::AudioErrorKind::storage);
  EXPECT_FALSE(reports.errors[0].diskFull);  // the file may not grow: no full disk
  EXPECT_EQ(summary->sampleCount, 8u * 800);
  EXPECT_EQ(read_file(pcm_path(dir.path(), "short")), expected_bytes(8));
}

// Writes that keep failing past the in-memory bound lose the oldest audio held:
// silence of its length stands in its place once writes succeed again, so the
// rest keeps its time; the sidecar says where and how much, the page is told
// once, and the catching up is not taken for a recording saved in full.
TEST(Writer, AudioDroppedBeyondTheBoundBecomesSilenceOfItsLength) {
  TempDir dir;
  Reports reports;
  std::mutex lock;
  std::vector<WriterNotice> notices;
  auto handle = spawn_with_report(reports.action(), dir.path(), "bound", 1, std::nullopt, [&](const WriterNotice& n) {
    std::lock_guard held(lock);
    notices.push_back(n);
  });
  ASSERT_TRUE(handle);
  const int frames = static_cast<int>(writer_limits::kBacklogBound / 800) + 100;  // 5 s more than it holds
  {
    test_support::FileSizeLimit limit(1600);  // the first frame fits, nothing after it
    ASSERT_TRUE(handle->send(numbered_frame(0)));
    ASSERT_TRUE(eventually([&] { return fs::file_size(pcm_path(dir.path(), "bound")) == 1600; }));
    for (int n = 1; n < frames; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard held(lock);
      return !notices.empty();
    }));
  }
  const std::uint64_t total = static_cast<std::uint64_t>(frames) * 800;
  const std::uint64_t dropped = total - 800 - writer_limits::kBacklogBound;
  ASSERT_TRUE(eventually([&] { return fs::file_size(pcm_path(dir.path(), "bound")) == total * 2; }, 20s));
  auto summary = handle->finalize();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->sampleCount, total);
  const std::string bytes = read_file(pcm_path(dir.path(), "bound"));
  const std::string all = expected_bytes(frames);
  EXPECT_EQ(bytes.substr(0, 1600), all.substr(0, 1600));
  EXPECT_EQ(bytes.substr(1600, dropped * 2), std::string(dropped * 2, '\0'));
  EXPECT_EQ(bytes.substr(1600 + dropped * 2), all.substr(1600 + dropped * 2));
  auto sidecar = read_sidecar(sidecar_path(dir.path(), "bound"));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->lostAudio, (std::vector<LostAudio>{{50, dropped * 1000 / 16000}}));
  std::lock_guard held(lock);
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].kind, WriterNotice::Kind::lost);
  EXPECT_EQ(notices[1].kind, WriterNotice::Kind::saved);
  EXPECT_FALSE(notices[1].complete);
  EXPECT_EQ(reports.count(), 1u);
}

// Audio the disk never takes before the end deadline is given up: the summary
// counts it and the log says how much at ERROR, rather than the stop waiting on.
TEST(Writer, AudioUnwrittenAtTheDeadlineIsCountedAndLogged) {
  TempDir dir;
  Reports reports;
  test_support::LogCapture log;
  auto handle = spawn_with_report(reports.action(), dir.path(), "stuck", 1, std::nullopt);
  ASSERT_TRUE(handle);
  std::expected<RecordingSummary, AudioError> summary;
  {
    test_support::FileSizeLimit limit(1600);  // the first frame fits, nothing after it
    for (int n = 0; n < 4; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
    ASSERT_TRUE(eventually([&] { return reports.count() == 1; }));
    summary = handle->finalize(RecordingStatus::completed);
  }
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->sampleCount, 800u);
  EXPECT_EQ(summary->lostSamples, 3u * 800);
  EXPECT_EQ(to_json(*summary)["lostSamples"], 2400);
  EXPECT_EQ(read_file(pcm_path(dir.path(), "stuck")), expected_bytes(1));
  const auto lines = log.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const test_support::LogLine& line) {
    return line.level == logging::Level::error && line.message.find("the last 2400 samples") != std::string::npos;
  }));
  auto sidecar = read_sidecar(sidecar_path(dir.path(), "stuck"));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->status, RecordingStatus::completed);
  EXPECT_EQ(sidecar->sampleCount, 800u);
}


// A sidecar that cannot be finished for another cause than a full disk (here a
// folder stands in its place) is not waited for: the recording ends at once,
// its audio kept, and its audio can be deleted, whether the dictation was
// stopped or its handle simply dropped.
TEST(Writer, ASidecarFailingForAnotherCauseThanAFullDiskEndsTheRecordingAtOnce) {
  struct Case {
    const char* id;
    bool stopped;  // finalize; else the handle is dropped
  };
  for (const Case& c : {Case{"blocked-stop", true}, Case{"blocked-drop", false}}) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    test_support::LogCapture log;
    {
      auto handle = spawn_with_report({}, dir.path(), c.id, 1, std::nullopt);
      ASSERT_TRUE(handle);
      for (int n = 0; n < 3; ++n) ASSERT_TRUE(handle->send(numbered_frame(n)));
      ASSERT_TRUE(eventually([&] { return fs::file_size(pcm_path(dir.path(), c.id)) == 3u * 1600; }));
      // The writer puts back a sidecar it finds gone, so it may win the
      // moment between the remove and the folder: take the place again.
      const fs::path blocked = sidecar_path(dir.path(), c.id);
      std::error_code ec;
      for (int tries = 0; tries < 100 && !fs::is_directory(blocked, ec); ++tries) {
        fs::remove(blocked, ec);
        fs::create_directory(blocked, ec);
      }
      ASSERT_TRUE(fs::is_directory(blocked)) << "the sidecar's place could not be taken";
      if (c.stopped) {
        auto summary = handle->finalize();
        ASSERT_FALSE(summary);
        EXPECT_EQ(summary.error().kind, audio::error::AudioErrorKind::storage);
      }
    }
    ASSERT_TRUE(eventually([&] { return !is_being_written(c.id); }, 10s));  // not the half hour a full disk gets
    EXPECT_EQ(read_file(pcm_path(dir.path(), c.id)), expected_bytes(3));
    EXPECT_TRUE(drop_audio(dir.path(), c.id));
    if (!c.stopped) {
      const auto lines = log.lines();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const test_support::LogLine& line) {
        return line.level == logging::Level::error && line.message.find("sidecar could not be written") != std::string::npos;
      }));
    }
  }
}

}  // namespace
}  // namespace audio::recording
