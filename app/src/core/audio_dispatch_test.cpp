// The audio commands as the page reaches them: by name through the dispatcher,
// with their arguments read from JSON and their errors in the audio error's form.
#include <algorithm>

#include <fmt/format.h>
#include <gtest/gtest.h>


#include "audio/engine.h"
#include "audio/test_devices.h"
#include "core/dispatch_test_support.h"
#include "testing/files.h"

namespace {

using json = command::json;

using dispatch_test::call;

TEST(AudioDispatch, CommandsAnswerInTheAudioErrorsForm) {
  test_support::TempDir dir("murrelet-audio-dispatch");
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  test_support::write_file(dir.path() / "settings.json", R"({"dictationSounds": false})");
  std::vector<float> tone(4800, 0.25f);
  audio::test_devices::write_f32(dir.path() / "in.f32", tone);
  audio::test_devices::use_alsa_config(dir.path() / "asound.conf",
                                       audio::test_devices::file_pcm_config(dir.path() / "in.f32"));
  AppContext app;
  app.audio = std::make_shared<audio::AudioEngine>();

  EXPECT_EQ(call(app, "dictation_stop", json::object()).error().dump(), R"({"kind":"notRecording"})");
  EXPECT_EQ(call(app, "dictation_cancel", json::object()).error().dump(), R"({"kind":"notRecording"})");
  EXPECT_EQ(call(app, "dictation_retry_cloud", {{"recordingId", "r-1"}}).error().dump(),
            R"({"kind":"unknown","detail":"no cloud provider is configured to retry against"})");
  EXPECT_FALSE(call(app, "dictation_retry_cloud", json::object()));  // the id is required
  EXPECT_FALSE(call(app, "dictation_start", {{"device", 5}}));       // a string or null
  EXPECT_EQ(*call(app, "dictation_ready_cue", json::object()), json(nullptr));

  auto devices = call(app, "audio_devices", json::object());
  ASSERT_TRUE(devices);
  ASSERT_FALSE(devices->empty());
  EXPECT_EQ((*devices)[0].dump(), R"({"id":"default","name":"default","isDefault":true})");

  EXPECT_EQ(*call(app, "dictation_monitor_start", {{"device", nullptr}}), json(nullptr));
  EXPECT_EQ(*call(app, "dictation_monitor_stop", json::object()), json(nullptr));

  // No speech model resolver in this context: a local dictation says what is missing.
  auto start = call(app, "dictation_start", {{"device", ""}});
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error()["kind"], "unknown");
  EXPECT_FALSE(app.audio->in_use());
}

TEST(AudioDispatch, MicrophonesAreNamedByWhatTheyAreAndKeepTheirIds) {
  test_support::TempDir dir("murrelet-audio-devices");
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  audio::test_devices::write_f32(dir.path() / "in.f32", std::vector<float>(4800, 0.25f));
  // A device whose ALSA name says little, described by its hint (two lines: the first is shown).
  audio::test_devices::use_alsa_config(
      dir.path() / "asound.conf",
      audio::test_devices::file_pcm_config(dir.path() / "in.f32") +
          fmt::format(R"(pcm.desk {{
  type file
  slave.pcm "silence"
  file "/dev/null"
  infile "{}"
  format "raw"
  hint {{
    show on
    description "Desk microphone
USB audio"
  }}
}}
)",
                      (dir.path() / "in.f32").string()));
  AppContext app;
  app.audio = std::make_shared<audio::AudioEngine>();
  auto devices = call(app, "audio_devices", json::object());
  ASSERT_TRUE(devices);
  std::vector<std::string> rows;
  for (const auto& row : *devices) rows.push_back(row.dump());
  EXPECT_EQ(rows.front(), R"({"id":"default","name":"default","isDefault":true})");
  EXPECT_NE(std::find(rows.begin(), rows.end(), R"({"id":"desk","name":"Desk microphone","isDefault":false})"), rows.end())
      << ::testing::PrintToString(rows);
}

}  // namespace
