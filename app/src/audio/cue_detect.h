#pragma once
// Finding our own Start cue in a recording, where it really played (in the
// first second, or as late as the Start cue's thread says it sounded, up to
// ten seconds in), so that recognition can skip it: a matched filter over band-passed 8 kHz audio with a
// level and a pitch test, and the masking of the stretch where it was heard.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/cue_state.h"
#include "base/audio_frame.h"

namespace audio::cue {

struct NoteTemplate {
  std::vector<float> samples;  // zero mean
  std::size_t offset = 0;      // within the decimated cue
  double energy = 0.0;
};

struct PitchProbe {
  std::vector<float> cos_table;  // 520 values, Hann-windowed
  std::vector<float> sin_table;
};

struct CueOutcome {
  bool heard = false;
  float score = 0.0f;
  std::uint64_t onset = 0;  // in 16 kHz samples
};

// The band-pass (500 to 2000 Hz, 4th-order Butterworth at 16 kHz) and the
// decimation by 2 that both the cue's copy and the microphone go through.
struct BandDecimator {
  double s1 = 0, s2 = 0, t1 = 0, t2 = 0;
  bool holding = false;
  double held = 0;
  // Filters x; returns true and the decimated value every second call.
  bool push(double x, float& out);
};

struct CueDetector {
  BandDecimator filter;
  NoteTemplate templates[2];
  PitchProbe probes[2];
  std::vector<float> decimated;
  std::vector<double> sums;     // sums[k]: sum of the first k decimated samples
  std::vector<double> squares;  // the same for their squares
  std::vector<float> scores;    // one per scored offset
  std::size_t span = 0;         // template span (1160)
  std::size_t last_offset = 8000;
  float best_score = 0.0f;
  std::size_t best_offset = 0;
  float best_passing = 0.0f;
  std::size_t best_passing_offset = 0;
};

class CueListener {
 public:
  CueListener(SharedMaskCell cell, std::string id);

  // One frame's samples (16 kHz mono); may decide and settle the cell.
  void hear(std::span<const std::int16_t> samples);
  // Decides on what was scored if the search is still open.
  void finish();
  // The span of a cell Settled with one.
  std::optional<CueSpan> span() const;

  bool searching() const { return detector_.has_value(); }

 private:
  void settle(const CueOutcome& outcome, bool at_end);
  CueOutcome choose_onset() const;
  CueOutcome decide_open() const;

  std::string id_;
  SharedMaskCell cell_;
  std::optional<CueDetector> detector_;
};

// The live recognition's view of the cell.
class CueMask {
 public:
  explicit CueMask(SharedMaskCell cell) : cell_(std::move(cell)) {}
  // The frame itself, a masked copy, or nothing while the search still runs.
  std::optional<pipeline::Frame> apply(const pipeline::Frame& frame) const;

 private:
  SharedMaskCell cell_;
};

// The masking rule at one position p of the 16 kHz recording.
std::int16_t mask_sample(std::int16_t v, std::int64_t p, const CueSpan& span);
// A masked copy of a frame whose samples reach the span, else the same frame.
pipeline::Frame mask_frame(const pipeline::Frame& frame, const CueSpan& span);
// A stored recording, masked in place where the span reaches.
std::vector<std::int16_t> mask_recording(std::vector<std::int16_t> samples, std::optional<CueSpan> span);

}  // namespace audio::cue
