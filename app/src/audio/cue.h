#pragma once
// The five dictation cues: synthesised from a few numbers at the rate of the
// device they play on, played on a short-lived thread of their own, never waited for.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio/cue_state.h"

namespace audio::cue {

enum class Cue : std::uint8_t { Start = 0, Stop = 1, Discard = 2, Ready = 3, NothingHeard = 4 };

std::string_view name(Cue cue);

struct Partial {
  float ratio;     // multiple of the note's momentary frequency
  float level;     // relative to the fundamental
  float decay_ms;  // its own extra decay
};

struct Note {
  std::vector<Partial> partials;
  float start_ms;
  float duration_ms;
  float start_hz;
  float end_hz;
  float second_harmonic;
  float decay_ms;
  float strike;
};

struct CueSpec {
  std::optional<float> room;
  std::vector<Note> notes;
  float length_ms;
  float peak;
};

const CueSpec& spec(Cue cue);

// The cue at `sample_rate`, mono, normalised to its peak.
std::vector<float> render(Cue cue, std::uint32_t sample_rate);
// A small room (four combs, two allpasses) mixed in at `amount`, in place.
void apply_room(std::span<float> samples, std::uint32_t sample_rate, float amount);

// The Start cue's link to the dictation: its mask cell and when the capture opened.
struct StartCueHook {
  SharedMaskCell cell;
  std::chrono::steady_clock::time_point capture_opened;
};

// What the first output callback saw; read by the cue's thread once the stream is gone.
struct FirstCallback {
  std::atomic<std::uint64_t> after_capture_us{0};
  std::atomic<std::uint64_t> playback_delay_us{0};
  std::atomic<bool> seen{false};
};

// The playback state the output callback owns.
struct Feed {
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point capture_opened;
  std::shared_ptr<const std::vector<float>> samples;
  std::shared_ptr<std::atomic<bool>> done;
  std::shared_ptr<std::atomic<std::uint64_t>> last_callback_us;
  std::shared_ptr<std::atomic<std::uint64_t>> largest_buffer;
  std::shared_ptr<FirstCallback> first_callback;
  std::uint64_t position = 0;
  std::uint64_t tail_frames = 0;
  std::uint64_t max_frames = 0;
  bool first = true;

  // The bookkeeping at the top of every callback.
  void on_callback(std::uint64_t frames, std::chrono::steady_clock::time_point callback_instant,
                   std::chrono::steady_clock::time_point playback_instant);
  // The next mono value, or silence past the cue; sets `done` once the cue, 80 ms
  // and two of the largest buffers have gone out.
  float next();
};

// Values written for a float in each output format.
float to_f32(float x);
std::int32_t to_i32(float x);
std::int16_t to_i16(float x);
std::uint16_t to_u16(float x);

// Plays the cue to its end on the calling thread; the failure's message otherwise.
std::expected<void, std::string> play_blocking(Cue cue, const StartCueHook* hook);
// Plays the cue on a "dictation-cue" thread and returns at once.
void play(Cue cue, std::optional<StartCueHook> hook = std::nullopt);

}  // namespace audio::cue
