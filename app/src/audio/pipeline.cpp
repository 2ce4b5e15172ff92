/*
 * Collects 16 kHz float samples in `pending_`, converted first unless the device already runs at
 * that rate, and cuts them from the front into 16-bit frames. `push` and `flush` share
 * `drain_frames` and `cut`, so `emitted_` advances in one place and each frame's time follows from
 * it. `flush` belongs after the last `push`: it pads the resampler's partial chunk with zeros and
 * may emit a short frame.
 */
#include "audio/pipeline.h"

#include <cmath>
#include <memory>

namespace audio::pipeline {

float level_of(std::span<const std::int16_t> samples) {
  if (samples.empty()) return 0.0f;
  double sum = 0.0;
  for (std::int16_t s : samples) sum += static_cast<double>(s) * static_cast<double>(s);
  // -32768 is not clamped, so a block of it gives slightly more than 1.0.
  return static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())) / 32767.0);
}

Frame make_frame(std::vector<std::int16_t> samples, std::uint64_t emitted_after) {
  Frame frame;
  frame.level = level_of(samples);
  // Derived from the running total, so truncation never accumulates: 1599 samples give 1599000 /
  // 16000 = 99 ms.
  frame.elapsed_ms = emitted_after * 1000 / target_rate;
  frame.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(samples));
  return frame;
}

Pipeline::Pipeline(std::uint32_t input_rate) : resampler_(input_rate) { pending_.reserve(2 * frame_samples); }

Frame Pipeline::cut(std::size_t n) {
  std::vector<std::int16_t> block(n);
  for (std::size_t i = 0; i < n; ++i) block[i] = resample::to_i16(pending_[i]);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  emitted_ += n;
  return make_frame(std::move(block), emitted_);
}

void Pipeline::drain_frames(std::vector<Frame>& out) {
  while (pending_.size() >= frame_samples) out.push_back(cut(frame_samples));
}

std::vector<Frame> Pipeline::push(std::span<const float> samples) {
  std::vector<Frame> frames;
  if (resampler_.passthrough()) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
  } else {
    const std::vector<float> converted = resampler_.push(samples);
    pending_.insert(pending_.end(), converted.begin(), converted.end());
  }
  drain_frames(frames);
  return frames;
}

std::vector<Frame> Pipeline::flush() {
  std::vector<Frame> frames;
  const std::vector<float> tail = resampler_.flush();
  pending_.insert(pending_.end(), tail.begin(), tail.end());
  drain_frames(frames);
  if (!pending_.empty()) frames.push_back(cut(pending_.size()));
  return frames;
}

}  // namespace audio::pipeline
