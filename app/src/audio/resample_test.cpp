// The sinc converter against a known tone and against sox's very-high-quality
// rate converter on the same input: gain, stop-band attenuation and SNR.
#include "audio/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

#include <fmt/format.h>

namespace {

using audio::resample::Resampler;

std::vector<float> tone(double hz, std::uint32_t rate, double seconds, double amplitude) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  return out;
}

// The default piece of 441 does not divide 1024, so pushes regularly straddle a chunk boundary.
// The flushed tail is included, so the result also covers the zeros that pad the last chunk.
std::vector<float> convert_ours(const std::vector<float>& input, std::uint32_t rate, std::size_t piece = 441) {
  Resampler r(rate);
  std::vector<float> out;
  for (std::size_t i = 0; i < input.size(); i += piece) {
    const std::size_t n = std::min(piece, input.size() - i);
    auto got = r.push(std::span<const float>(input.data() + i, n));
    out.insert(out.end(), got.begin(), got.end());
  }
  auto tail = r.flush();
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

// sox -v at the same rates, or empty when sox is missing.
std::vector<float> convert_sox(const std::vector<float>& input, std::uint32_t rate) {
  // The process id keeps test processes running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("murrelet-sox-{}", ::getpid());
  std::filesystem::create_directories(dir);
  const auto in = dir / "in.f32", out = dir / "out.f32";
  {
    // The enclosing block closes the stream, so that the samples are on disk before sox reads
    // them.
    std::ofstream f(in, std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 4));
  }
  // Raw files carry no header, so rate, encoding, width and channel count must be spelled out.
  // Error output is discarded because a missing sox is an accepted case.
  const std::string cmd = fmt::format(
      "sox -t raw -r {} -e floating-point -b 32 -c 1 '{}' -t raw -e floating-point -b 32 '{}' rate -v 16000 2>/dev/null",
      rate, in.string(), out.string());
  std::vector<float> result;
  // On a failing command the result stays empty, which the caller takes as a sign to skip the
  // comparison.
  if (std::system(cmd.c_str()) == 0) {
    std::ifstream f(out, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
    result.resize(bytes.size() / 4);
    std::memcpy(result.data(), bytes.data(), result.size() * 4);
  }
  std::filesystem::remove_all(dir);
  return result;
}

// Covers the half-open range [from, to), which must not be empty: the sum is divided by its
// length. Callers converting a tone trim 2000 samples from each end, where the filter is still
// filling or already running into padding.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

// Signal-to-noise of a converted pure tone: fit the tone (any phase) by least
// squares over the steady middle, the rest is noise and distortion.
double tone_snr_db(const std::vector<float>& y, double hz) {
  // Needs more than 8000 samples, or the unsigned subtraction wraps or the range is empty. The
  // two-second tones used here give about 32000.
  const std::size_t from = 4000, to = y.size() - 4000;
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    const double s = std::sin(w), c = std::cos(w);
    // Sums for the normal equations of y = a sin(w) + b cos(w).
    ss += s * s; sc += s * c; cc += c * c; ys += y[i] * s; yc += y[i] * c;
  }
  const double det = ss * cc - sc * sc;
  // The 2 x 2 system solved by Cramer's rule. Over many periods `ss` and `cc` are each near half
  // the sample count and `sc` is near zero, so `det` stays well away from zero.
  const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
  double signal = 0, noise = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double w = 2 * std::numbers::pi * hz * static_cast<double>(i) / 16000.0;
    const double fit = a * std::sin(w) + b * std::cos(w);
    signal += fit * fit;
    // Since amplitude and phase are both fitted, the converter's delay and a small gain error do
    // not count as noise; the gain has its own test.
    noise += (y[i] - fit) * (y[i] - fit);
  }
  // Factor 10 because these are sums of squares, that is power; the ratios of RMS values elsewhere
  // use 20.
  return 10 * std::log10(signal / noise);
}

TEST(Resampler, OneKilohertzKeepsItsLevelFromBothCommonRates) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    const auto in = tone(1000, rate, 1.0, 0.5);
    const auto out = convert_ours(in, rate);
    const double in_rms = rms(in, 0, in.size());
    const double out_rms = rms(out, 2000, out.size() - 2000);
    const double gain_db = 20 * std::log10(out_rms / in_rms);
    EXPECT_LT(std::fabs(gain_db), 0.1) << rate;
    // About 1024 x ratio samples a chunk: one second gives close to 16000.
    EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 400.0) << rate;
  }
}

TEST(Resampler, StopBandAndSnrAgainstSox) {
  struct Case { std::uint32_t rate; double alias_hz; };
  // Both high tones lie above 8000 Hz, the highest frequency a 16 kHz stream can carry. Unfiltered
  // they would fold back into the audible band, 12000 to 4000 Hz and 11000 to 5000 Hz, so whatever
  // remains in the output is leakage.
  for (const Case c : {Case{48000, 12000}, Case{44100, 11000}}) {
    const auto clean = tone(1000, c.rate, 2.0, 0.5);
    const auto high = tone(c.alias_hz, c.rate, 2.0, 0.5);
    const double snr_ours = tone_snr_db(convert_ours(clean, c.rate), 1000);
    const auto high_ours = convert_ours(high, c.rate);
    const double stop_ours = 20 * std::log10(rms(high, 0, high.size()) / rms(high_ours, 2000, high_ours.size() - 2000));
    // Only our converter is held to a limit; the sox figures are printed and recorded for
    // comparison. 90 dB means an amplitude ratio of about 31600.
    EXPECT_GT(snr_ours, 90.0) << c.rate;
    EXPECT_GT(stop_ours, 90.0) << c.rate;

    const auto clean_sox = convert_sox(clean, c.rate);
    const auto high_sox = convert_sox(high, c.rate);
    // Besides detecting a missing sox, the size limit keeps the trimming at both ends from running
    // past a short result.
    if (clean_sox.size() > 10000 && high_sox.size() > 10000) {
      const double snr_sox = tone_snr_db(clean_sox, 1000);
      const double stop_sox =
          20 * std::log10(rms(high, 0, high.size()) / rms(high_sox, 2000, high_sox.size() - 2000));
      std::printf("resampler %u -> 16000: SNR ours %.1f dB, sox -v %.1f dB; attenuation at %.0f Hz ours %.1f dB, "
                  "sox -v %.1f dB\n",
                  c.rate, snr_ours, snr_sox, c.alias_hz, stop_ours, stop_sox);
      // The rate is part of each key, so the second case does not overwrite the first one's
      // figures.
      RecordProperty(fmt::format("snr_ours_{}", c.rate), fmt::format("{:.1f}", snr_ours));
      RecordProperty(fmt::format("snr_sox_{}", c.rate), fmt::format("{:.1f}", snr_sox));
      RecordProperty(fmt::format("stopband_ours_{}", c.rate), fmt::format("{:.1f}", stop_ours));
      RecordProperty(fmt::format("stopband_sox_{}", c.rate), fmt::format("{:.1f}", stop_sox));
    } else {
      std::printf("resampler %u -> 16000: SNR ours %.1f dB, attenuation ours %.1f dB (sox not found)\n", c.rate,
                  snr_ours, stop_ours);
    }
  }
}

// Exact equality is possible because the converter only ever sees chunks of 1024, however the
// input was split. Both runs process 23 whole chunks of the 24000 samples and flush the same 448
// left over.
TEST(Resampler, ChunkingDoesNotChangeTheOutput) {
  const auto in = tone(440, 48000, 0.5, 0.3);
  const auto a = convert_ours(in, 48000, 1);
  const auto b = convert_ours(in, 48000, 4096);
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
}

TEST(Resampler, SixteenKilohertzPassesThroughUntouched) {
  Resampler r(16000);
  EXPECT_TRUE(r.passthrough());
  const std::vector<float> in = {0.1f, -0.2f, 0.3f};
  EXPECT_EQ(r.push(in), in);
  EXPECT_TRUE(r.flush().empty());
}

TEST(Resampler, NothingComesOutBeforeAWholeChunk) {
  Resampler r(48000);
  std::vector<float> in(1023, 0.25f);
  EXPECT_TRUE(r.push(in).empty());
  const auto one_more = r.push(std::vector<float>{0.25f});
  // 1024 / 3 is 341.33, so a chunk yields 341 or 342 samples depending on where the output
  // positions fall.
  EXPECT_GE(one_more.size(), 341u);
  EXPECT_LE(one_more.size(), 342u);
  // A flush with nothing pending gives nothing; one pending sample gives a whole chunk's worth.
  EXPECT_TRUE(r.flush().empty());
  Resampler s(48000);
  s.push(std::vector<float>{0.5f});
  const auto tail = s.flush();
  EXPECT_GE(tail.size(), 341u);
  EXPECT_LE(tail.size(), 342u);
}

TEST(Resampler, ToI16ScalesClampsAndTruncates) {
  using audio::resample::to_i16;
  struct Case { float in; std::int16_t out; };
  // -1.00001 scales to about -32767.3 and truncates back to -32767 without reaching the clamp,
  // while -1.1 scales to about -36044 and is clamped to -32768. NaN needs its own case, as
  // clamping would not remove it.
  for (const Case c : {Case{1.0f, 32767}, Case{-1.0f, -32767}, Case{0.5f, 16383}, Case{-0.5f, -16383},
                       Case{1.5f, 32767}, Case{-1.00001f, -32767}, Case{-1.1f, -32768}, Case{NAN, 0},
                       Case{0.0f, 0}})
    EXPECT_EQ(to_i16(c.in), c.out) << c.in;
}

}  // namespace
