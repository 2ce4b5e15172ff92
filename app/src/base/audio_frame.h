#pragma once
// The one form every captured signal takes inside the program once resampled:
// 50 ms of 16 kHz mono signed 16-bit audio with its loudness. The capture
// session, the recording writer and the recognition session all pass these
// around, so copying one must not copy its samples.
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace audio::pipeline {

inline constexpr std::size_t frame_samples = 800;
inline constexpr std::uint32_t target_rate = 16000;

struct Frame {
  // Shared and immutable: 800 samples, except the last frame of a stream (1 to 799).
  std::shared_ptr<const std::vector<std::int16_t>> samples;
  // RMS of the samples divided by 32767: 0 for silence, 1.0 for a full-scale square wave.
  float level = 0.0f;
  // Milliseconds of 16 kHz audio produced up to the end of this frame.
  std::uint64_t elapsed_ms = 0;

  std::span<const std::int16_t> view() const {
    return samples ? std::span<const std::int16_t>(*samples) : std::span<const std::int16_t>();
  }
};

}  // namespace audio::pipeline
