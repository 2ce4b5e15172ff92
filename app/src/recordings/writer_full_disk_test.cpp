// A disk that fills during a recording, on a real small tmpfs. Mounting needs
// its own mount namespace: the test runs under `unshare -rm` and skips when no
// file system can be mounted.
#include <sys/mount.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "recordings/store.h"
#include "recordings/test_support.h"
#include "recordings/writer.h"
#include "testing/files.h"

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

class SmallDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", dir_.path().c_str(), "tmpfs", 0, "size=128k") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  // Takes every free byte left on the small disk.
  void fill() {
    std::FILE* f = std::fopen(filler().c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::vector<char> block(4096, 'x');
    while (std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  fs::path filler() const { return dir_.path() / "filler"; }
  const fs::path& data() const { return dir_.path(); }

 private:
  test_support::TempDir dir_;
  bool mounted_ = false;
};

// What the writer told: its failure reports and its notices.
struct Told {
  std::mutex lock;
  std::vector<AudioError> reports;
  std::vector<WriterNotice> notices;
  ReportAction report() {
    return [this](const AudioError& e) {
      std::lock_guard held(lock);
      reports.push_back(e);
    };
  }
  NoticeAction notice() {
    return [this](const WriterNotice& n) {
      std::lock_guard held(lock);
      notices.push_back(n);
    };
  }
};

// Twenty numbered frames (one second), sent 50 ms apart; their bytes.
std::string send_a_second(WriterHandle& handle) {
  std::string expected;
  for (int n = 0; n < 20; ++n) {
    std::vector<std::int16_t> samples(800);
    for (int i = 0; i < 800; ++i) samples[i] = static_cast<std::int16_t>(n * 1000 + i);
    for (auto s : samples) {
      expected.push_back(static_cast<char>(static_cast<std::uint16_t>(s) & 0xff));
      expected.push_back(static_cast<char>(static_cast<std::uint16_t>(s) >> 8));
    }
    EXPECT_TRUE(handle.send(make_test_frame(std::move(samples))));
    std::this_thread::sleep_for(50ms);
  }
  return expected;
}

TEST_F(SmallDisk, FullDiskIsReportedOnceAndTheBacklogCatchesUp) {
  Told told;
  std::mutex& lock = told.lock;
  std::vector<AudioError>& reports = told.reports;
  auto handle = spawn_with_report(told.report(), data(), "full", 1, std::nullopt, told.notice());
  ASSERT_TRUE(handle) << handle.error().message();
  fill();

  const std::string expected = send_a_second(*handle);
  std::this_thread::sleep_for(5500ms);  // at least one retry after the first failure
  {
    std::lock_guard held(lock);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].kind, audio::error::AudioErrorKind::storage);
    EXPECT_NE(reports[0].detail.find("No space left on device"), std::string::npos) << reports[0].detail;
    EXPECT_TRUE(reports[0].diskFull);
  }
  auto stalled = fs::file_size(pcm_path(data(), "full"));
  EXPECT_LT(stalled, expected.size());

  fs::remove(filler());  // space returns
  auto deadline = std::chrono::steady_clock::now() + 8s;
  while (fs::file_size(pcm_path(data(), "full")) < expected.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  auto summary = handle->finalize();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->sampleCount, 16000u);
  EXPECT_EQ(test_support::read_file(pcm_path(data(), "full")), expected);
  auto sidecar = read_sidecar(sidecar_path(data(), "full"));
  ASSERT_TRUE(sidecar);
  EXPECT_EQ(sidecar->sampleCount, 16000u);
  EXPECT_TRUE(sidecar->lostAudio.empty());
  std::lock_guard held(lock);
  EXPECT_EQ(reports.size(), 1u);
  // Nothing was lost in the end, and the writer says so once.
  ASSERT_EQ(told.notices.size(), 1u);
  EXPECT_EQ(told.notices[0].kind, WriterNotice::Kind::saved);
}

// A disk still full when the dictation stops: the stop is answered at once
// with the whole recording counted, and once space returns the audio and the
// finished sidecar are written; the recording is not left interrupted.
TEST_F(SmallDisk, AudioHeldWhenTheDictationStopsIsWrittenOnceThereIsRoom) {
  Told told;
  auto handle = spawn_with_report(told.report(), data(), "held", 1, std::nullopt, told.notice());
  ASSERT_TRUE(handle) << handle.error().message();
  fill();
  const std::string expected = send_a_second(*handle);
  const auto asked = std::chrono::steady_clock::now();
  auto summary = handle->finalize();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 7s);
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->sampleCount, 16000u);
  EXPECT_EQ(summary->lostSamples, 0u);
  EXPECT_EQ(read_sidecar(sidecar_path(data(), "held"))->status, RecordingStatus::recording);
  EXPECT_TRUE(is_being_written("held"));

  fs::remove(filler());  // space returns
  auto deadline = std::chrono::steady_clock::now() + 12s;
  auto done = [&] {
    auto s = read_sidecar(sidecar_path(data(), "held"));
    return s && s->status == RecordingStatus::completed;
  };
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(done());
  EXPECT_EQ(test_support::read_file(pcm_path(data(), "held")), expected);
  EXPECT_EQ(read_sidecar(sidecar_path(data(), "held"))->sampleCount, 16000u);
  for (int i = 0; i < 100 && is_being_written("held"); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(is_being_written("held"));
  std::lock_guard held(told.lock);
  EXPECT_EQ(told.reports.size(), 1u);
  ASSERT_EQ(told.notices.size(), 1u);
  EXPECT_EQ(told.notices[0].kind, WriterNotice::Kind::saved);
}


// Audio held for a full disk after the stop whose next write fails for another
// cause (here the file may not grow) is not waited for: the recording ends at
// once as far as it is written, the loss is noted and told, and it can be
// deleted.
TEST_F(SmallDisk, HeldAudioMeetingAnotherFailureThanAFullDiskEndsTheRecordingAtOnce) {
  Told told;
  auto handle = spawn_with_report(told.report(), data(), "stuck", 1, std::nullopt, told.notice());
  ASSERT_TRUE(handle) << handle.error().message();
  fill();
  send_a_second(*handle);
  auto summary = handle->finalize();
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_TRUE(is_being_written("stuck"));

  // Room again, but no file may grow past a few more kilobytes: the audio
  // fails beyond them, the sidecar still fits.
  test_support::FileSizeLimit limit(fs::file_size(pcm_path(data(), "stuck")) + 4096);
  fs::remove(filler());
  auto deadline = std::chrono::steady_clock::now() + 12s;
  while (is_being_written("stuck") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
  ASSERT_FALSE(is_being_written("stuck"));
  auto sidecar = read_sidecar(sidecar_path(data(), "stuck"));
  ASSERT_TRUE(sidecar);
  const auto written = fs::file_size(pcm_path(data(), "stuck"));
  EXPECT_LT(written, 32000u);
  EXPECT_EQ(sidecar->status, RecordingStatus::completed);
  EXPECT_EQ(sidecar->sampleCount * 2, written);
  ASSERT_EQ(sidecar->lostAudio.size(), 1u);
  EXPECT_EQ(sidecar->lostAudio[0].lengthMs, (32000 - written) * 1000 / 32000);
  EXPECT_TRUE(discard(data(), "stuck"));
  std::lock_guard held(told.lock);
  ASSERT_EQ(told.notices.size(), 1u);
  EXPECT_EQ(told.notices[0].kind, WriterNotice::Kind::lost);
}

}  // namespace
}  // namespace audio::recording
