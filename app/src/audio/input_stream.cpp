/*
 * Carries microphone audio from the device callbacks to the consumer through a ring. The stream's
 * callbacks pass buffers to a RingFeeder, which mixes them to mono and adds up what was lost as
 * one open gap. That gap goes into the ring before the next audio that fits. On the other side the
 * drain routines hand out samples and gaps in order, with zeros for each gap, either raw or
 * through the pipeline.
 */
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
// Dividing by 32767 maps the largest value to exactly 1.0; -32768 comes out just below -1.0.
template <>
float to_float<std::int16_t>(std::int16_t value) { return static_cast<float>(value) / 32767.0f; }
template <>
float to_float<std::uint16_t>(std::uint16_t value) {
  // Unsigned samples rest at 32768, which becomes 0.0; 0 becomes -1.0 and 65535 lands just under
  // 1.0.
  return (static_cast<float>(value) - 32768.0f) / 32768.0f;
}

}  // namespace

// Totals and counters change only after the ring has accepted the gap. If it refuses, the gap
// stays open, may grow, and is offered again with a later buffer.
bool RingFeeder::close_gap() {
  if (gap_dropped_ == 0 && gap_overflow_ == 0) return true;
  std::uint64_t overflow = gap_overflow_;
  if (rate_ != 0) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started_);
    // Whole milliseconds since the first buffer, plus 1000 of slack, times the rate. Two seconds
    // in at 48000 Hz this gives 3000 * 48000 / 1000 = 144000 samples; with 100000 already known,
    // at most 44000 of overflow are told.
    const std::uint64_t could = (static_cast<std::uint64_t>(us.count()) / 1000 + 1000) * rate_ / 1000;
    const std::uint64_t known = accounted_ + ring_.written() + gap_dropped_;
    // The comparison comes first because the values are unsigned: subtracting a larger known would
    // wrap to a huge number and lift the limit.
    overflow = std::min(overflow, could > known ? could - known : 0);
  }
  if (!ring_.put_gap(gap_dropped_ + overflow)) return false;
  accounted_ += gap_dropped_ + overflow;
  overflow_.fetch_add(overflow, std::memory_order_relaxed);
  overrun_.fetch_add(gap_dropped_, std::memory_order_relaxed);
  gap_dropped_ = gap_overflow_ = 0;
  return true;
}

template <class T>
void RingFeeder::mix(const T* data, std::size_t samples, std::uint16_t channels) {
  const std::size_t c = channels == 0 ? 1 : channels;
  // Integer division leaves out an incomplete last frame: five values in two channels make two
  // frames.
  const std::size_t frames = samples / c;
  if (started_ == std::chrono::steady_clock::time_point{}) started_ = std::chrono::steady_clock::now();
  // A gap is told once audio can go on after it (one stall, one gap), and
  // nothing newer goes in before it: it would come too early.
  const std::size_t free = ring_.free_slots();
  // With no free slot the gap is not even offered, and with a gap the ring refuses nothing is
  // taken. With 10 slots free and 25 frames, 10 are written and 15 join the open gap.
  const std::size_t take = free > 0 && close_gap() ? std::min(frames, free) : 0;
  if (frames > take) gap_overflow_ += frames - take;
  for (std::size_t f = 0; f < take; ++f) {
    float sum = 0.0f;
    for (std::size_t ch = 0; ch < c; ++ch) sum += to_float<T>(data[f * c + ch]);
    ring_.put_unchecked(f, sum / static_cast<float>(c));
  }
  if (take) ring_.commit(take);
}

void RingFeeder::deliver(alsa::SampleFormat format, std::uint16_t channels, const void* data, std::size_t samples) {
  switch (format) {
    case alsa::SampleFormat::f32: mix(static_cast<const float*>(data), samples, channels); break;
    case alsa::SampleFormat::i16: mix(static_cast<const std::int16_t*>(data), samples, channels); break;
    case alsa::SampleFormat::u16: mix(static_cast<const std::uint16_t*>(data), samples, channels); break;
    default: break;  // build_stream refuses every other format
  }
}

void RingFeeder::device_dropped(std::size_t frames) {
  if (frames == 0) return;
  // Only the open gap grows here. The next buffer that finds room tells it, which puts the silence
  // ahead of that buffer's audio.
  gap_dropped_ += frames;
}

AudioError classify_build_error(const alsa::DeviceError& failure) {
  switch (failure.kind) {
    case alsa::DeviceError::Kind::not_available: return AudioError::of(AudioError::Kind::noDevice);
    case alsa::DeviceError::Kind::backend: {
      // The lower-case copy serves only the search; an unmatched failure keeps its original text.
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
  // The feeder lives with the stream's callbacks, which run on one thread; it
  // holds the shared counters and ring alive with it.
  struct Fed {
    // The feeder holds plain references to the ring and counters, so their owning pointers must
    // live as long as it does.
    StreamShared shared;
    RingFeeder feeder;
  };
  auto fed = std::make_shared<Fed>(
      Fed{shared, RingFeeder(*shared.ring, *shared.overflow, *shared.overrun, config.sample_rate)});
  auto lost = shared.device_lost;
  const alsa::SampleFormat format = config.format;
  const std::uint16_t channels = config.channels;
  auto stream = alsa::build_input_stream(
      device, config,
      [fed, format, channels](const void* data, std::size_t samples) {
        fed->feeder.deliver(format, channels, data, samples);
      },
      [lost] { lost->store(true, std::memory_order_seq_cst); },
      [fed](std::size_t frames) { fed->feeder.device_dropped(frames); });
  if (!stream) return std::unexpected(classify_build_error(stream.error()));
  return std::move(*stream);
}

bool drain_ring_pieces(ring::SampleRing& ring, const std::function<void(std::span<const float>)>& piece,
                       DrainedGaps* gaps) {
  static const std::vector<float> silence(4800, 0.0f);
  bool any = false;
  for (;;) {
    // The count must be read before the gap. The feeder tells a gap before committing newer audio,
    // so reading the gap first could miss one and then count samples that belong after it.
    const std::size_t available = ring.available();
    const auto gap = ring.front_gap();
    const std::uint64_t read = ring.read_position();
    // A gap beyond the samples just counted waits for a later call.
    const bool gap_now = gap && gap->at <= read + available;
    const std::size_t count = gap_now ? static_cast<std::size_t>(gap->at - read) : available;
    if (count > 0) {
      const auto [first, second] = ring.peek(count);
      piece(first);
      if (!second.empty()) piece(second);
      // Released only after both pieces are used, since the feeder may then overwrite those slots.
      ring.release(count);
      if (gaps) gaps->samples += count;
      any = true;
    }
    if (!gap_now) return any;
    if (gaps) {
      // The position is noted before the length is added: after 10 samples, a gap of 15 is stored
      // as (10, 15) and the total becomes 25.
      gaps->pending.emplace_back(gaps->samples, gap->length);
      gaps->samples += gap->length;
    }
    // Long gaps go out in blocks of the shared zero buffer: 100000 samples make 20 blocks of 4800
    // and one of 4000.
    for (std::uint64_t left = gap->length; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, silence.size()));
      piece(std::span<const float>(silence.data(), n));
      left -= n;
    }
    ring.pop_gap();
    any = true;
  }
}

bool drain_ring(pipeline::Pipeline& pipeline, ring::SampleRing& ring,
                const std::function<void(const pipeline::Frame&)>& on_frame, DrainedGaps* gaps) {
  return drain_ring_pieces(
      ring, [&](std::span<const float> samples) {
        for (const auto& frame : pipeline.push(samples)) on_frame(frame);
      },
      gaps);
}

}  // namespace audio::capture
