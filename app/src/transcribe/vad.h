#pragma once
// Cuts 16 kHz mono audio into utterances with sherpa-onnx's Silero
// voice-activity detector, padded from the input's own samples so that word
// beginnings and endings are not clipped; keeps a loudness histogram and can
// find a last word the detector did not hand out.
#include <array>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "transcribe/error.h"

struct SherpaOnnxVoiceActivityDetector;

namespace transcribe::vad {

struct SegmenterTuning {
  float threshold = 0.5f;     // speech probability that counts as speech
  float min_silence = 1.2f;   // seconds of silence that end an utterance
  float min_speech = 0.25f;   // shortest speech reported, seconds
  float max_speech = 20.0f;   // longest utterance, seconds
  float back_padding = 0.4f;  // seconds added before and after each utterance
  float lead_in = 3.0f;       // how far before the first utterance its audio may begin

  // What every user passes: the values above.
  static SegmenterTuning standard() { return {}; }
};

struct TrailingWord {
  std::vector<std::int16_t> samples;  // leading context, then the word, to the end of the input
  std::uint64_t start = 0;            // absolute index of samples[0]
  std::size_t context = 0;            // number of leading context samples
};

using Utterance = std::vector<std::int16_t>;

// The voice-activity model built into the program.
std::span<const std::uint8_t> carried_model();
// Writes "models/silero_vad.onnx" under the data directory unless it already
// holds exactly the carried bytes; answers its path. Concurrent callers never
// see a half-written file.
std::expected<std::filesystem::path, TranscribeError> ensure_model_file(const std::filesystem::path& data_dir);

class UtteranceSegmenter {
 public:
  static std::expected<std::unique_ptr<UtteranceSegmenter>, TranscribeError> create_tuned(
      const std::filesystem::path& data_dir, const SegmenterTuning& tuning);
  ~UtteranceSegmenter();
  UtteranceSegmenter(const UtteranceSegmenter&) = delete;
  UtteranceSegmenter& operator=(const UtteranceSegmenter&) = delete;

  // The utterances these samples finish, in order.
  std::vector<Utterance> push(std::span<const std::int16_t> samples);
  // The utterances still open at the end of the input.
  std::vector<Utterance> flush();
  // Speech at the very end of the input that the detector did not hand out.
  // Meant for once, after flush.
  std::optional<TrailingWord> take_trailing_word();

  const std::array<std::uint32_t, 91>& level_histogram() const { return level_histogram_; }
  std::uint64_t emitted_end() const { return emitted_end_; }
  // How many 512-sample windows the detector has been given.
  std::uint64_t windows_fed() const { return windows_fed_; }

  // Level in dB of a mean square (of 16-bit samples), as single precision, at least -90.
  static float level_db(double mean_square);

 private:
  UtteranceSegmenter(const SherpaOnnxVoiceActivityDetector* detector, const SegmenterTuning& tuning);
  void push_slice(std::span<const std::int16_t> samples, std::vector<Utterance>& out);
  void feed_window(const float* window);
  void drain_segments(std::vector<Utterance>& out);
  Utterance pad_segment(std::uint64_t start, Utterance samples);
  std::uint64_t history_end() const { return history_start_ + history_.size(); }

  std::vector<float> pending_;
  std::deque<std::int16_t> history_;
  std::array<std::uint32_t, 91> level_histogram_{};
  const SherpaOnnxVoiceActivityDetector* detector_;
  std::uint64_t history_start_ = 0;
  std::uint64_t history_limit_ = 0;
  std::uint64_t emitted_end_ = 0;
  std::uint64_t back_padding_ = 0;
  std::uint64_t first_lead_in_ = 0;
  double frame_energy_ = 0.0;
  std::uint32_t frame_fill_ = 0;
  double speech_energy_ = 0.0;
  std::uint64_t speech_samples_ = 0;
  std::uint64_t windows_fed_ = 0;
  bool broken_ = false;  // the detector failed once; it is fed no more
};

}  // namespace transcribe::vad
