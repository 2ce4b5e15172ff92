#pragma once
// Mono float samples at the device rate in, 50 ms frames of 16 kHz signed 16-bit
// audio out, each with its loudness and the audio time up to its end.
#include <cstdint>
#include <span>
#include <vector>

#include "audio/resample.h"
#include "base/audio_frame.h"

namespace audio::pipeline {

// A frame made of the given 16-bit samples; `emitted_after` counts every sample
// produced up to its end, this frame included.
Frame make_frame(std::vector<std::int16_t> samples, std::uint64_t emitted_after);

// RMS over 32767: 0 for silence, 1.0 for a full-scale square wave.
float level_of(std::span<const std::int16_t> samples);

class Pipeline {
 public:
  explicit Pipeline(std::uint32_t input_rate);

  // Every whole frame this call completes, oldest first.
  std::vector<Frame> push(std::span<const float> samples);
  // The remaining frames at the end of the stream, the last one possibly short.
  std::vector<Frame> flush();

 private:
  void drain_frames(std::vector<Frame>& out);
  Frame cut(std::size_t n);

  resample::Resampler resampler_;
  std::vector<float> pending_;
  std::uint64_t emitted_ = 0;
};

}  // namespace audio::pipeline
