#pragma once
// Device-rate mono audio to 16 kHz: a windowed-sinc converter of our own for any
// rate ratio, fed in fixed chunks of 1024 input samples.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace audio::resample {

inline constexpr std::size_t chunk_samples = 1024;
inline constexpr std::size_t sinc_taps = 256;
inline constexpr std::size_t oversampling = 128;
// The cutoff a 256-tap squared Blackman-Harris sinc allows, as a fraction of the
// Nyquist frequency of the lower rate.
inline constexpr double cutoff = 0.9470547;

// The sinc interpolator proper. Its table holds 256 x 128 points of the windowed
// sinc; a tap weight between two table points is the cubic (four-point Lagrange)
// interpolation of its neighbours. Positions are kept as exact fractions of the
// two rates, so a stream of any length never drifts. Output sample j is centred
// 128 input samples behind input position j / ratio (the filter's half length),
// which is the converter's delay; it is not compensated.
class SincConverter {
 public:
  SincConverter(std::uint32_t input_rate, std::uint32_t output_rate);

  // Consumes exactly one chunk of 1024 samples, the first `real` of them real
  // and the rest treated as zeros (real = 1024 for a whole chunk), and writes the
  // output samples the chunk completes into `out`. Returns how many it wrote.
  std::size_t process(std::span<const float> chunk, std::size_t real, std::span<float> out);

  // The most samples one chunk can produce.
  std::size_t max_output() const { return max_output_; }

 private:
  const float* filter_for(std::uint64_t phase);
  void interpolate_filter(std::uint64_t phase, float* taps) const;

  std::uint64_t step_num_;   // input samples per output sample = step_num_ / step_den_
  std::uint64_t step_den_;
  std::vector<float> table_;           // 1 + 32768 + 3 points, zero padded at both ends
  std::vector<float> history_;         // 255 previous input samples, then the chunk
  std::vector<float> phase_filters_;   // cached per-phase tap sets, when few phases exist
  std::vector<float> scratch_;         // one tap set for uncached phases
  std::uint64_t consumed_ = 0;         // input samples taken so far
  std::uint64_t next_out_ = 0;         // index of the next output sample
  std::size_t max_output_ = 0;
};

class Resampler {
 public:
  explicit Resampler(std::uint32_t input_rate);

  // Converted 16 kHz samples; none until a whole chunk has gathered.
  std::vector<float> push(std::span<const float> samples);
  // The tail: the last partial chunk padded with zeros. Call once, at the end.
  std::vector<float> flush();

  bool passthrough() const { return !converter_; }

 private:
  std::size_t process_chunk(std::optional<std::size_t> partial);

  std::unique_ptr<SincConverter> converter_;
  std::vector<float> input_;
  std::vector<float> output_;
};

// 32-bit float to signed 16-bit: scale by 32767, clamp, truncate toward zero; NaN is 0.
std::int16_t to_i16(float sample);

}  // namespace audio::resample
