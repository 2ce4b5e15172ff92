#include "audio/input_stream.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace audio::capture {

using error::AudioError;

namespace {

template <class T>
float to_float(T value);
template <>
float to_float<float>(float value) { return value; }
template <>
float to_float<std::int16_t>(std::int16_t value) { return static_cast<float>(value) / 32767.0f; }
template <>
float to_float<std::uint16_t>(std::uint16_t value) {
  return (static_cast<float>(value) - 32768.0f) / 32768.0f;
}

template <class T>
void mix(const T* data, std::size_t samples, std::uint16_t channels, ring::SampleRing& ring,
         std::atomic<std::uint64_t>& overflow) {
  const std::size_t c = channels == 0 ? 1 : channels;
  const std::size_t frames = samples / c;
  const std::size_t free = ring.free_slots();
  if (frames > free) overflow.fetch_add(frames - free, std::memory_order_relaxed);
  const std::size_t take = std::min(frames, free);
  for (std::size_t f = 0; f < take; ++f) {
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += to_float<T>(data[f * c + ch]);
    ring.put_unchecked(f, sum / static_cast<float>(c));
  }
  if (take) ring.commit(take);
}

}  // namespace

void deliver(alsa::SampleFormat format, std::uint16_t channels, const void* data, std::size_t samples,
             ring::SampleRing& ring, std::atomic<std::uint64_t>& overflow) {
  switch (format) {
    case alsa::SampleFormat::f32: mix(static_cast<const float*>(data), samples, channels, ring, overflow); break;
    case alsa::SampleFormat::i16:
      mix(static_cast<const std::int16_t*>(data), samples, channels, ring, overflow);
      break;
    case alsa::SampleFormat::u16:
      mix(static_cast<const std::uint16_t*>(data), samples, channels, ring, overflow);
      break;
    default: break;  // build_stream refuses every other format
  }
}

AudioError classify_build_error(const alsa::DeviceError& failure) {
  switch (failure.kind) {
    case alsa::DeviceError::Kind::not_available: return AudioError::of(AudioError::Kind::noDevice);
    case alsa::DeviceError::Kind::backend: {
      std::string lower = failure.text;
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (lower.find("busy") != std::string::npos || lower.find("in use") != std::string::npos ||
          lower.find("already") != std::string::npos)
        return AudioError::of(AudioError::Kind::busy);
      return AudioError::unknown(failure.text);
    }
    default: return AudioError::unknown(failure.text);
  }
}

std::expected<std::unique_ptr<alsa::Stream>, AudioError> build_stream(const alsa::Device& device,
                                                                      const alsa::StreamConfig& config,
                                                                      const StreamShared& shared) {
  if (config.format != alsa::SampleFormat::f32 && config.format != alsa::SampleFormat::i16 &&
      config.format != alsa::SampleFormat::u16)
    return std::unexpected(
        AudioError::unknown("unsupported input sample format: " + alsa::format_name(config.format)));
  auto ring = shared.ring;
  auto overflow = shared.overflow;
  auto lost = shared.device_lost;
  const alsa::SampleFormat format = config.format;
  const std::uint16_t channels = config.channels;
  auto stream = alsa::build_input_stream(
      device, config,
      [ring, overflow, format, channels](const void* data, std::size_t samples) {
        deliver(format, channels, data, samples, *ring, *overflow);
      },
      [lost] { lost->store(true, std::memory_order_seq_cst); });
  if (!stream) return std::unexpected(classify_build_error(stream.error()));
  return std::move(*stream);
}

bool drain_ring(pipeline::Pipeline& pipeline, ring::SampleRing& ring,
                const std::function<void(const pipeline::Frame&)>& on_frame) {
  const std::size_t count = ring.available();
  if (count == 0) return false;
  const auto [first, second] = ring.peek(count);
  for (const auto& frame : pipeline.push(first)) on_frame(frame);
  if (!second.empty())
    for (const auto& frame : pipeline.push(second)) on_frame(frame);
  ring.release(count);
  return true;
}

}  // namespace audio::capture
