#pragma once
// The microphone's input side, shared by a dictation's capture and the level
// monitor: a stream whose callback mixes every device buffer to mono floats and
// puts them in the hand-off ring, and the consumer's routine that empties it.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>

#include "audio/alsa.h"
#include "audio/error.h"
#include "audio/pipeline.h"
#include "audio/ring.h"

namespace audio::capture {

// What the device callback shares with the consuming thread.
struct StreamShared {
  std::shared_ptr<ring::SampleRing> ring;
  std::shared_ptr<std::atomic<bool>> device_lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> overflow = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// Mixes one interleaved buffer of `samples` values to mono and writes what fits
// into the ring; the newest frames that do not fit are dropped and counted. Never
// allocates, locks or waits.
void deliver(alsa::SampleFormat format, std::uint16_t channels, const void* data, std::size_t samples,
             ring::SampleRing& ring, std::atomic<std::uint64_t>& overflow);

// A built, not yet started input stream of the device's default format.
std::expected<std::unique_ptr<alsa::Stream>, error::AudioError> build_stream(const alsa::Device& device,
                                                                             const alsa::StreamConfig& config,
                                                                             const StreamShared& shared);

error::AudioError classify_build_error(const alsa::DeviceError& failure);

// Feeds everything in the ring through the pipeline, calling `on_frame` for each
// completed frame; false when the ring was empty.
bool drain_ring(pipeline::Pipeline& pipeline, ring::SampleRing& ring,
                const std::function<void(const pipeline::Frame&)>& on_frame);

}  // namespace audio::capture
