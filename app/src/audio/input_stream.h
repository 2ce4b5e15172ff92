#pragma once
// The microphone's input side, shared by a dictation's capture and the level
// monitor: a stream whose callback mixes every device buffer to mono floats and
// puts them in the hand-off ring, and the consumer's routine that empties it.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <utility>
#include <vector>
#include <memory>

#include "audio/alsa.h"
#include "audio/error.h"
#include "audio/pipeline.h"
#include "audio/ring.h"

namespace audio::capture {

// What the device callback shares with the consuming thread. The two loss
// counters only grow, in device samples: `overflow` counts what arrived while
// the ring was full, `overrun` what the device itself dropped because it was
// not read in time.
struct StreamShared {
  std::shared_ptr<ring::SampleRing> ring;
  std::shared_ptr<std::atomic<bool>> device_lost = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> overflow = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<std::uint64_t>> overrun = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The device side of the ring. Each buffer is mixed to mono and written as far
// as there is room; what is lost (no room, or dropped by the device) is told to
// the consumer as a gap of its length before anything newer goes in, and the
// consumer puts silence in its place: everything after a loss keeps its place
// in time. Never allocates, locks or waits.
class RingFeeder {
 public:
  // With a `rate`, a gap of a full ring counts no more than a device at that
  // rate can have delivered since it started (a second of slack beside it): a
  // burst after a stall is counted whole, a device faster than real time (a
  // file) does not become hours of silence.
  RingFeeder(ring::SampleRing& ring, std::atomic<std::uint64_t>& overflow, std::atomic<std::uint64_t>& overrun,
             std::uint32_t rate = 0)
      : ring_(ring), overflow_(overflow), overrun_(overrun), rate_(rate) {}

  // One interleaved buffer of `samples` values.
  void deliver(alsa::SampleFormat format, std::uint16_t channels, const void* data, std::size_t samples);
  // The device dropped `frames` frames before the next buffer.
  void device_dropped(std::size_t frames);

 private:
  template <class T>
  void mix(const T* data, std::size_t samples, std::uint16_t channels);
  // Tells the open gap, if any; false when it cannot be told yet.
  bool close_gap();

  ring::SampleRing& ring_;
  std::atomic<std::uint64_t>& overflow_;
  std::atomic<std::uint64_t>& overrun_;
  std::uint32_t rate_;
  // The gap not told yet: what the device dropped, what found the ring full.
  std::uint64_t gap_dropped_ = 0;
  std::uint64_t gap_overflow_ = 0;
  std::chrono::steady_clock::time_point started_{};
  // Samples written or told as lost so far.
  std::uint64_t accounted_ = 0;
};

// A built, not yet started input stream of the device's default format.
std::expected<std::unique_ptr<alsa::Stream>, error::AudioError> build_stream(const alsa::Device& device,
                                                                             const alsa::StreamConfig& config,
                                                                             const StreamShared& shared);

error::AudioError classify_build_error(const alsa::DeviceError& failure);

// Where silence stood in for lost audio, in device samples of the stream as
// drained (earlier silences counted), so a loss is placed where it is heard.
struct DrainedGaps {
  std::uint64_t samples = 0;  // everything drained so far, silence included
  std::vector<std::pair<std::uint64_t, std::uint64_t>> pending;  // (at, length) not yet told
};

// Takes everything in the ring, oldest first, as pieces of samples, with
// silence of each gap's length in its place, noted in `gaps` when given;
// false when there was nothing.
bool drain_ring_pieces(ring::SampleRing& ring, const std::function<void(std::span<const float>)>& piece,
                       DrainedGaps* gaps = nullptr);

// Feeds everything in the ring through the pipeline, calling `on_frame` for each
// completed frame; false when the ring was empty.
bool drain_ring(pipeline::Pipeline& pipeline, ring::SampleRing& ring,
                const std::function<void(const pipeline::Frame&)>& on_frame, DrainedGaps* gaps = nullptr);

}  // namespace audio::capture
