#include "audio/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>
#include <stdexcept>

#include "base/audio_frame.h"

namespace audio::resample {
namespace {

constexpr std::size_t table_points = sinc_taps * oversampling;  // 32,768
constexpr std::size_t table_lead = 1;  // one zero before point 0 for the cubic's left neighbour
// Above this many distinct fractional positions the tap sets are interpolated per
// output sample instead of cached (a cache of 2048 x 256 floats is 2 MiB).
constexpr std::uint64_t max_cached_phases = 2048;

// Squared Blackman-Harris (four terms) over `n` points.
double squared_blackman_harris(std::size_t i, std::size_t n) {
  const double x = 2.0 * std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1);
  const double w = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  return w * w;
}

double sinc(double x) {
  if (x == 0.0) return 1.0;
  const double px = std::numbers::pi * x;
  return std::sin(px) / px;
}

// Four-point Lagrange interpolation at t in [0, 1) between y1 and y2.
inline float cubic(float y0, float y1, float y2, float y3, float t) {
  const float a1 = -(1.0f / 3.0f) * y0 - 0.5f * y1 + y2 - (1.0f / 6.0f) * y3;
  const float a2 = 0.5f * (y0 + y2) - y1;
  const float a3 = 0.5f * (y1 - y2) + (1.0f / 6.0f) * (y3 - y0);
  return y1 + t * (a1 + t * (a2 + t * a3));
}

// The inner loop of the converter: 256 multiply-adds. Built for AVX2 as well as
// the baseline, the faster one chosen when the program loads.
__attribute__((target_clones("avx2,fma", "default"))) float dot256(const float* a, const float* b) {
  float acc[16] = {};
  for (std::size_t i = 0; i < sinc_taps; i += 16)
    for (std::size_t k = 0; k < 16; ++k) acc[k] += a[i + k] * b[i + k];
  float sum = 0.0f;
  for (float v : acc) sum += v;
  return sum;
}

}  // namespace

SincConverter::SincConverter(std::uint32_t input_rate, std::uint32_t output_rate) {
  const std::uint64_t g = std::gcd<std::uint64_t, std::uint64_t>(input_rate, output_rate);
  step_num_ = input_rate / g;
  step_den_ = output_rate / g;
  const double ratio = static_cast<double>(output_rate) / static_cast<double>(input_rate);
  const double fc = ratio >= 1.0 ? cutoff : cutoff * ratio;

  table_.assign(table_lead + table_points + 3, 0.0f);
  std::vector<double> raw(table_points);
  double total = 0.0;
  for (std::size_t m = 0; m < table_points; ++m) {
    const double u = (static_cast<double>(m) - static_cast<double>(table_points / 2)) / oversampling;
    raw[m] = fc * sinc(fc * u) * squared_blackman_harris(m, table_points);
    total += raw[m];
  }
  // Unity gain at 0 Hz: every fractional position sums its 256 taps to about 1.
  const double scale = static_cast<double>(oversampling) / total;
  for (std::size_t m = 0; m < table_points; ++m) table_[table_lead + m] = static_cast<float>(raw[m] * scale);

  history_.assign(sinc_taps - 1 + chunk_samples, 0.0f);
  scratch_.assign(sinc_taps, 0.0f);
  if (step_den_ <= max_cached_phases) {
    phase_filters_.resize(step_den_ * sinc_taps);
    for (std::uint64_t phase = 0; phase < step_den_; ++phase)
      interpolate_filter(phase, phase_filters_.data() + phase * sinc_taps);
  }
  max_output_ = static_cast<std::size_t>(static_cast<double>(chunk_samples) * ratio + 10.0);
}

// Tap n of output sample j weighs input sample I - 255 + n, where I = floor(j * num / den)
// and r = (j * num mod den) / den is the fractional part; its weight is the sinc
// at u = n - 127 - r, table point 128 (n + 1) - 128 r.
void SincConverter::interpolate_filter(std::uint64_t phase, float* taps) const {
  const double position = static_cast<double>(oversampling) *
                          (1.0 - static_cast<double>(phase) / static_cast<double>(step_den_));
  const auto whole = static_cast<std::size_t>(position);  // 1 to 128
  const auto t = static_cast<float>(position - static_cast<double>(whole));
  for (std::size_t n = 0; n < sinc_taps; ++n) {
    const float* p = table_.data() + table_lead + n * oversampling + whole;
    taps[n] = cubic(p[-1], p[0], p[1], p[2], t);
  }
}

const float* SincConverter::filter_for(std::uint64_t phase) {
  if (!phase_filters_.empty()) return phase_filters_.data() + phase * sinc_taps;
  interpolate_filter(phase, scratch_.data());
  return scratch_.data();
}

std::size_t SincConverter::process(std::span<const float> chunk, std::size_t real, std::span<float> out) {
  float* fresh = history_.data() + (sinc_taps - 1);
  const std::size_t kept = std::min(real, std::min(chunk.size(), chunk_samples));
  std::copy_n(chunk.data(), kept, fresh);
  std::fill(fresh + kept, fresh + chunk_samples, 0.0f);

  const std::uint64_t base = consumed_;  // input index of fresh[0]
  consumed_ += chunk_samples;
  std::size_t written = 0;
  // Output j needs inputs up to floor(j * num / den); produce every j that fits.
  while (next_out_ * step_num_ < consumed_ * step_den_ && written < out.size()) {
    const std::uint64_t pos = next_out_ * step_num_;
    const std::uint64_t whole = pos / step_den_;
    const std::uint64_t phase = pos % step_den_;
    // First tap sits at input whole - 255, which is history_[whole - base].
    const float* x = history_.data() + (whole - base);
    out[written++] = dot256(x, filter_for(phase));
    ++next_out_;
  }
  // Keep the last 255 inputs for the next chunk's first outputs.
  std::copy(history_.end() - static_cast<std::ptrdiff_t>(sinc_taps - 1), history_.end(), history_.begin());
  return written;
}

Resampler::Resampler(std::uint32_t input_rate) {
  if (input_rate == 0 || input_rate == pipeline::target_rate) return;  // 0: nothing sensible to convert
  converter_ = std::make_unique<SincConverter>(input_rate, pipeline::target_rate);
  input_.reserve(2 * chunk_samples);
  output_.assign(converter_->max_output(), 0.0f);
}

std::size_t Resampler::process_chunk(std::optional<std::size_t> partial) {
  const std::size_t real = partial.value_or(chunk_samples);
  const std::size_t n = converter_->process(std::span<const float>(input_.data(), chunk_samples), real, output_);
  if (n > output_.size())
    throw std::logic_error("a full or explicitly partial chunk at the declared ratio cannot fail");
  return n;
}

std::vector<float> Resampler::push(std::span<const float> samples) {
  if (!converter_) return std::vector<float>(samples.begin(), samples.end());
  std::vector<float> result;
  std::size_t offset = 0;
  while (offset < samples.size()) {
    const std::size_t take = std::min(samples.size() - offset, chunk_samples - input_.size());
    input_.insert(input_.end(), samples.begin() + static_cast<std::ptrdiff_t>(offset),
                  samples.begin() + static_cast<std::ptrdiff_t>(offset + take));
    offset += take;
    if (input_.size() == chunk_samples) {
      const std::size_t n = process_chunk(std::nullopt);
      result.insert(result.end(), output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
      input_.clear();
    }
  }
  return result;
}

std::vector<float> Resampler::flush() {
  if (!converter_ || input_.empty()) return {};
  const std::size_t real = input_.size();
  input_.resize(chunk_samples, 0.0f);
  const std::size_t n = process_chunk(real);
  input_.clear();
  return std::vector<float>(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(n));
}

std::int16_t to_i16(float sample) {
  if (std::isnan(sample)) return 0;
  const float scaled = std::clamp(sample * 32767.0f, -32768.0f, 32767.0f);
  return static_cast<std::int16_t>(scaled);  // conversion truncates toward zero
}

}  // namespace audio::resample
