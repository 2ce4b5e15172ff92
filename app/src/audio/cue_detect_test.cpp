#include "audio/cue_detect.h"

#include <gtest/gtest.h>

#include <random>

#include "audio/cue.h"
#include "audio/pipeline.h"

namespace {

using namespace audio::cue;

// A 16 kHz recording with the Start cue at `at` (in samples), scaled to `gain` of full scale.
std::vector<std::int16_t> recording_with_cue(std::size_t length, std::size_t at, double gain, double noise = 0) {
  const auto cue = render(Cue::Start, 16000);
  std::vector<double> x(length, 0.0);
  for (std::size_t i = 0; i < cue.size() && at + i < length; ++i) x[at + i] = cue[i] / 0.12589 * gain;
  std::mt19937 rng(7);
  std::normal_distribution<double> n(0.0, noise);
  std::vector<std::int16_t> out(length);
  for (std::size_t i = 0; i < length; ++i)
    out[i] = static_cast<std::int16_t>(std::clamp((x[i] + (noise > 0 ? n(rng) : 0)) * 32767, -32768.0, 32767.0));
  return out;
}

SharedMaskCell listening() { return std::make_shared<MaskCell>(MaskState::listening()); }

void hear_all(CueListener& listener, const std::vector<std::int16_t>& rec) {
  for (std::size_t i = 0; i < rec.size(); i += 800)
    listener.hear(std::span<const std::int16_t>(rec.data() + i, std::min<std::size_t>(800, rec.size() - i)));
}

TEST(CueDetect, FindsAClearCueAndMasksItsSpan) {
  auto cell = listening();
  CueListener listener(cell, "r1");
  ASSERT_TRUE(listener.searching());
  hear_all(listener, recording_with_cue(24000, 4000, 0.3));
  EXPECT_FALSE(listener.searching());
  ASSERT_EQ(cell->get(), MaskState::settled(CueSpan{240, 455}));
  EXPECT_EQ(listener.span(), (CueSpan{240, 455}));
}

TEST(CueDetect, FindsTheCueUnderNoiseAndAtAnotherLevel) {
  auto cell = listening();
  CueListener listener(cell, "r2");
  hear_all(listener, recording_with_cue(24000, 9000, 0.05, 0.002));
  const auto state = cell->get();
  ASSERT_EQ(state.phase, MaskState::Phase::Settled);
  ASSERT_TRUE(state.span);
  // Onset 9000 (562.5 ms): start floor(8840 / 16) = 552, end ceil(562.5) + 205 = 768.
  EXPECT_NEAR(state.span->start, 552, 1);
  EXPECT_NEAR(state.span->end, 768, 1);
}

TEST(CueDetect, NoiseAloneIsAMiss) {
  auto cell = listening();
  cell->cue_sounds_at(0);  // the cue played at once, and is not in the signal
  CueListener listener(cell, "r3");
  std::mt19937 rng(3);
  std::normal_distribution<double> n(0.0, 2000.0);
  std::vector<std::int16_t> rec(24000);
  for (auto& s : rec) s = static_cast<std::int16_t>(std::clamp(n(rng), -32768.0, 32767.0));
  hear_all(listener, rec);
  EXPECT_EQ(cell->get(), MaskState::settled(std::nullopt));
  EXPECT_EQ(listener.span(), std::nullopt);
}

// On a loaded machine the Start cue plays late: the search follows it to where
// its thread says it sounded, however late that is, and a cue that has not
// sounded yet is waited for rather than given up on after the first second.
TEST(CueDetect, ACueThatPlaysLateIsFoundWhereItSounded) {
  struct Case {
    const char* name;
    std::size_t late_ms;                   // where the cue is in the recording
    std::optional<std::uint64_t> told_ms;  // where its thread says it sounded
    bool heard;
  };
  const Case cases[] = {
      {"1.5 s late", 1500, 1450, true},
      {"3 s late", 3000, 2950, true},
      // Told before anything sounded in the recording: the thread's word decides when to give up.
      {"3 s late, its word still to come", 3000, std::nullopt, true},
      {"told at 0.5 s and never heard", 0, 500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cell = listening();
    if (c.told_ms) cell->cue_sounds_at(*c.told_ms);
    CueListener listener(cell, "late");
    const std::size_t at = c.late_ms * 16;
    auto rec = c.heard ? recording_with_cue(at + 32000, at, 0.2, 0.002) : recording_with_cue(40000, 40000, 0.2, 0.002);
    hear_all(listener, rec);
    const auto state = cell->get();
    ASSERT_EQ(state.phase, MaskState::Phase::Settled);
    if (!c.heard) {
      EXPECT_EQ(state.span, std::nullopt);
      continue;
    }
    ASSERT_TRUE(state.span) << "the late cue was not found";
    EXPECT_NEAR(state.span->start, (at - 160) / 16, 2);
    EXPECT_NEAR(state.span->end, c.late_ms + 205, 2);
  }
}

TEST(CueDetect, ARecordingThatEndsEarlyIsDecidedByFinish) {
  auto cell = listening();
  CueListener listener(cell, "r4");
  hear_all(listener, recording_with_cue(5600, 3200, 0.3));  // 350 ms, cue at 200 ms
  EXPECT_EQ(cell->get().phase, MaskState::Phase::Listening);
  listener.finish();
  EXPECT_EQ(cell->get(), MaskState::settled(CueSpan{190, 405}));

  auto empty_cell = listening();
  CueListener nothing(empty_cell, "r5");
  nothing.finish();
  EXPECT_EQ(empty_cell->get(), MaskState::settled(std::nullopt));
}

TEST(CueDetect, SoundsOffMeansNoSearchAndFramesPassUnchanged) {
  auto cell = std::make_shared<MaskCell>(MaskState::sounds_off());
  CueListener listener(cell, "r6");
  EXPECT_FALSE(listener.searching());
  hear_all(listener, recording_with_cue(24000, 4000, 0.3));
  listener.finish();
  EXPECT_EQ(cell->get(), MaskState::sounds_off());
  EXPECT_EQ(listener.span(), std::nullopt);
  CueMask mask(cell);
  auto frame = audio::pipeline::make_frame(std::vector<std::int16_t>(800, 5), 800);
  auto out = mask.apply(frame);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->samples.get(), frame.samples.get());
}

TEST(CueMasking, RuleAtItsEdges) {
  const CueSpan span{240, 455};  // s = 3840, e = 7280
  struct Case { std::int16_t v; std::int64_t p; std::int16_t want; };
  for (const Case c : {Case{1000, 7280, 0}, Case{1000, 7281, 6}, Case{1000, 7440, 1000}, Case{1000, 3839, 6},
                       Case{1000, 3680, 1000}, Case{-1000, 7281, -6}, Case{1000, 3840, 0}, Case{1000, 5000, 0}})
    EXPECT_EQ(mask_sample(c.v, c.p, span), c.want) << c.p;
}

TEST(CueMasking, LiveFramesAreCopiedOnlyWhereTheSpanReaches) {
  auto cell = listening();
  CueMask mask(cell);
  auto frame_at = [](std::uint64_t index) {
    return audio::pipeline::make_frame(std::vector<std::int16_t>(800, 1000), (index + 1) * 800);
  };
  EXPECT_EQ(mask.apply(frame_at(0)), std::nullopt);  // still listening: held back
  cell->settle(CueSpan{240, 455});
  // Frames 4 (3200..3999) to 9 (7200..7999) touch 3680..7439; the others pass as they are.
  for (std::uint64_t i = 0; i < 12; ++i) {
    auto in = frame_at(i);
    auto out = mask.apply(in);
    ASSERT_TRUE(out);
    const bool touched = i >= 4 && i <= 9;
    EXPECT_EQ(out->samples.get() != in.samples.get(), touched) << i;
    EXPECT_EQ(out->elapsed_ms, in.elapsed_ms);
    EXPECT_EQ(out->level, in.level);
  }
  auto masked = *mask.apply(frame_at(4));
  EXPECT_EQ(masked.view()[3839 - 3200], 6);
  EXPECT_EQ(masked.view()[3840 - 3200], 0);
}

TEST(CueMasking, StoredRecording) {
  auto rec = mask_recording(std::vector<std::int16_t>(6000, 1000), CueSpan{0, 250});
  for (std::size_t i = 0; i <= 4000; ++i) ASSERT_EQ(rec[i], 0) << i;
  EXPECT_EQ(rec[4001], 6);
  EXPECT_EQ(rec[4159], 993);
  EXPECT_EQ(rec[4160], 1000);
  // Onset 100: span 0 to 212; onset 0: span 0 to 205 (the listener's arithmetic).
  auto unchanged = mask_recording(std::vector<std::int16_t>(100, 7), std::nullopt);
  EXPECT_EQ(unchanged, std::vector<std::int16_t>(100, 7));
  auto reversed = mask_recording(std::vector<std::int16_t>(10000, 7), CueSpan{500, 100});
  EXPECT_EQ(reversed, std::vector<std::int16_t>(10000, 7));
}

}  // namespace
