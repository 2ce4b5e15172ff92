/*
 * Feeds constant blocks through the pipeline and checks where frames are cut, their elapsed times
 * and their levels. At 16 kHz the resampler passes samples through, so counts are exact; at 48 kHz
 * output arrives only per chunk of 1024 inputs.
 */
#include "audio/pipeline.h"

#include <gtest/gtest.h>

namespace {

using audio::pipeline::Frame;
using audio::pipeline::Pipeline;

TEST(Pipeline, SixteenKilohertzCutsWholeFramesAndAShortLastOne) {
  Pipeline p(16000);
  std::vector<float> in(799, 0.5f);
  EXPECT_TRUE(p.push(in).empty());
  const auto one = p.push(std::vector<float>{0.25f});
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].view().size(), 800u);
  // 0.5 x 32767 = 16383.5 and 0.25 x 32767 = 8191.75; both truncate toward zero.
  EXPECT_EQ(one[0].view()[0], 16383);
  EXPECT_EQ(one[0].view()[799], 8191);
  EXPECT_EQ(one[0].elapsed_ms, 50u);

  EXPECT_TRUE(p.push(in).empty());
  const auto last = p.flush();
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].view().size(), 799u);
  EXPECT_EQ(last[0].elapsed_ms, 99u);  // 1599 samples
}

TEST(Pipeline, ElapsedTimeAfterTenFramesAndAHalf) {
  Pipeline p(16000);
  std::vector<float> in(8400, 0.0f);
  auto frames = p.push(in);
  ASSERT_EQ(frames.size(), 10u);
  auto tail = p.flush();
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_EQ(tail[0].view().size(), 400u);
  // 10 x 800 + 400 = 8400 samples, and 8400 / 16 = 525 ms.
  EXPECT_EQ(tail[0].elapsed_ms, 525u);
  EXPECT_EQ(tail[0].level, 0.0f);
}

TEST(Pipeline, FortyEightKilohertzNeedsWholeChunks) {
  Pipeline p(48000);
  EXPECT_TRUE(p.push(std::vector<float>(1000, 0.1f)).empty());
  EXPECT_TRUE(p.push(std::vector<float>(24, 0.1f)).empty());  // 1024: about 341 pending, no frame yet
  auto frames = p.push(std::vector<float>(2048, 0.1f));       // 3 chunks: about 1023 samples
  // Roughly 1024 samples hold one frame of 800; the rest stays pending.
  EXPECT_EQ(frames.size(), 1u);
  Pipeline empty(48000);
  EXPECT_TRUE(empty.flush().empty());
  Pipeline one(48000);
  // A single sample is zero-padded to a whole chunk at the flush, so about 1024 / 3 samples come
  // out.
  one.push(std::vector<float>{0.1f});
  auto tail = one.flush();
  ASSERT_EQ(tail.size(), 1u);
  EXPECT_GE(tail[0].view().size(), 341u);
}

TEST(Pipeline, LevelIsRmsOverFullScale) {
  std::vector<std::int16_t> square(800);
  for (std::size_t i = 0; i < square.size(); ++i) square[i] = i % 2 ? -32767 : 32767;
  EXPECT_FLOAT_EQ(audio::pipeline::level_of(square), 1.0f);
  std::vector<std::int16_t> lowest(800, -32768);
  // 32768 / 32767 is just above 1, so callers can't take 1.0 as an upper bound.
  EXPECT_GT(audio::pipeline::level_of(lowest), 1.0f);
  EXPECT_EQ(audio::pipeline::level_of(std::vector<std::int16_t>(800, 0)), 0.0f);
}

TEST(Pipeline, CopiesShareTheSamples) {
  Pipeline p(16000);
  auto frames = p.push(std::vector<float>(800, 0.2f));
  ASSERT_EQ(frames.size(), 1u);
  Frame copy = frames[0];
  // Comparing addresses shows that copying a frame copies only the pointer, not its audio.
  EXPECT_EQ(copy.samples.get(), frames[0].samples.get());
}

}  // namespace
