#include "audio/input_stream.h"

#include <gtest/gtest.h>

namespace {

using namespace audio;

std::vector<float> take_all(ring::SampleRing& r) {
  const auto n = r.available();
  auto [a, b] = r.peek(n);
  std::vector<float> out(a.begin(), a.end());
  out.insert(out.end(), b.begin(), b.end());
  r.release(n);
  return out;
}

TEST(InputStream, MixesToMonoPerFormat) {
  ring::SampleRing r(100);
  std::atomic<std::uint64_t> overflow{0};
  const std::int16_t stereo[5] = {32767, -32767, 16000, 16000, 999};
  capture::deliver(alsa::SampleFormat::i16, 2, stereo, 5, r, overflow);
  auto got = take_all(r);
  ASSERT_EQ(got.size(), 2u);  // the fifth value has no partner and is ignored
  EXPECT_FLOAT_EQ(got[0], 0.0f);
  EXPECT_FLOAT_EQ(got[1], 16000.0f / 32767.0f);

  const std::uint16_t mid[4] = {32768, 32768, 0, 0};
  capture::deliver(alsa::SampleFormat::u16, 2, mid, 4, r, overflow);
  got = take_all(r);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], 0.0f);
  EXPECT_EQ(got[1], -1.0f);

  const float f[3] = {0.5f, -0.25f, 2.0f};
  capture::deliver(alsa::SampleFormat::f32, 0, f, 3, r, overflow);  // 0 channels counts as 1
  EXPECT_EQ(take_all(r), (std::vector<float>{0.5f, -0.25f, 2.0f}));
  EXPECT_EQ(overflow.load(), 0u);
}

TEST(InputStream, AFullRingDropsTheNewestAndCountsThem) {
  ring::SampleRing r(10);
  std::atomic<std::uint64_t> overflow{0};
  std::vector<float> buffer(25);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i);
  capture::deliver(alsa::SampleFormat::f32, 1, buffer.data(), buffer.size(), r, overflow);
  EXPECT_EQ(overflow.load(), 15u);
  auto got = take_all(r);
  ASSERT_EQ(got.size(), 10u);
  EXPECT_EQ(got.front(), 0.0f);
  EXPECT_EQ(got.back(), 9.0f);
  // The ring wraps: two pieces come out in order.
  capture::deliver(alsa::SampleFormat::f32, 1, buffer.data(), 7, r, overflow);
  take_all(r);
  capture::deliver(alsa::SampleFormat::f32, 1, buffer.data(), 8, r, overflow);
  auto [a, b] = r.peek(r.available());
  EXPECT_EQ(a.size() + b.size(), 8u);
  EXPECT_FALSE(b.empty());
}

TEST(InputStream, RefusesFormatsItCannotMix) {
  capture::StreamShared shared{std::make_shared<ring::SampleRing>(10)};
  auto built = capture::build_stream(alsa::Device{"null"}, alsa::StreamConfig{48000, 1, alsa::SampleFormat::i32}, shared);
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error(), error::AudioError::unknown("unsupported input sample format: i32"));
}

TEST(InputStream, ClassifiesBuildFailures) {
  using K = alsa::DeviceError::Kind;
  using E = error::AudioError;
  EXPECT_EQ(capture::classify_build_error({K::not_available, "gone"}), E::of(E::Kind::noDevice));
  EXPECT_EQ(capture::classify_build_error({K::backend, "Device or resource BUSY"}), E::of(E::Kind::busy));
  EXPECT_EQ(capture::classify_build_error({K::backend, "device is already open"}), E::of(E::Kind::busy));
  EXPECT_EQ(capture::classify_build_error({K::backend, "Some Other Failure"}), E::unknown("Some Other Failure"));
  EXPECT_EQ(capture::classify_build_error({K::unsupported_config, "nope"}), E::unknown("nope"));
}

TEST(InputStream, DrainRingFeedsThePipeline) {
  ring::SampleRing r(2000);
  pipeline::Pipeline p(16000);
  int frames = 0;
  EXPECT_FALSE(capture::drain_ring(p, r, [&](const pipeline::Frame&) { ++frames; }));
  std::atomic<std::uint64_t> overflow{0};
  std::vector<float> buffer(1700, 0.1f);
  capture::deliver(alsa::SampleFormat::f32, 1, buffer.data(), buffer.size(), r, overflow);
  EXPECT_TRUE(capture::drain_ring(p, r, [&](const pipeline::Frame&) { ++frames; }));
  EXPECT_EQ(frames, 2);
  EXPECT_EQ(r.available(), 0u);
}

}  // namespace
