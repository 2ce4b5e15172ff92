/*
 * Exercises the path from device buffers to drained audio without opening a microphone. Most tests
 * push buffers through a RingFeeder into a small ring and then empty it, either directly or with
 * the drain routines. The central one runs scripted losses and checks the audio, the loss counters
 * and the noted gaps against each other. The rest cover refused formats, the sorting of build
 * failures and the feed into the pipeline.
 */
#include "audio/input_stream.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace audio;

// A ring with its device-side feeder and loss counters.
struct Fed {
  explicit Fed(std::size_t capacity) : ring(capacity) {}
  ring::SampleRing ring;
  std::atomic<std::uint64_t> overflow{0};
  std::atomic<std::uint64_t> overrun{0};
  // Declared last because it binds references to the members above. The rate stays at its default
  // of 0, so gaps are not limited by elapsed time and the expected lengths are exact.
  capture::RingFeeder feeder{ring, overflow, overrun};
};

// Reads the samples directly and does not look at gaps, so it suits only tests without losses. The
// values are copied before the release gives their slots back to the feeder.
std::vector<float> take_all(ring::SampleRing& r) {
  const auto n = r.available();
  auto [a, b] = r.peek(n);
  std::vector<float> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  r.release(n);
  return out;
}

TEST(InputStream, MixesToMonoPerFormat) {
  Fed fed(100);
  auto& r = fed.ring;
  // The first pair cancels out to 0, and the second averages to 16000 before scaling.
  const std::int16_t stereo[5] = {32767, -32767, 16000, 16000, 999};
  fed.feeder.deliver(alsa::SampleFormat::i16, 2, stereo, 5);
  auto got = take_all(r);
  ASSERT_EQ(got.size(), 2u);  // the fifth value has no partner and is ignored
  EXPECT_FLOAT_EQ(got[0], 0.0f);
  EXPECT_FLOAT_EQ(got[1], 16000.0f / 32767.0f);

  // The midpoint 32768 is silence and 0 is the lowest level, so the two frames give 0.0 and -1.0.
  const std::uint16_t mid[4] = {32768, 32768, 0, 0};
  fed.feeder.deliver(alsa::SampleFormat::u16, 2, mid, 4);
  got = take_all(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[1], -1.0f);

  const float f[3] = {0.5f, -0.25f, 2.0f};
  fed.feeder.deliver(alsa::SampleFormat::f32, 0, f, 3);  // 0 channels counts as 1
  EXPECT_EQ(take_all(r), (std::vector<float>{0.5f, -0.25f, 2.0f}));
  EXPECT_EQ(fed.overflow.load(), 0u);
}

// What is lost (no room in the ring, or dropped by the device) is counted and
// comes out as silence of the same length in its place: the audio after a loss
// keeps its place in time, and the silence takes no room in the ring.
TEST(InputStream, LostAudioComesOutAsSilenceOfItsLengthInItsPlace) {
  // The cases start their ramps at 1 or higher, so no delivered sample is zero and a zero in the
  // output can only be inserted silence.
  auto ramp = [](float from, std::size_t n) {
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = from + static_cast<float>(i);
    return out;
  };
  auto join = [](std::vector<std::vector<float>> parts) {
    std::vector<float> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto zeros = [](std::size_t n) { return std::vector<float>(n, 0.0f); };
  struct Step {
    // A take empties the ring through the drain routine. A drop writes nothing itself; its silence
    // shows up only once a later deliver has told the gap.
    enum { deliver, drop, take } what;
    float from = 0;         // deliver: the first value of a ramp
    std::size_t count = 0;  // deliver, drop: frames
    int times = 1;
  };
  struct Case {
    const char* name;
    std::size_t capacity;
    std::vector<Step> steps;
    std::vector<float> out;  // everything taken, in order
    std::uint64_t overflow, overrun;
  };
  // In the first case 25 frames meet 10 slots, so 15 are lost. The first take returns just the 10,
  // because the gap is told only when the next 3 frames arrive. In the last case the first
  // delivery loses 1 of 3 frames and the other 19 lose all 3, giving 1 + 3 * 19 = 58 in one gap.
  const std::vector<Case> cases = {
      {"a full ring",
       10,
       {{Step::deliver, 1, 25}, {Step::take}, {Step::deliver, 100, 3}, {Step::take}},
       join({ramp(1, 10), zeros(15), ramp(100, 3)}),
       15,
       0},
      {"a device overrun",
       100,
       {{Step::deliver, 1, 3}, {Step::drop, 0, 4}, {Step::deliver, 10, 2}, {Step::take}},
       join({ramp(1, 3), zeros(4), ramp(10, 2)}),
       0,
       4},
      {"an overrun far longer than the ring",
       4,
       {{Step::deliver, 1, 2}, {Step::drop, 0, 100'000}, {Step::deliver, 7, 2}, {Step::take}},
       join({ramp(1, 2), zeros(100'000), ramp(7, 2)}),
       0,
       100'000},
      {"more losses than the gaps it can tell before the consumer looks",
       2,
       {{Step::deliver, 1, 3, 20}, {Step::take}, {Step::deliver, 50, 1}, {Step::take}},
       join({ramp(1, 2), zeros(1 + 3 * 19), ramp(50, 1)}),
       1 + 3 * 19,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh ring, feeder and counters, so no open gap carries over.
    Fed fed(c.capacity);
    std::vector<float> out;
    capture::DrainedGaps gaps;
    std::size_t told = 0;
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.times; ++i) {
        if (step.what == Step::deliver) {
          auto values = ramp(step.from, step.count);
          fed.feeder.deliver(alsa::SampleFormat::f32, 1, values.data(), values.size());
        } else if (step.what == Step::drop) {
          fed.feeder.device_dropped(step.count);
        } else {
          // The same gaps object is passed to every take of a case, so positions run on across
          // takes and can be used as indexes into out.
          capture::drain_ring_pieces(
              fed.ring, [&](std::span<const float> piece) { out.insert(out.end(), piece.begin(), piece.end()); },
              &gaps);
          told = gaps.pending.size();
        }
      }
    }
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(fed.overflow.load(), c.overflow);
    EXPECT_EQ(fed.overrun.load(), c.overrun);
    // Every gap is noted where its silence stands in what was drained, earlier silences counted.
    EXPECT_EQ(gaps.samples, out.size());
    EXPECT_EQ(told, gaps.pending.size());
    std::uint64_t noted = 0, after_previous = 0;
    for (const auto& [at, length] : gaps.pending) {
      SCOPED_TRACE(::testing::Message() << "gap at " << at << " of " << length);
      // Gaps must come in order and must not overlap.
      EXPECT_GE(at, after_previous);
      ASSERT_LE(at + length, out.size());
      EXPECT_TRUE(std::all_of(out.begin() + at, out.begin() + at + length, [](float v) { return v == 0.0f; }));
      // The sample just before a gap has to be real audio, which shows that the noted position is
      // the first lost sample and not one inside the silence.
      if (at > 0) EXPECT_NE(out[at - 1], 0.0f);
      noted += length;
      after_previous = at + length;
    }
    // Together the gaps must account for every loss in the two counters, none missing and none
    // told twice.
    EXPECT_EQ(noted, c.overflow + c.overrun);
  }
}

TEST(InputStream, TheRingWrapsAndHandsOutTwoPiecesInOrder) {
  Fed fed(10);
  std::vector<float> buffer(8, 1.0f);
  fed.feeder.deliver(alsa::SampleFormat::f32, 1, buffer.data(), 7);
  // Writing and releasing seven samples moves the ring's positions forward, so the next eight run
  // past its end and peek has to return two pieces.
  take_all(fed.ring);
  fed.feeder.deliver(alsa::SampleFormat::f32, 1, buffer.data(), 8);
  auto [a, b] = fed.ring.peek(fed.ring.available());
  EXPECT_EQ(a.size() + b.size(), 8u);
  EXPECT_FALSE(b.empty());
}

TEST(InputStream, RefusesFormatsItCannotMix) {
  capture::StreamShared shared{std::make_shared<ring::SampleRing>(10)};
  // The format is checked before the device is opened, so this needs no working input.
  auto built = capture::build_stream(alsa::Device{"null"}, alsa::StreamConfig{48000, 1, alsa::SampleFormat::i32}, shared);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), error::AudioError::unknown("unsupported input sample format: i32"));
}

TEST(InputStream, ClassifiesBuildFailures) {
  using K = alsa::DeviceError::Kind;
  using E = error::AudioError;
  EXPECT_EQ(capture::classify_build_error({K::not_available, "gone"}), E::of(E::Kind::noDevice));
  // Busy is recognised from words in the backend's text in any letter case; the unmatched text
  // further down must come back with its capitals intact.
  EXPECT_EQ(capture::classify_build_error({K::backend, "Device or resource BUSY"}), E::of(E::Kind::busy));
  EXPECT_EQ(capture::classify_build_error({K::backend, "device is already open"}), E::of(E::Kind::busy));
  EXPECT_EQ(capture::classify_build_error({K::backend, "Some Other Failure"}), E::unknown("Some Other Failure"));
  EXPECT_EQ(capture::classify_build_error({K::unsupported_config, "nope"}), E::unknown("nope"));
}

TEST(InputStream, DrainRingFeedsThePipeline) {
  ring::SampleRing r(2000);
  pipeline::Pipeline p(16000);
  int frames = 0;
  // An empty ring must return false, which callers use to decide whether to sleep.
  EXPECT_FALSE(capture::drain_ring(p, r, [&](const pipeline::Frame&) { ++frames; }));
  std::atomic<std::uint64_t> overflow{0}, overrun{0};
  capture::RingFeeder feeder(r, overflow, overrun);
  // At 16000 Hz a 50 ms frame is 800 samples, so 1700 complete two frames. The ring still ends up
  // empty, as the last 100 samples have been handed to the pipeline.
  std::vector<float> buffer(1700, 0.1f);
  feeder.deliver(alsa::SampleFormat::f32, 1, buffer.data(), buffer.size());
  EXPECT_TRUE(capture::drain_ring(p, r, [&](const pipeline::Frame&) { ++frames; }));
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(r.available(), 0u);
}

}  // namespace
