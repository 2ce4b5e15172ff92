// The capture session on real ALSA devices: a `file` PCM for exact content and
// a full hand-off, and a private PulseAudio daemon whose null sink's monitor is
// the microphone, for speech, the Start cue through the loop and a lost device.
#include "audio/capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

#include <fmt/format.h>

#include "audio/cue.h"
#include "audio/pipeline.h"
#include "audio/test_devices.h"
#include "base/context.h"
#include "testing/files.h"
#include "platform/log_capture.h"

namespace {

using namespace audio;
using namespace std::chrono_literals;
using test_devices::MemoryWriter;

// What one test capture needs, without a page or a real writer: events go to `recorder`, the
// writer's output to `store`. The peers below hold `this`, so the Rig must outlive every capture
// it starts; the tests declare it before their session. `lock` guards `never_heard`, while the
// store brings its own lock.
struct Rig {
  test_support::TempDir dir{"murrelet-capture"};
  AppContext app;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  std::shared_ptr<MemoryWriter::Store> store = std::make_shared<MemoryWriter::Store>();
  std::mutex lock;
  std::vector<std::string> never_heard;

  Rig() { app.events = recorder; }

  // Builds a cloud request by default, so no live recognition has to be supplied; a test that
  // wants one switches the source to local and sets `start_recognition`. Each call makes a new
  // mask cell, but the captures of one Rig share its store.
  capture::StartRequest request(std::string id, cue::MaskState state = cue::MaskState::sounds_off()) {
    capture::StartRequest r;
    r.data_dir = dir.path();
    r.id = std::move(id);
    r.source = capture::CaptureSource::cloud("test-provider");
    r.cell = std::make_shared<cue::MaskCell>(state);
    auto store_copy = store;
    // The lambda keeps its own reference to the store, so the writer it makes does not depend on
    // the Rig for it. The data directory, rate and device arguments are ignored because the
    // samples stay in memory.
    r.peers.spawn_writer = [store_copy](AppContext&, const std::filesystem::path&, const std::string& id,
                                        std::uint64_t, const std::optional<std::string>&)
        -> std::expected<std::unique_ptr<RecordingWriter>, error::AudioError> {
      return std::make_unique<MemoryWriter>(store_copy, id);
    };
    r.peers.note_never_heard = [this](const std::string& id) {
      std::lock_guard guard(lock);
      never_heard.push_back(id);
    };
    // Removing a recording only raises the store's `cancelled` flag, under the store's lock
    // because the capture thread may be the caller. Tests read that flag instead of looking for
    // files.
    r.peers.remove_recording = [this](const std::filesystem::path&, const std::string&)
        -> std::expected<void, error::AudioError> {
      std::lock_guard guard(store->lock);
      store->cancelled = true;
      return {};
    };
    return r;
  }

  // Copies under the store's lock, since the capture may still be writing. Don't call it while
  // holding that lock: the same thread would try to take it twice.
  std::vector<std::int16_t> samples() {
    std::lock_guard guard(store->lock);
    return store->samples;
  }
  // Answers the payloads as JSON text in the order they were sent, so comparing them also checks
  // the order of the keys.
  std::vector<std::string> events_named(std::string_view name) {
    std::vector<std::string> out;
    for (const auto& [n, payload] : recorder->sent())
      if (n == name) out.push_back(payload.dump());
    return out;
  }
};

// Seeded noise instead of a tone: a dropped, repeated or shifted sample then shows as a mismatch,
// where a periodic signal could hide it. The peak of 0.6 stays clear of full scale, so a filter's
// overshoot has room before clipping.
std::vector<float> distinct_signal(std::size_t n) {
  std::vector<float> out(n);
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.6f, 0.6f);
  for (auto& v : out) v = u(rng);
  return out;
}

// Compares the recording bit for bit with the same input pushed through a pipeline offline, which
// shows that the path from the device through the hand-off to the writer neither changes nor loses
// a sample.
TEST(CaptureFilePcm, RecordsExactlyWhatTheDeviceDelivered) {
  Rig rig;
  const auto content = distinct_signal(24000);  // 0.5 s at 48 kHz
  test_devices::write_f32(rig.dir.path() / "in.f32", content);
  test_devices::use_alsa_config(rig.dir.path() / "asound.conf", test_devices::file_pcm_config(rig.dir.path() / "in.f32"));
  test_support::LogCapture logs;

  auto session = capture::start(rig.app, rig.request("exact-1"));
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(300ms);
  auto summary = session->stop();
  ASSERT_TRUE(summary) << summary.error().message();

  // The same samples through our own pipeline: the device delivers the file, then zeros.
  std::vector<float> expected_in = content;
  // One more second of zeros stands for what the device delivers after the file. Without it the
  // offline pipeline might not complete the last frame that is compared: sample 7,989 lies in the
  // tenth frame of 800, which is filled only at 8,000.
  expected_in.resize(content.size() + 48000, 0.0f);
  pipeline::Pipeline offline(48000);
  std::vector<std::int16_t> expected;
  for (const auto& f : offline.push(expected_in)) expected.insert(expected.end(), f.view().begin(), f.view().end());
  const auto got = rig.samples();
  // Output sample j depends on input up to 3j, so the first 7,990 hold only the file's samples.
  ASSERT_GE(got.size(), 16000u);
  // 7,990 output samples reach up to input 23,970, just short of the 24,000 that the file holds.
  for (std::size_t i = 0; i < 7990; ++i) ASSERT_EQ(got[i], expected[i]) << i;
  EXPECT_EQ(summary->sample_count, got.size());

  // Every frame reached the page's level meter, the first one at 50 ms.
  const auto levels = rig.events_named("dictation-level");
  ASSERT_FALSE(levels.empty());
  EXPECT_NE(levels.front().find("\"elapsedMs\":50"), std::string::npos);
  // Position 1 is right after the opening brace, so `level` is the first key.
  EXPECT_EQ(levels.front().find("\"level\""), 1u);
  // Taken only now because `samples()` above takes the same lock.
  std::lock_guard guard(rig.store->lock);
  EXPECT_TRUE(rig.store->span_kept);  // through the writer, which owns the sidecar
  EXPECT_EQ(rig.store->span, std::nullopt);  // sounds off: nothing masked
}

TEST(CaptureFilePcm, StopTwiceAndCancel) {
  Rig rig;
  test_devices::write_f32(rig.dir.path() / "in.f32", distinct_signal(4800));
  test_devices::use_alsa_config(rig.dir.path() / "asound.conf", test_devices::file_pcm_config(rig.dir.path() / "in.f32"));
  auto session = capture::start(rig.app, rig.request("twice-1"));
  ASSERT_TRUE(session);
  ASSERT_TRUE(session->stop());
  // The first stop ended the capture thread, so a second one has nobody to ask. It must come back
  // with an error instead of waiting for a reply.
  auto again = session->stop();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), error::AudioError::unknown("the capture thread had already exited"));

  Rig other;
  // The second configuration still reads the first Rig's file, so `rig` has to stay alive until
  // this capture is over.
  test_devices::use_alsa_config(other.dir.path() / "asound.conf", test_devices::file_pcm_config(rig.dir.path() / "in.f32"));
  auto cancelled = capture::start(other.app, other.request("cancel-1"));
  ASSERT_TRUE(cancelled);
  EXPECT_TRUE(cancelled->cancel());
  // No polling is needed here: `cancel` returns after the recording is removed. `finalized` must
  // stay false, or the discarded recording would also have been completed.
  EXPECT_TRUE(other.store->cancelled);
  EXPECT_FALSE(other.store->finalized);
}

TEST(CaptureFilePcm, MissingDeviceNameFallsBackToTheDefaultAndSaysSo) {
  Rig rig;
  test_devices::write_f32(rig.dir.path() / "in.f32", distinct_signal(4800));
  test_devices::use_alsa_config(rig.dir.path() / "asound.conf", test_devices::file_pcm_config(rig.dir.path() / "in.f32"));
  auto request = rig.request("subst-1");
  request.device = "No Such Microphone";
  auto session = capture::start(rig.app, std::move(request));
  ASSERT_TRUE(session);
  session->stop();
  const auto events = rig.recorder->sent();
  ASSERT_FALSE(events.empty());
  // The substitution is the very first event, ahead of any level, so the page knows which
  // microphone is in use before it shows sound from it.
  EXPECT_EQ(events.front().first, "dictation-device-substituted");
  EXPECT_EQ(events.front().second.dump(), R"({"requested":"No Such Microphone","using":"default"})");
}

TEST(CaptureFilePcm, NoDefaultDeviceAndATimeoutFailTheStart) {
  Rig rig;
  // The default is pointed at a card number that the test machine is not expected to have, so
  // opening it fails.
  test_devices::use_alsa_config(rig.dir.path() / "asound.conf", "pcm.!default { type hw card 63 }\n");
  auto none = capture::start(rig.app, rig.request("none-1"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), error::AudioError::of(error::AudioError::Kind::noDevice));

  test_devices::write_f32(rig.dir.path() / "in.f32", distinct_signal(4800));
  test_devices::use_alsa_config(rig.dir.path() / "asound.conf", test_devices::file_pcm_config(rig.dir.path() / "in.f32"));
  // A starved test thread can find the device ready even after no wait at all;
  // that start is stopped and the race run again.
  auto late = capture::start(rig.app, [&] {
    auto request = rig.request("late-0");
    request.start_limit = 0ms;
    return request;
  }());
  // At most 20 starts in all, `late-0` to `late-19`, each with its own id. An attempt that won the
  // race is stopped before the next one replaces it, and the loop ends at the first start that
  // fails.
  for (int attempt = 1; late && attempt < 20; ++attempt) {
    late->stop();
    auto request = rig.request(fmt::format("late-{}", attempt));
    request.start_limit = 0ms;
    late = capture::start(rig.app, std::move(request));
  }
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), error::AudioError::of(error::AudioError::Kind::startTimedOut));
  // With no time to wait, `start` returns while its thread may still be opening the device. The
  // recording is removed some time later, so this polls for up to 2 s; it also keeps the Rig alive
  // for the callbacks that thread still makes.
  for (int i = 0; i < 200 && !rig.store->cancelled; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(rig.store->cancelled);
}

// ---- through PulseAudio ----

// A sound server with no source opens the default device but cannot make a
// stream from it; with no server at all the default device does not open.
// Both are no microphone, never a problem of unknown kind.
TEST(CaptureNoMicrophone, ASoundServerWithoutASourceOrNoServerAtAll) {
  if (!test_devices::have("pulseaudio") || !test_devices::have("pactl")) GTEST_SKIP() << "pulseaudio missing";
  Rig rig;
  {
    // The block bounds the server's life: the first start runs with a server that has no source,
    // the second after the server object is gone.
    test_devices::Pulse pulse(rig.dir.path() / "pulse", test_devices::Pulse::Microphone::none);
    ASSERT_TRUE(pulse.ready());
    auto start = capture::start(rig.app, rig.request("no-source-1"));
    ASSERT_FALSE(start);
    EXPECT_EQ(start.error(), error::AudioError::of(error::AudioError::Kind::noDevice)) << start.error().message();
  }
  auto start = capture::start(rig.app, rig.request("no-server-1"));
  ASSERT_FALSE(start);
  EXPECT_EQ(start.error(), error::AudioError::of(error::AudioError::Kind::noDevice)) << start.error().message();
  // Covers both starts, as they share the store: neither may have handed a sample to a writer.
  EXPECT_TRUE(rig.samples().empty());
}

// Gives each test its own daemon and Rig. A skip in `SetUp` also keeps the test body from running,
// so the bodies may use `pulse` unchecked. `pulse` is declared after `rig` and so is destroyed
// first, while the directory it was given still exists.
class CapturePulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_devices::have("pulseaudio") || !test_devices::have("paplay")) GTEST_SKIP() << "pulseaudio missing";
    pulse = std::make_unique<test_devices::Pulse>(rig.dir.path() / "pulse");
    ASSERT_TRUE(pulse->ready());
  }
  Rig rig;
  std::unique_ptr<test_devices::Pulse> pulse;
};

// Takes the file as 32-bit floats in the machine's own byte order and drops an incomplete last
// value. Copying the bytes avoids reading floats through a char pointer.
std::vector<float> read_raw_f32(const std::filesystem::path& path) {
  const std::string bytes = test_support::read_file(path);
  std::vector<float> out(bytes.size() / 4);
  std::memcpy(out.data(), bytes.data(), out.size() * 4);
  return out;
}

// Normalised correlation of `source` against the recording at the best lag.
double best_correlation(const std::vector<float>& source, const std::vector<std::int16_t>& rec) {
  std::vector<float> r(rec.size());
  for (std::size_t i = 0; i < rec.size(); ++i) r[i] = rec[i] / 32767.0f;
  if (r.size() < source.size()) return 0.0;
  // Coarse: energies of 10 ms blocks; then every lag around the best block.
  auto blocks = [](const std::vector<float>& x) {
    // 160 samples are 10 ms at 16 kHz. A last incomplete block is left out, so the index below
    // stays inside the vector.
    std::vector<double> e(x.size() / 160);
    for (std::size_t b = 0; b < e.size(); ++b)
      for (std::size_t i = 0; i < 160; ++i) e[b] += x[b * 160 + i] * x[b * 160 + i];
    return e;
  };
  const auto es = blocks(source), er = blocks(r);
  std::size_t best_block = 0;
  double best = -1;
  // Slides the source's loudness curve over the recording's in steps of one block. `best` starts
  // below zero so that even an all-silent recording settles on lag 0, and of equal scores the
  // earliest stays.
  for (std::size_t lag = 0; lag + es.size() <= er.size(); ++lag) {
    double dot = 0;
    for (std::size_t b = 0; b < es.size(); ++b) dot += es[b] * er[lag + b];
    if (dot > best) { best = dot; best_block = lag; }
  }
  double best_corr = 0;
  // Searches 20 ms to either side of the coarse match. Block 5 gives lags 480 to 1,120; block 1
  // would give 160 - 320, which wraps around in unsigned arithmetic, so it starts at 0 instead.
  const std::size_t from = best_block * 160 > 320 ? best_block * 160 - 320 : 0;
  for (std::size_t lag = from; lag <= best_block * 160 + 320 && lag + source.size() <= r.size(); ++lag) {
    double dot = 0, ss = 0, rr = 0;
    for (std::size_t i = 0; i < source.size(); ++i) {
      dot += source[i] * r[lag + i];
      ss += source[i] * source[i];
      rr += r[lag + i] * r[lag + i];
    }
    // Over a silent stretch `rr` is 0 and the quotient is not a number. `std::max` with
    // `best_corr` as its first argument then keeps the old value, so the order of the arguments
    // matters.
    best_corr = std::max(best_corr, dot / std::sqrt(ss * rr));
  }
  return best_corr;
}

TEST_F(CapturePulse, SpeechComesBackWithItsLengthAndShape) {
  if (!test_devices::have("espeak-ng") || !test_devices::have("sox")) GTEST_SKIP() << "espeak-ng or sox missing";
  const auto wav = rig.dir.path() / "speech.wav";
  const auto raw16 = rig.dir.path() / "speech16.f32";
  ASSERT_EQ(std::system(fmt::format("espeak-ng -w '{}' 'the quick brown fox jumps over the lazy dog'", wav.string()).c_str()), 0);
  // Converts the speech to the recording's own form, 16 kHz mono, so the two can be compared
  // sample by sample.
  ASSERT_EQ(std::system(fmt::format("sox '{}' -t raw -e floating-point -b 32 -r 16000 -c 1 '{}'", wav.string(),
                                    raw16.string()).c_str()), 0);
  const auto source = read_raw_f32(raw16);

  auto session = capture::start(rig.app, rig.request("speech-1"));
  ASSERT_TRUE(session) << session.error().message();
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(pulse->play(wav));
  // Leaves time for the end of the speech to come round through the monitor before the stop.
  std::this_thread::sleep_for(500ms);
  const auto asked = std::chrono::steady_clock::now();
  auto summary = session->stop();
  ASSERT_TRUE(summary) << summary.error().message();

  // Everything between first audio and the stop request, plus the 200 ms tail.
  const double wall_ms = std::chrono::duration<double, std::milli>(asked - began).count() + 200;
  EXPECT_NEAR(static_cast<double>(summary->duration_ms), wall_ms, 400.0);
  const double corr = best_correlation(source, rig.samples());
  std::printf("speech through the null sink: %llu ms recorded, correlation %.3f\n",
              static_cast<unsigned long long>(summary->duration_ms), corr);
  EXPECT_GT(corr, 0.9);
  std::lock_guard guard(rig.lock);
  // Speech was heard, so the capture must not have reported this recording as one in which nothing
  // was.
  EXPECT_TRUE(rig.never_heard.empty());
}

TEST_F(CapturePulse, TheStartCuePlayedThroughTheLoopIsFoundAndItsSpanStored) {
  auto request = rig.request("cue-1", cue::MaskState::listening());
  // Kept before the request is moved away. The cue player and the capture have to share this one
  // cell, and the test watches it too.
  const auto cell = request.cell;
  auto session = capture::start(rig.app, std::move(request));
  ASSERT_TRUE(session) << session.error().message();
  cue::play(cue::Cue::Start, cue::StartCueHook{cell, std::chrono::steady_clock::now()});
  // Waits up to 3 s for the listener to leave its listening phase, whether or not it found the
  // cue; the span checked below tells which.
  for (int i = 0; i < 300 && cell->get().phase == cue::MaskState::Phase::Listening; ++i)
    std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(session->stop());
  // Copied before the guard, because `samples()` locks the same mutex.
  const auto rec = rig.samples();
  std::lock_guard guard(rig.store->lock);
  ASSERT_TRUE(rig.store->span_kept);
  const auto span = rig.store->span;
  ASSERT_TRUE(span) << "the cue was not heard";
  EXPECT_LT(span->start, 1000u);
  EXPECT_EQ(span->end - span->start >= 205, true);
  // The recording holds the cue's two notes where the span says.
  double energy = 0;
  // The span is in milliseconds and the recording has 16 samples for each: a span of 300 to 505 ms
  // covers samples 4,800 to 8,079. The size check matters if the span reaches past the end.
  for (std::size_t i = span->start * 16; i < span->end * 16 && i < rec.size(); ++i)
    energy += double(rec[i]) * rec[i];
  EXPECT_GT(energy, 0.0);
}

// A capture held up for longer than its hand-off holds (here a hand-off of
// 600 ms and a consumer stalled for 2 s) really loses audio: the loss is
// counted, told once with where and how much, and stands in the recording as
// silence of its length, so the recording is as long as the capture ran.
TEST_F(CapturePulse, AStallLongerThanTheHandOffLosesAudioAsSilenceOfItsLengthToldOnce) {
  if (!test_devices::have("sox")) GTEST_SKIP() << "sox missing";
  const auto tone = rig.dir.path() / "tone.wav";
  ASSERT_EQ(std::system(fmt::format("sox -n -r 48000 -c 1 '{}' synth 6 sine 440 vol 0.3", tone.string()).c_str()), 0);
  auto request = rig.request("stall-1");
  request.hand_off = 600ms;
  // A local source makes the capture start recognition, which is how the test gets a subscriber of
  // its own onto the capture thread.
  request.source = capture::CaptureSource::local("model");
  static constexpr auto stall = 2000ms;
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  request.peers.start_recognition = [stalled](AppContext&, const std::filesystem::path&, const std::string&,
                                               const std::string&, cue::SharedMaskCell)
      -> std::expected<FrameSubscriber, std::string> {
    // The capture thread hands frames on itself: a slow taker holds it up.
    return FrameSubscriber([stalled](const pipeline::Frame& frame) {
      // The time is tested first, so the flag is not used up by an early frame. `exchange` lets a
      // single frame sleep; later ones pass at once and the capture can catch up.
      if (frame.elapsed_ms >= 1500 && !stalled->exchange(true)) std::this_thread::sleep_for(stall);
      return true;
    });
  };
  // Plays on its own thread because the tone must sound while the capture is running. At 6 s it
  // outlasts the 4 s sleep, so there is still tone to find after the loss.
  std::thread player([&] { pulse->play(tone); });
  auto session = capture::start(rig.app, std::move(request));
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(session) << session.error().message();
  // The stall runs from about 1.5 s to 3.5 s, which leaves half a second of normal recording after
  // it.
  std::this_thread::sleep_for(4000ms);
  const auto asked = std::chrono::steady_clock::now();
  auto summary = session->stop();
  player.join();
  ASSERT_TRUE(summary) << summary.error().message();
  ASSERT_TRUE(stalled->load());

  const auto told = rig.events_named("dictation-audio-lost");
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(told);
  std::lock_guard guard(rig.store->lock);
  // One stall, told once; a slow machine may drain the burst after it in more than one go, and then the
  // ring fills again: each silence is noted where it stands.
  const auto& losses = rig.store->losses;
  ASSERT_FALSE(losses.empty());
  std::uint64_t lost_ms = 0;
  for (const auto& [at_ms, length_ms] : losses) lost_ms += length_ms;
  // The one message carries the sum of all losses and the place of the first, however many pieces
  // the writer noted.
  EXPECT_EQ(told[0], fmt::format(R"({{"recordingId":"stall-1","lostMs":{},"atMs":{}}})", lost_ms, losses[0].first));
  // Of the 2,000 ms stall the hand-off absorbs 600, so about 1,400 must be lost.
  EXPECT_NEAR(static_cast<double>(lost_ms), 2000.0 - 600.0, 200.0);
  // The recording keeps its timeline: as long as the capture ran, each lost
  // stretch silent, the tone on both sides of them.
  const double wall_ms = std::chrono::duration<double, std::milli>(asked - began).count() + 200;
  EXPECT_NEAR(static_cast<double>(summary->duration_ms), wall_ms, 250.0);
  // Read directly, as the store's lock is already held here.
  const auto& rec = rig.store->samples;
  auto energy = [&](std::uint64_t from_ms, std::uint64_t to_ms) {
    double e = 0;
    for (std::uint64_t i = from_ms * 16; i < to_ms * 16 && i < rec.size(); ++i) e += double(rec[i]) * rec[i];
    return e;
  };
  for (const auto& [at_ms, length_ms] : losses) {
    SCOPED_TRACE(fmt::format("{} ms lost at {} ms", length_ms, at_ms));
    // Leaves out 20 ms at each edge, where filtering can smear the tone into the gap. A loss of
    // 1,400 ms at 2,100 ms is checked from 2,120 to 3,480 ms. One of 40 ms or less would have
    // nothing left in between.
    if (length_ms > 40) EXPECT_EQ(energy(at_ms + 20, at_ms + length_ms - 20), 0.0);
  }
  const auto [last_at_ms, last_length_ms] = losses.back();
  // Checks 100 ms of tone before the first loss and 100 ms after the last. The subtraction cannot
  // go below zero, because the stall does not begin until 1.5 s in.
  EXPECT_GT(energy(losses[0].first - 120, losses[0].first - 20), 0.0);
  EXPECT_GT(energy(last_at_ms + last_length_ms + 20, last_at_ms + last_length_ms + 120), 0.0);
}

TEST_F(CapturePulse, KillingTheDaemonLosesTheDeviceButKeepsTheRecording) {
  auto session = capture::start(rig.app, rig.request("lost-1"));
  ASSERT_TRUE(session) << session.error().message();
  std::this_thread::sleep_for(700ms);
  pulse->kill();
  // The loss is noticed on the capture thread, so the test waits up to 5 s for the event.
  for (int i = 0; i < 500 && rig.events_named("dictation-failed").empty(); ++i) std::this_thread::sleep_for(10ms);
  const auto failed = rig.events_named("dictation-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0], R"({"kind":"deviceLost"})");
  // Nobody has asked for a stop yet: the capture must have completed the recording by itself when
  // the device went away.
  EXPECT_TRUE(rig.store->finalized);
  // The page's stop still answers the recording made until then.
  auto summary = session->stop();
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->id, "lost-1");
  EXPECT_GT(summary->sample_count, 0u);
  // The kept summary is handed out once; after that the session answers as any finished one does.
  EXPECT_FALSE(session->stop());
}

// ---- fan-out and silence ----

struct FanOut {
  AppContext app;
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  capture::SilenceWatch watch;
  cue::CueListener listener{std::make_shared<cue::MaskCell>(cue::MaskState::sounds_off()), "fan"};
  std::vector<FrameSubscriber> subscribers;
  int nudges = 0;
  std::uint64_t emitted = 0;
  FanOut() { app.events = recorder; }

  // Feeds tenths of a second of one constant sample value. A frame is 800 samples, or 50 ms, hence
  // two for each tenth: `feed(0, 59)` is 118 frames, 94,400 samples, 5.9 s. The count is raised
  // first because a frame is stamped with the time at its end.
  void feed(std::int16_t value, std::size_t seconds_x10) {
    for (std::size_t f = 0; f < seconds_x10 * 2; ++f) {
      emitted += 800;
      auto frame = pipeline::make_frame(std::vector<std::int16_t>(800, value), emitted);
      capture::handle_frame(app, nullptr, subscribers, watch, listener, frame, [this] { ++nudges; });
    }
  }
  std::vector<std::string> silences() {
    std::vector<std::string> out;
    for (const auto& [n, p] : recorder->sent())
      if (n == "dictation-silence") out.push_back(p.dump());
    return out;
  }
};

// Widening 0.1f to a double would print as 0.10000000149011612, so the payload has to go by the
// float's own shortest digits. Zero must still be written as 0.0, not as an integer.
TEST(FrameFanOut, TheLevelIsWrittenAsItsFloatsShortestText) {
  pipeline::Frame frame;
  frame.level = 0.1f;
  frame.elapsed_ms = 50;
  EXPECT_EQ(capture::level_payload(frame).dump(), R"({"level":0.1,"elapsedMs":50})");
  frame.level = 0.0f;
  EXPECT_EQ(capture::level_payload(frame).dump(), R"({"level":0.0,"elapsedMs":50})");
}

TEST(FrameFanOut, DigitalSilenceFromTheStartThenTheNudge) {
  FanOut f;
  f.feed(0, 59);  // 5.9 s
  EXPECT_TRUE(f.silences().empty());
  f.feed(0, 1);  // 6 s
  ASSERT_EQ(f.silences().size(), 1u);
  EXPECT_EQ(f.silences()[0], R"({"silent":true,"heardBefore":false,"silentSinceMs":0})");
  // Brings the total to 19.9 s, one step short of the nudge; the next tenth completes 20 s.
  f.feed(0, 139);
  EXPECT_EQ(f.nudges, 0);
  f.feed(0, 1);  // 20 s
  EXPECT_EQ(f.nudges, 1);
  // Ten more seconds of the same silence add neither a nudge nor an event: silence is reported
  // when it begins or ends, not while it lasts.
  f.feed(0, 100);
  EXPECT_EQ(f.nudges, 1);
  EXPECT_EQ(f.silences().size(), 1u);
}

TEST(FrameFanOut, SpeechThenZerosAndAQuietHiss) {
  FanOut speech;
  speech.feed(3000, 20);  // 2 s
  speech.feed(0, 40);     // to 6 s
  ASSERT_EQ(speech.silences().size(), 1u);
  // The silence is dated from the first zero at 2 s, not from the moment it was reported at 6 s.
  EXPECT_EQ(speech.silences()[0], R"({"silent":true,"heardBefore":true,"silentSinceMs":2000})");
  // Goes on to 26 s, past the time of the nudge. It stays away because something was heard
  // earlier.
  speech.feed(0, 200);
  EXPECT_EQ(speech.nudges, 0);
  // A loud sample ends the silence.
  speech.feed(100, 1);
  ASSERT_EQ(speech.silences().size(), 2u);
  EXPECT_EQ(speech.silences()[1], R"({"silent":false,"heardBefore":true,"silentSinceMs":0})");

  FanOut hiss;
  hiss.feed(20, 80);  // 8 s of faint, never-zero samples
  ASSERT_EQ(hiss.silences().size(), 1u);
  // Faint samples are not zeros, so no run of zeros builds up and the loudness over a window has
  // to decide. This silence is dated 8,000 ms, when it was found, unlike a run of zeros, which is
  // dated from its start.
  EXPECT_EQ(hiss.silences()[0], R"({"silent":true,"heardBefore":false,"silentSinceMs":8000})");
}

TEST(FrameFanOut, AFullSubscriberLosesFramesWhileTheWriterGetsEveryOne) {
  FanOut f;
  auto store = std::make_shared<MemoryWriter::Store>();
  MemoryWriter writer(store, "w");
  int offered = 0, accepted = 0;
  f.subscribers.push_back([&](const pipeline::Frame&) {
    ++offered;
    // Returning false refuses the frame. The subscriber stays in the list and is offered the next
    // one, so `offered` reaches 10 while `accepted` stops at 3.
    if (accepted >= 3) return false;
    ++accepted;
    return true;
  });
  for (int i = 0; i < 10; ++i) {
    auto frame = pipeline::make_frame(std::vector<std::int16_t>(800, 1000), (i + 1) * 800);
    // An empty nudge will do here: ten frames are half a second, far from the 20 s at which it
    // would be called.
    capture::handle_frame(f.app, &writer, f.subscribers, f.watch, f.listener, frame, nullptr);
  }
  EXPECT_EQ(offered, 10);
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(store->samples.size(), 8000u);
}

}  // namespace
