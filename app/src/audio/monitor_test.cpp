// The level monitor and its commands on a real ALSA `file` PCM.
#include "audio/monitor.h"

#include <gtest/gtest.h>

#include <charconv>
#include <atomic>
#include <thread>

#include "audio/dictation.h"
#include "audio/test_devices.h"
#include "base/context.h"
#include "testing/files.h"

namespace {

using namespace audio;
using namespace std::chrono_literals;

struct Meter {
  test_support::TempDir dir{"murrelet-monitor"};
  AppContext app;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  Meter() {
    app.events = recorder;
    std::vector<float> tone(48000);
    std::fill(tone.begin(), tone.end(), 0.5f);
    test_devices::write_f32(dir.path() / "in.f32", tone);
    test_devices::use_alsa_config(dir.path() / "asound.conf", test_devices::file_pcm_config(dir.path() / "in.f32"));
  }
  std::size_t count(std::string_view name) {
    std::size_t n = 0;
    for (const auto& [event, payload] : recorder->sent()) n += event == name;
    return n;
  }
};

TEST(Monitor, SendsLevelsUntilStopped) {
  Meter m;
  auto session = monitor::start(m.app, std::nullopt);
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(100ms);
  session->stop();
  const std::size_t after_stop = m.count("dictation-monitor-level");
  EXPECT_GT(after_stop, 0u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m.count("dictation-monitor-level"), after_stop);
  const auto third = m.recorder->sent().at(2);
  EXPECT_EQ(third.first, "dictation-monitor-level");
  EXPECT_NEAR(third.second["level"].get<double>(), 0.5, 0.01);  // half scale, once the converter has settled
  // The level is a 32-bit float, written in its own shortest form.
  char shortest[32];
  const auto end = std::to_chars(shortest, shortest + sizeof shortest, third.second["level"].get<float>()).ptr;
  EXPECT_EQ(third.second.dump(), "{\"level\":" + std::string(shortest, end) + "}");
  session->stop();  // the thread is gone: returns at once
}

TEST(Monitor, StopsByItselfAndNamesASubstitution) {
  Meter m;
  auto session = monitor::start(m.app, "Nowhere Mic", 150ms);
  ASSERT_TRUE(session);
  EXPECT_EQ(m.recorder->sent().front().first, "dictation-device-substituted");
  // It ends by itself after its 150 ms; once the thread is gone no level follows.
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (session->running() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(session->running());
  const std::size_t settled = m.count("dictation-monitor-level");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m.count("dictation-monitor-level"), settled);
  session->stop();
}

TEST(Monitor, AStopAsItEndsByItselfIsAnswered) {
  // The stop lands just before, just as or just after the monitor's own time
  // runs out: in every case it answers, once the device is closed.
  Meter m;
  for (int round = 0; round < 300; ++round) {
    auto session = monitor::start(m.app, std::nullopt, 10ms);
    ASSERT_TRUE(session) << session.error().message();
    auto shared = std::make_shared<monitor::MonitorSession>(std::move(*session));
    std::this_thread::sleep_for(std::chrono::microseconds(7000 + (round % 30) * 200));
    auto answered = std::make_shared<std::atomic<bool>>(false);
    // On a thread of its own, so that a stop left unanswered fails the test instead of hanging it.
    std::thread([shared, answered] {
      shared->stop();
      answered->store(true);
    }).detach();
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (!answered->load() && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(answered->load()) << "the stop of round " << round << " was never answered";
    EXPECT_FALSE(shared->running());
  }
}

TEST(MonitorCommands, OneMonitorAtATimeAndNoneBesideADictation) {
  Meter m;
  AudioEngine engine;
  ASSERT_TRUE(dictation_monitor_start(m.app, engine, ""));
  ASSERT_TRUE(dictation_monitor_start(m.app, engine, std::nullopt));  // the first is stopped before the second opens
  EXPECT_EQ(m.count("dictation-device-substituted"), 0u);
  ASSERT_TRUE(dictation_monitor_stop(engine));
  ASSERT_TRUE(dictation_monitor_stop(engine));  // nothing running: null at once
  {
    std::lock_guard guard(engine.capture_lock);
    engine.capture = CaptureSlot{CaptureSlot::State::Opening, "busy-1", false, nullptr};
  }
  const std::size_t before = m.count("dictation-monitor-level");
  ASSERT_TRUE(dictation_monitor_start(m.app, engine, std::nullopt));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(m.count("dictation-monitor-level"), before);
  {
    std::lock_guard guard(engine.monitor_lock);
    EXPECT_FALSE(engine.monitor.has_value());
  }
  // No device at all: the start answers noDevice and the slot stays empty.
  test_devices::use_alsa_config(m.dir.path() / "asound.conf", "pcm.!default { type hw card 63 }\n");
  {
    std::lock_guard guard(engine.capture_lock);
    engine.capture = CaptureSlot{};
  }
  auto none = dictation_monitor_start(m.app, engine, std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), error::AudioError::of(error::AudioError::Kind::noDevice));
}

}  // namespace

namespace {

TEST(MonitorCommands, ADictationStartStopsTheMonitorFirst) {
  Meter m;
  ::setenv("MURRELET_DATA_DIR", m.dir.path().c_str(), 1);
  test_support::write_file(m.dir.path() / "settings.json", R"({"dictationSounds": false, "transcriptionProvider": "p"})");
  AudioEngine engine;
  ASSERT_TRUE(dictation_monitor_start(m.app, engine, std::nullopt));
  bool monitor_running_at_open = true;
  engine.start_capture = [&](AppContext&, capture::StartRequest) -> std::expected<capture::Session, error::AudioError> {
    std::lock_guard guard(engine.monitor_lock);
    monitor_running_at_open = engine.monitor.has_value();
    return std::unexpected(error::AudioError::of(error::AudioError::Kind::busy));
  };
  auto started = dictation_start(m.app, engine, std::nullopt);
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error(), error::AudioError::of(error::AudioError::Kind::busy));
  EXPECT_FALSE(monitor_running_at_open);
}

}  // namespace
