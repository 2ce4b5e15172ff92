// A dictation through the real command table with the program's own neighbours:
// the microphone (an ALSA device reading a prepared file) is recorded into
// "<data>/audio/<id>.pcm" with its sidecar, and the recording lists like any other.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "audio/engine.h"
#include "audio/test_devices.h"
#include "core/audio_links.h"
#include "core/dispatch_test_support.h"
#include "core/speech_links.h"
#include "recordings/files.h"
#include "recordings/in_use.h"
#include "testing/files.h"
#include "transcribe/links.h"

namespace {

using json = command::json;
using dispatch_test::call;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::vector<float> noise(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  for (auto& v : out) v = u(rng);
  return out;
}

std::vector<std::string> listed_ids(AppContext& app) {
  auto listed = call(app, "list_recordings", json::object());
  EXPECT_TRUE(listed) << listed.error().dump();
  std::vector<std::string> ids;
  if (listed)
    for (const auto& row : *listed) ids.push_back(row["id"]);
  return ids;
}

class DictationRecordings : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
    // A cloud provider: the recording is made without a local speech model.
    test_support::write_file(dir.path() / "settings.json",
                             R"({"dictationSounds": false, "transcriptionProvider": "openai",
                                 "transcriptionLanguage": "de"})");
    audio::test_devices::write_f32(dir.path() / "in.f32", noise(48000));
    audio::test_devices::use_alsa_config(dir.path() / "asound.conf",
                                         audio::test_devices::file_pcm_config(dir.path() / "in.f32"));
    app.audio = std::make_shared<audio::AudioEngine>(audio_links::peers(app));
    audio_links::install_recording_users(app);
    speech_links::install(app);
  }
  void TearDown() override {
    audio::set_live_capture_hook(nullptr);
    audio::set_cloud_pass_hook(nullptr);
    audio::set_retranscribing_hook(nullptr);
    transcribe::set_wiring(nullptr);
  }

  // Waits until the writer has put at least `bytes` of audio on disk.
  bool wait_for_audio(const std::string& id, std::uintmax_t bytes) {
    const auto pcm = audio::recording::pcm_path(dir.path(), id);
    for (int i = 0; i < 400; ++i) {
      std::error_code ec;
      if (fs::file_size(pcm, ec) >= bytes && !ec) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }

  test_support::TempDir dir{"murrelet-dictation-recordings"};
  AppContext app;
};

TEST_F(DictationRecordings, AStoppedDictationIsAListedRecording) {
  auto started = call(app, "dictation_start", {{"device", nullptr}});
  ASSERT_TRUE(started) << started.error().dump();
  const std::string id = *started;
  ASSERT_TRUE(wait_for_audio(id, 16000));

  // While it records: hidden from the list, and deleting it is refused.
  EXPECT_EQ(listed_ids(app), std::vector<std::string>{});
  EXPECT_FALSE(call(app, "delete_recording", {{"id", id}}));

  auto stopped = call(app, "dictation_stop", json::object());
  ASSERT_TRUE(stopped) << stopped.error().dump();
  EXPECT_EQ((*stopped)["id"], id);
  const std::uint64_t samples = (*stopped)["sampleCount"];
  EXPECT_GE(samples, 8000u);
  EXPECT_EQ((*stopped)["path"], audio::recording::pcm_path(dir.path(), id).string());

  EXPECT_EQ(listed_ids(app), std::vector<std::string>{id});
  // The cloud pass ends (this test stores no key for the provider) and lets go
  // of the recording and the audio engine.
  for (int i = 0; i < 400 && app.audio->in_use(); ++i) std::this_thread::sleep_for(25ms);
  EXPECT_FALSE(app.audio->in_use());
  EXPECT_EQ(fs::file_size(audio::recording::pcm_path(dir.path(), id)), samples * 2);
  auto sidecar = audio::recording::read_sidecar(audio::recording::sidecar_path(dir.path(), id));
  ASSERT_TRUE(sidecar) << sidecar.error().text();
  EXPECT_EQ(sidecar->status, audio::recording::RecordingStatus::completed);
  EXPECT_EQ(sidecar->sampleCount, samples);
  EXPECT_EQ(sidecar->source, "openai");
  EXPECT_EQ(sidecar->language, "de");
  EXPECT_EQ(sidecar->cueSpan, std::nullopt);  // sounds off: nothing masked
  // Its audio plays: a WAV of the same samples, a 44-byte header then the recorded bytes.
  auto wav = dispatch_test::call_bytes(app, "read_recording_audio", {{"id", id}});
  ASSERT_TRUE(wav) << wav.error().dump();
  const std::string pcm = test_support::read_file(audio::recording::pcm_path(dir.path(), id));
  ASSERT_EQ(wav->size(), 44 + pcm.size());
  const std::string header(wav->begin(), wav->begin() + 44);
  EXPECT_EQ(header.substr(0, 4), "RIFF");
  EXPECT_EQ(header.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(header.substr(36, 4), "data");
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>((*wav)[at]) | (static_cast<std::uint32_t>((*wav)[at + 1]) << 8) |
           (static_cast<std::uint32_t>((*wav)[at + 2]) << 16) | (static_cast<std::uint32_t>((*wav)[at + 3]) << 24);
  };
  EXPECT_EQ(u32(24), 16000u);  // sample rate
  EXPECT_EQ(u32(40), pcm.size());
  EXPECT_EQ(std::string(wav->begin() + 44, wav->end()), pcm);
  // Finished and held by no pass: the user can delete it.
  EXPECT_TRUE(call(app, "delete_recording", {{"id", id}}));
  EXPECT_EQ(listed_ids(app), std::vector<std::string>{});
}

TEST_F(DictationRecordings, ACancelledDictationLeavesNothing) {
  auto started = call(app, "dictation_start", {{"device", nullptr}});
  ASSERT_TRUE(started) << started.error().dump();
  const std::string id = *started;
  ASSERT_TRUE(wait_for_audio(id, 3200));
  ASSERT_TRUE(call(app, "dictation_cancel", json::object()));
  EXPECT_FALSE(fs::exists(audio::recording::pcm_path(dir.path(), id)));
  EXPECT_FALSE(fs::exists(audio::recording::sidecar_path(dir.path(), id)));
  EXPECT_EQ(listed_ids(app), std::vector<std::string>{});
}

}  // namespace
