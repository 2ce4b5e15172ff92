/*
 * Finds the Start cue in the recorded microphone signal and silences it, so that recognition does
 * not take it for speech. CueListener renders the same cue, passes it and the microphone through
 * equal filters down to 8 kHz, and slides the two notes along the recording until a match is clear
 * or the search range is used up. The result goes into the shared mask cell as a span in
 * milliseconds. CueMask reads the cell to mask live frames, and mask_recording() applies a span to
 * a whole recording. Offsets count 8 per millisecond, while onsets and sample positions count 16.
 */
#include "audio/cue_detect.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>

#include "audio/cue.h"
#include "platform/log.h"

namespace audio::cue {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::cue";
// Lowest correlation that counts as a match, on a scale where 1 is a perfect copy.
constexpr float threshold = 0.4f;
// Onsets are searched in the first second, and on as far as the cue is said to
// have sounded plus a second: on a loaded machine it plays late. At most the
// first ten seconds (offsets at 8 kHz); buffers are reserved for all of it.
constexpr std::size_t search_offsets = 8000;
constexpr std::size_t latest_offsets = 80'000;
constexpr std::size_t first_template_len = 640;  // the first note and the gap after it
// 65 ms at 8 kHz, the length of one tone, so a probe laid on the first note does not reach the
// second.
constexpr std::size_t probe_len = 520;
constexpr std::size_t decide_after = 160;        // 20 ms past the best match
// 5 ms, the stretch in which choose_onset() looks for the local peak.
constexpr std::size_t onset_window = 40;
// 10 ms at 16 kHz. mask_sample() divides by a literal 160, so the two must change together.
constexpr std::int64_t fade = 160;

// The range must not be empty, as the mean divides by its length. With the mean removed the
// template sums to zero, so a constant offset in the recording cancels out of the dot product and
// hear() can use raw samples.
NoteTemplate make_template(const std::vector<float>& cue, std::size_t from, std::size_t to) {
  NoteTemplate t;
  t.offset = from;
  double mean = 0.0;
  for (std::size_t i = from; i < to; ++i) mean += cue[i];
  mean /= static_cast<double>(to - from);
  t.samples.reserve(to - from);
  for (std::size_t i = from; i < to; ++i) {
    const auto v = static_cast<float>(static_cast<double>(cue[i]) - mean);
    t.samples.push_back(v);
    t.energy += static_cast<double>(v) * static_cast<double>(v);
  }
  return t;
}

PitchProbe make_probe(float hz) {
  PitchProbe probe;
  probe.cos_table.resize(probe_len);
  probe.sin_table.resize(probe_len);
  const float two_pi = 2.0f * std::numbers::pi_v<float>;
  for (std::size_t n = 0; n < probe_len; ++n) {
    const float fn = static_cast<float>(n);
    // A Hann window fades both ends, which keeps energy from other pitches from leaking into the
    // result.
    const float w = 0.5f - 0.5f * std::cos(two_pi * fn / static_cast<float>(probe_len - 1));
    probe.cos_table[n] = std::cos(two_pi * hz * fn / 8000.0f) * w;
    probe.sin_table[n] = std::sin(two_pi * hz * fn / 8000.0f) * w;
  }
  return probe;
}

// Squared strength of one pitch in the probe_len samples at x. Summing the sine and cosine parts
// makes it independent of where in its wave the tone starts.
double probe_power(const PitchProbe& probe, const float* x) {
  double c = 0.0, s = 0.0;
  for (std::size_t n = 0; n < probe_len; ++n) {
    c += static_cast<double>(probe.cos_table[n]) * static_cast<double>(x[n]);
    s += static_cast<double>(probe.sin_table[n]) * static_cast<double>(x[n]);
  }
  return c * c + s * s;
}

}  // namespace

bool BandDecimator::push(double x, float& out) {
  constexpr double b0 = 0.06049850763094057;
  const double y = b0 * x + s1;
  // The old s2 is needed here, so s1 must be updated before it; the same goes for t1 and t2.
  s1 = 2.0 * b0 * x + 1.1760237018794302 * y + s2;
  s2 = b0 * x - 0.5366171511148642 * y;
  const double z = y + t1;
  t1 = -2.0 * y + 1.7675037159756946 * z + t2;
  t2 = y - 0.8123247595398482 * z;
  // The first value of each pair is held and the second completes it, so two input samples give
  // one output, their average.
  if (!holding) {
    holding = true;
    held = z;
    return false;
  }
  holding = false;
  out = static_cast<float>((held + z) * 0.5);
  return true;
}

CueListener::CueListener(SharedMaskCell cell, std::string id) : id_(std::move(id)), cell_(std::move(cell)) {
  // Without a cell, or when it is not listening, the detector stays empty and hear() and finish()
  // do nothing.
  if (!cell_ || cell_->get().phase != MaskState::Phase::Listening) return;
  CueDetector d;
  const std::vector<float> cue = render(Cue::Start, 16000);
  std::vector<float> decimated;
  // The template goes through the same filter as the microphone, so both carry the same delay and
  // colouring and still line up.
  BandDecimator filter;
  for (float v : cue) {
    float out = 0.0f;
    if (filter.push(static_cast<double>(v), out)) decimated.push_back(out);
  }
  d.span = decimated.size();
  if (d.span < first_template_len) return;  // cannot happen with the built-in cue
  d.templates[0] = make_template(decimated, 0, first_template_len);
  d.templates[1] = make_template(decimated, first_template_len, decimated.size());
  d.probes[0] = make_probe(659.26f);
  d.probes[1] = make_probe(880.0f);
  d.decimated.reserve(d.span + latest_offsets + 1);
  d.sums.reserve(d.span + latest_offsets + 2);
  d.squares.reserve(d.span + latest_offsets + 2);
  // A leading zero lets the total of any window be read as sums[start + len] - sums[start], even
  // when it starts at 0. Both lists therefore hold one entry more than decimated.
  d.sums.push_back(0.0);
  d.squares.push_back(0.0);
  d.scores.reserve(latest_offsets + 1);
  d.last_offset = latest_offsets;
  detector_ = std::move(d);
}

void CueListener::hear(std::span<const std::int16_t> samples) {
  if (!detector_) return;
  // The cell can be settled from elsewhere, for instance by the cue's thread when playback fails;
  // the search is then pointless.
  if (cell_->get().phase != MaskState::Phase::Listening) {
    detector_.reset();
    return;
  }
  CueDetector& d = *detector_;
  // Until the cue is known to have sounded, the search goes on (at most ten
  // seconds); once it is, a second past where it sounded.
  if (const auto at = cell_->cue_sounds_at())
    d.last_offset = std::clamp<std::size_t>(static_cast<std::size_t>((*at + 1000) * 8), search_offsets, latest_offsets);
  // The rendered cue gives 1160 values, so at most 81160 are kept. This matches the reserved
  // space, and the lists do not reallocate while recording.
  const std::size_t limit = d.span + latest_offsets;
  if (d.decimated.size() < limit) {
    for (std::int16_t s : samples) {
      float x = 0.0f;
      if (!d.filter.push(static_cast<double>(s) / 32767.0, x)) continue;
      if (d.decimated.size() >= limit) continue;
      d.decimated.push_back(x);
      d.sums.push_back(d.sums.back() + static_cast<double>(x));
      d.squares.push_back(d.squares.back() + static_cast<double>(x) * static_cast<double>(x));
    }
  }

  // The score count doubles as the next offset to try, so an offset is scored once, as soon as a
  // full cue's length lies behind it. The first is ready after 1160 values, or 145 ms.
  for (std::size_t offset = d.scores.size(); offset <= d.last_offset && d.decimated.size() >= offset + d.span;
       ++offset) {
    double dots[2] = {0.0, 0.0};
    float correlations[2] = {0.0f, 0.0f};
    bool passed = true;
    float score = 0.0f;
    bool flat = false;
    // The notes are matched separately and the weaker one sets the score, so a sound resembling
    // just one of them does not pass.
    for (int k = 0; k < 2; ++k) {
      const NoteTemplate& t = d.templates[k];
      const std::size_t start = offset + t.offset;
      const std::size_t len = t.samples.size();
      double dot = 0.0;
      for (std::size_t i = 0; i < len; ++i)
        dot += static_cast<double>(t.samples[i]) * static_cast<double>(d.decimated[start + i]);
      const double sum = d.sums[start + len] - d.sums[start];
      // Energy around the window's mean, taken from the running totals without another loop. For
      // the values 1 and 3 it is 10 - 16 / 2 = 2.
      const double energy = (d.squares[start + len] - d.squares[start]) - sum * sum / static_cast<double>(len);
      // Silence or a constant level has no shape to compare and would divide by zero below.
      if (energy <= 1e-12) {
        flat = true;
        break;
      }
      dots[k] = dot;
      // Dividing by both energies removes loudness, so a quiet cue scores as well as a loud one.
      correlations[k] = static_cast<float>(dot / std::sqrt(energy * t.energy));
    }
    if (flat) {
      passed = false;
      score = 0.0f;
    } else {
      score = std::min(correlations[0], correlations[1]);
      if (score < threshold) passed = false;
      if (passed) {
        // The gain at which each note arrived. A real cue brings both through at similar strength;
        // more than 10 dB apart, a factor of about 3.2, is rejected.
        const double g1 = dots[0] / d.templates[0].energy;
        const double g2 = dots[1] / d.templates[1].energy;
        if (std::fabs(20.0 * std::log10(std::fabs(g2 / g1))) > 10.0) passed = false;
      }
      if (passed) {
        const float* x = d.decimated.data() + offset;
        const double low = probe_power(d.probes[0], x);
        const double high = probe_power(d.probes[1], x);
        // During the first note the higher pitch must lie more than 6 dB below the lower, about a
        // quarter of its power. The negated test also rejects NaN.
        if (!(10.0 * std::log10(high / low) < -6.0)) passed = false;
      }
    }
    // Tracks the best score whether or not it passed, so the log can tell how close a miss came.
    const float diagnostic = std::max(score, 0.0f);
    if (diagnostic > d.best_score) {
      d.best_score = diagnostic;
      d.best_offset = offset;
    }
    // Rejected offsets are stored as 0 to keep the index equal to the offset, which choose_onset()
    // relies on.
    d.scores.push_back(passed ? score : 0.0f);
    if (passed && score > d.best_passing) {
      d.best_passing = score;
      d.best_passing_offset = offset;
    }
    if (d.best_passing >= threshold && offset > d.best_passing_offset + decide_after) {
      // settle() destroys the detector that d refers to, hence the immediate return.
      settle(choose_onset(), false);
      return;
    }
  }
  // The range is used up. This also decides at once when last_offset has just been lowered below
  // what was already scored.
  if (detector_ && d.scores.size() > d.last_offset) settle(decide_open(), false);
}

CueOutcome CueListener::choose_onset() const {
  const CueDetector& d = *detector_;
  // The earliest strong match wins over a slightly better later one, which may be an echo. With a
  // best of 0.9 the bar is 0.72; with 0.45 it would be 0.36 and is raised to 0.4.
  const float bar = std::max(0.8f * d.best_passing, threshold);
  std::size_t first = 0;
  while (first < d.scores.size() && d.scores[first] < bar) ++first;
  if (first == d.scores.size()) first = d.best_passing_offset;  // cannot happen: the best reaches the bar
  std::size_t best = first;
  const std::size_t end = std::min(d.scores.size(), first + onset_window);
  for (std::size_t i = first; i < end; ++i)
    if (d.scores[i] > d.scores[best]) best = i;
  // Doubled to turn an 8 kHz offset into a 16 kHz sample position.
  return CueOutcome{true, d.scores.empty() ? 0.0f : d.scores[best], best * 2};
}

CueOutcome CueListener::decide_open() const {
  const CueDetector& d = *detector_;
  if (d.best_passing < threshold) return CueOutcome{false, d.best_score, d.best_offset * 2};
  return choose_onset();
}

// Ends a search the recording cut short, deciding on the scores so far. A second call finds no
// detector and does nothing.
void CueListener::finish() {
  if (!detector_) return;
  if (cell_->get().phase == MaskState::Phase::Listening) settle(decide_open(), true);
  detector_.reset();
}

void CueListener::settle(const CueOutcome& outcome, bool at_end) {
  const char* suffix = at_end ? " (the recording ended before the search did)" : "";
  const std::uint64_t o = outcome.onset;
  if (outcome.heard) {
    // The span opens 10 ms early, rounded down, and closes 205 ms after the onset, rounded up. An
    // onset at 3200 gives 190 to 405 ms. The test keeps an onset within the first 160 samples from
    // wrapping below zero.
    const auto start = static_cast<std::uint32_t>((o > 160 ? o - 160 : 0) / 16);
    const auto end = static_cast<std::uint32_t>((o + 15) / 16 + 205);
    logging::info(kTarget, "start cue for {}: found at {} ms (score {:.2f}); recognition skips {}-{} ms{}", id_,
                  o / 16, outcome.score, start, end, suffix);
    cell_->settle(CueSpan{start, end});
  } else {
    logging::info(kTarget,
                  "start cue for {}: not heard in the first {} ms (best score {:.2f} at {} ms, under {:.2f}); "
                  "nothing masked{}",
                  id_, 1000, outcome.score, o / 16, threshold, suffix);
    cell_->settle(std::nullopt);
  }
  detector_.reset();
}

// Empty both while the search is running and when it ended without finding the cue.
std::optional<CueSpan> CueListener::span() const {
  if (!cell_) return std::nullopt;
  const MaskState state = cell_->get();
  if (state.phase == MaskState::Phase::Settled) return state.span;
  return std::nullopt;
}

// p counts 16 kHz samples from the start of the recording, and the span must not end before it
// starts. For 190 to 405 ms, samples 3040 up to 6480 are zero, with a 160-sample fade on either
// side; at 6560 half the level is back.
std::int16_t mask_sample(std::int16_t v, std::int64_t p, const CueSpan& span) {
  const std::int64_t s = static_cast<std::int64_t>(span.start) * 16;
  const std::int64_t e = static_cast<std::int64_t>(span.end) * 16;
  const std::int32_t value = v;
  if (p >= e) {
    if (p - e < fade) return static_cast<std::int16_t>(value * static_cast<std::int32_t>(p - e) / 160);
    return v;
  }
  if (p >= s) return 0;
  if (s - p < fade) return static_cast<std::int16_t>(value * static_cast<std::int32_t>(s - p) / 160);
  return v;
}

pipeline::Frame mask_frame(const pipeline::Frame& frame, const CueSpan& span) {
  const std::int64_t s = static_cast<std::int64_t>(span.start) * 16;
  const std::int64_t e = static_cast<std::int64_t>(span.end) * 16;
  const auto samples = frame.view();
  const auto end_position = static_cast<std::int64_t>(frame.elapsed_ms) * 16;
  // elapsed_ms marks the end of the frame, so its first sample lies its own length earlier: 320
  // samples ending at 200 ms start at 2880.
  const std::int64_t first = std::max<std::int64_t>(end_position - static_cast<std::int64_t>(samples.size()), 0);
  // A frame that touches neither the span nor its fades is returned as it is, without copying
  // samples.
  if (!(first < e + fade && s < end_position + fade)) return frame;
  std::vector<std::int16_t> masked(samples.size());
  for (std::size_t i = 0; i < samples.size(); ++i)
    masked[i] = mask_sample(samples[i], first + static_cast<std::int64_t>(i), span);
  pipeline::Frame copy = frame;
  // The samples are shared and constant, so the masked ones go into a new buffer and other holders
  // of the frame keep theirs.
  copy.samples = std::make_shared<const std::vector<std::int16_t>>(std::move(masked));
  return copy;
}

std::optional<pipeline::Frame> CueMask::apply(const pipeline::Frame& frame) const {
  const MaskState state = cell_ ? cell_->get() : MaskState::sounds_off();
  switch (state.phase) {
    case MaskState::Phase::SoundsOff: return frame;
    // No frame is given while the cue's place is unknown, since it might still contain the cue;
    // the caller has to ask again later.
    case MaskState::Phase::Listening: return std::nullopt;
    case MaskState::Phase::Settled: return state.span ? mask_frame(frame, *state.span) : frame;
  }
  return frame;
}

std::vector<std::int16_t> mask_recording(std::vector<std::int16_t> samples, std::optional<CueSpan> span) {
  // A hand-edited span that ends before it starts masks nothing.
  if (!span || span->start > span->end) return samples;
  const std::int64_t s = static_cast<std::int64_t>(span->start) * 16;
  const std::int64_t e = static_cast<std::int64_t>(span->end) * 16;
  const auto length = static_cast<std::int64_t>(samples.size());
  // Both ends are held to the recording's length, so a span lying past the end leaves the loop
  // empty. Using mask_sample() with absolute positions gives the same result as masking frame by
  // frame.
  const std::int64_t from = std::min(std::max<std::int64_t>(s - fade, 0), length);
  const std::int64_t to = std::min(e + fade, length);
  for (std::int64_t p = from; p < to; ++p)
    samples[static_cast<std::size_t>(p)] = mask_sample(samples[static_cast<std::size_t>(p)], p, *span);
  return samples;
}

}  // namespace audio::cue
