// Cue synthesis against the formula written out again here in double precision,
// and the output conversions and the played-out rule of the playback feed.
#include "audio/cue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using audio::cue::Cue;
using audio::cue::render;

// One note without partials (Start, Stop, Discard, NothingHeard), unnormalised.
void add_note(std::vector<double>& out, double rate, double start_ms, double dur_ms, double f0, double f1, double h2,
              double decay_ms, double strike) {
  const auto total = out.size();
  const auto start = static_cast<std::size_t>(std::llround(start_ms * rate / 1000));
  // Clipped to what is left of the buffer; the subtraction is unsigned, so the start must not lie
  // past the end. At 16 kHz a 65 ms note is 1040 samples, and one starting at 80 ms (sample 1280)
  // ends exactly at 2320.
  const std::size_t n = std::min<std::size_t>(std::llround(dur_ms * rate / 1000), total - start);
  // At 16 kHz the fades last 80 and 160 samples. The floor of one sample keeps the divisions below
  // from dividing by zero.
  const double attack = std::max(rate * 5 / 1000, 1.0), release = std::max(rate * 10 / 1000, 1.0);
  double p = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    double e = 1;
    if (attack > static_cast<double>(i)) e = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / attack);
    // Zero on the note's last sample, which makes the release gain exactly 0 there, as the attack
    // gain is at i = 0. The tests for exact silence at a note's ends rest on this.
    const double from_end = static_cast<double>(n - 1 - i);
    if (release > from_end) e *= 0.5 - 0.5 * std::cos(std::numbers::pi * from_end / release);
    // The pitch moves in a straight line and reaches f1 on the last sample. A note needs at least
    // two samples, since n - 1 is the divisor.
    const double f = f0 + (f1 - f0) * static_cast<double>(i) / static_cast<double>(n - 1);
    const double s = std::sin(p) + h2 * std::sin(2 * p) + strike * std::exp(-t / 0.006) * std::sin(6 * p);
    out[start + i] += std::exp(-t / (decay_ms / 1000)) * e * s;
    // The phase is summed step by step, so a gliding pitch stays continuous. Wrapping at a full
    // turn changes nothing in the sines above, which take whole multiples of p.
    p = std::fmod(p + f * 2 * std::numbers::pi / rate, 2 * std::numbers::pi);
  }
}

// Scales by the largest magnitude, so the input must hold at least one sample that is not zero.
std::vector<double> normalised(std::vector<double> x, double peak) {
  double largest = 0;
  for (double v : x) largest = std::max(largest, std::fabs(v));
  for (double& v : x) v *= peak / largest;
  return x;
}

double peak_of(const std::vector<float>& x) {
  double largest = 0;
  for (float v : x) largest = std::max(largest, std::fabs(static_cast<double>(v)));
  return largest;
}

TEST(CueRender, StartMatchesTheFormula) {
  const auto got = render(Cue::Start, 16000);
  ASSERT_EQ(got.size(), 2320u);
  std::vector<double> want(2320, 0.0);
  add_note(want, 16000, 0, 65, 659.26, 659.26, 0.2, 35, 0.35);
  add_note(want, 16000, 80, 65, 880, 880, 0.2, 35, 0.35);
  want = normalised(want, 0.12589);
  // The first positions lie inside the attack and on both sides of its end at 80; 1038 and 2318
  // are the last samples before each note's closing zero.
  for (std::size_t i : {1u, 40u, 80u, 81u, 500u, 1000u, 1038u, 1281u, 1700u, 2318u})
    EXPECT_NEAR(got[i], want[i], 2e-5) << i;
  // Samples 0 and 1039 are the first note's silent ends, 1040 to 1279 the gap, and 1280 and 2319
  // the second note's ends. These are compared exactly, not within a tolerance.
  for (std::size_t i : {0u, 1039u, 1040u, 1200u, 1279u, 1280u, 2319u}) EXPECT_EQ(got[i], 0.0f) << i;
  EXPECT_NEAR(peak_of(got), 0.12589, 1e-6);
}

TEST(CueRender, StopIsStartWithThePitchesSwapped) {
  const auto got = render(Cue::Stop, 16000);
  std::vector<double> want(2320, 0.0);
  add_note(want, 16000, 0, 65, 880, 880, 0.2, 35, 0.35);
  add_note(want, 16000, 80, 65, 659.26, 659.26, 0.2, 35, 0.35);
  want = normalised(want, 0.12589);
  for (std::size_t i : {10u, 300u, 1500u, 2000u}) EXPECT_NEAR(got[i], want[i], 2e-5) << i;
}

TEST(CueRender, DiscardGlidesAndNothingHeardBlipsThreeTimes) {
  const auto discard = render(Cue::Discard, 48000);
  ASSERT_EQ(discard.size(), 4320u);
  std::vector<double> want(4320, 0.0);
  // With no second harmonic and no strike, this is one plain sine falling from 392 to 329.63 Hz
  // over 90 ms, or 4320 samples.
  add_note(want, 48000, 0, 90, 392, 329.63, 0, 30, 0);
  want = normalised(want, 0.08913);
  for (std::size_t i : {100u, 2000u, 4000u, 4300u}) EXPECT_NEAR(discard[i], want[i], 2e-5) << i;
  EXPECT_NEAR(peak_of(discard), 0.08913, 1e-6);

  const auto blips = render(Cue::NothingHeard, 16000);
  // The third blip starts at 220 ms and lasts 65 ms: 285 ms at 16 samples each is 4560.
  ASSERT_EQ(blips.size(), 4560u);
  std::vector<double> w(4560, 0.0);
  for (double at : {0.0, 110.0, 220.0}) add_note(w, 16000, at, 65, 659.26, 659.26, 0.2, 35, 0.35);
  w = normalised(w, 0.08913);
  // One position in each blip; they start at samples 0, 1760 and 3520.
  for (std::size_t i : {200u, 1760u + 200u, 3520u + 500u}) EXPECT_NEAR(blips[i], w[i], 2e-5) << i;
}

TEST(CueRender, LengthsAtOtherRates) {
  EXPECT_EQ(render(Cue::Start, 44100).size(), 6395u);  // 6394.5 rounds up
  const auto ready = render(Cue::Ready, 48000);
  ASSERT_EQ(ready.size(), 30720u);
  EXPECT_EQ(ready.back(), 0.0f);  // the tail fade ends at zero
  EXPECT_NEAR(peak_of(ready), 0.07943, 1e-6);
  // Only Ready gets a room: its tail after the last note still rings.
  double tail = 0;
  for (std::size_t i = 26000; i < 27000; ++i) tail += std::fabs(ready[i]);
  EXPECT_GT(tail, 0.0);
}

TEST(CueRender, RoomIsTheCombAndAllpassNetwork) {
  // An impulse through the room: the first comb echo comes back after 1426 samples at 48 kHz.
  std::vector<float> x(3000, 0.0f);
  x[0] = 1.0f;
  audio::cue::apply_room(x, 48000, 1.0f);
  EXPECT_EQ(x[0], 1.0f);  // every delay line starts empty
  for (std::size_t i = 1; i < 1426; ++i) ASSERT_EQ(x[i], 0.0f) << i;
  // At 1426 the first comb returns 1 (acc 1/4), then the allpasses (240 and 82 samples) pass -0.5 * 0.25 ...
  EXPECT_NEAR(x[1426], 0.25f * 0.25f, 1e-6);
}

TEST(CueOutput, ConversionsPerFormat) {
  using namespace audio::cue;
  EXPECT_EQ(to_u16(0.0f), 32768);
  EXPECT_EQ(to_u16(-1.0f), 0);
  EXPECT_EQ(to_u16(1.0f), 65535);
  EXPECT_EQ(to_i16(0.5f), 16384);
  EXPECT_EQ(to_i32(1.0f), 2147483647);
  // Written as a subtraction because 2147483648 does not fit in an int.
  EXPECT_EQ(to_i32(-1.0f), -2147483647 - 1);
  // C++ leaves the conversion of NaN to an integer undefined, so to_i32 has to give silence for it
  // explicitly.
  EXPECT_EQ(to_i32(NAN), 0);
}

TEST(CueOutput, PlayedOutAfterTailAndTwoBuffers) {
  using namespace audio::cue;
  Feed feed;
  feed.started = std::chrono::steady_clock::now();
  feed.capture_opened = feed.started;
  feed.samples = std::make_shared<const std::vector<float>>(render(Cue::Start, 48000));
  ASSERT_EQ(feed.samples->size(), 6960u);
  feed.done = std::make_shared<std::atomic<bool>>(false);
  feed.last_callback_us = std::make_shared<std::atomic<std::uint64_t>>(0);
  feed.largest_buffer = std::make_shared<std::atomic<std::uint64_t>>(0);
  feed.first_callback = std::make_shared<FirstCallback>();
  feed.tail_frames = 3840;
  std::uint64_t written = 0;
  while (!feed.done->load()) {
    const auto now = std::chrono::steady_clock::now();
    feed.on_callback(1024, now, now + std::chrono::milliseconds(5));
    // Testing done before each sample stops the count at the very call to next that set it, not at
    // the end of the buffer.
    for (int i = 0; i < 1024 && !feed.done->load(); ++i) {
      feed.next();
      ++written;
    }
  }
  // 6960 cue samples + 3840 tail frames + 2 buffers of 1024 = 12848.
  EXPECT_EQ(written, 12848u);
  EXPECT_TRUE(feed.first_callback->seen.load());
  EXPECT_EQ(feed.first_callback->playback_delay_us.load(), 5000u);
}

}  // namespace
