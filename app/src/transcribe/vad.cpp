/*
 * Cuts 16 kHz audio into padded utterances with the sherpa-onnx voice-activity detector, whose
 * model is carried in the program and written to disk so the library can load it by path. push()
 * passes small slices through the history, the level histogram and the detector, then collects
 * finished segments and pads them from the history. Positions such as history_start_ and
 * emitted_end_ count samples from the start of the stream, so they must move in step with the
 * buffers. flush() ends the stream; take_trailing_word() then searches the audio not yet handed
 * out. Once broken_ is set, the detector is neither fed nor drained again.
 */
#include "transcribe/vad.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "base/atomic.h"
#include "platform/log.h"
#include "transcribe/library_version.h"
#include "transcribe/recognizer.h"
#include "transcribe/sherpa_library.h"

// The Silero model, packed into the program at build time.
asm(".pushsection .rodata\n"
    ".balign 16\n"
    ".global murrelet_silero_vad\n"
    "murrelet_silero_vad:\n"
    ".incbin \"" MURRELET_SILERO_VAD_PATH "\"\n"
    ".global murrelet_silero_vad_end\n"
    "murrelet_silero_vad_end:\n"
    ".popsection\n");
// Labels from the assembly above: only their addresses matter, and their difference is the model's
// size.
extern "C" const std::uint8_t murrelet_silero_vad[];
extern "C" const std::uint8_t murrelet_silero_vad_end[];

namespace transcribe::vad {
namespace {

constexpr std::string_view kLog = "murrelet_lib::transcribe::vad";
// 32 ms. The detector is configured with this size and feed_window() reads exactly this many
// floats, so both must use this constant.
constexpr std::size_t kWindow = 512;
constexpr std::uint32_t kLevelFrame = 320;  // 20 ms
// Three seconds: how far back take_trailing_word() searches.
constexpr std::uint64_t kTailSamples = 48'000;
// At most 1.5 seconds of earlier audio goes in front of a trailing word.
constexpr std::uint64_t kContextSamples = 24'000;

std::uint64_t samples_of(float seconds) {
  // Written as a negated comparison so that NaN gives 0 too, as do zero and negative values.
  if (!(seconds > 0.0f)) return 0;
  return static_cast<std::uint64_t>(seconds * 16000.0f);
}

// Positions are unsigned, so a plain subtraction near the start of the stream would wrap to a huge
// number.
std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }

// One writer at a time in this process; the rename keeps readers in other
// processes from ever seeing a half-written file.
std::mutex& model_file_lock() {
  static std::mutex lock;
  return lock;
}

bool holds_carried_bytes(const std::filesystem::path& file, std::span<const std::uint8_t> carried) {
  std::error_code ec;
  auto size = std::filesystem::file_size(file, ec);
  // A missing file or a different size settles it without reading. Any failure here counts as a
  // mismatch, which makes ensure_model_file() write the file again.
  if (ec || size != carried.size()) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::vector<char> buffer(1 << 16);
  std::size_t at = 0;
  while (at < carried.size()) {
    std::size_t n = std::min(buffer.size(), carried.size() - at);
    if (!in.read(buffer.data(), static_cast<std::streamsize>(n))) return false;
    if (std::memcmp(buffer.data(), carried.data() + at, n) != 0) return false;
    at += n;
  }
  return true;
}

}  // namespace

std::span<const std::uint8_t> carried_model() {
  return {murrelet_silero_vad, static_cast<std::size_t>(murrelet_silero_vad_end - murrelet_silero_vad)};
}

std::expected<std::filesystem::path, TranscribeError> ensure_model_file(const std::filesystem::path& data_dir) {
  const auto dir = data_dir / "models";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(TranscribeError::unknown(ec.message()));
  const auto file = dir / "silero_vad.onnx";
  // Held over both the check and the write, so a second thread finds the finished file instead of
  // writing it again.
  std::lock_guard guard(model_file_lock());
  const auto carried = carried_model();
  if (!holds_carried_bytes(file, carried)) {
    auto written = atomic::write_file(
        file, std::string_view(reinterpret_cast<const char*>(carried.data()), carried.size()), atomic::Flush::yes);
    if (!written) return std::unexpected(TranscribeError::unknown(written.error()));
  }
  return file;
}

float UtteranceSegmenter::level_db(double mean_square) {
  // The lower bound keeps log10 away from zero. Digital silence comes to -120 dB here and is then
  // raised to -90, the lowest level the histogram has a slot for. A mean square one hundredth of
  // full scale gives -20 dB.
  double ratio = std::max(mean_square / (32767.0 * 32767.0), 1e-12);
  auto level = static_cast<float>(10.0 * std::log10(ratio));
  return std::max(level, -90.0f);
}

std::expected<std::unique_ptr<UtteranceSegmenter>, TranscribeError> UtteranceSegmenter::create_tuned(
    const std::filesystem::path& data_dir, const SegmenterTuning& tuning) {
  auto file = ensure_model_file(data_dir);
  if (!file) return std::unexpected(file.error());
  // Must come before loaded(), which dereferences the library table without checking it.
  if (!library_matches()) return std::unexpected(TranscribeError::vad_load_failed());
  const std::string& native = file->native();
  if (!recognizer::path_string(*file))
    return std::unexpected(TranscribeError::unknown(
        fmt::format("VAD model path is not valid UTF-8: {}", std::filesystem::path(native).string())));

  SherpaOnnxVadModelConfig config;
  // Fields not set below reach the C library as zero instead of stack garbage.
  std::memset(&config, 0, sizeof config);
  // Borrowed from `file`, which stays alive past create_vad().
  config.silero_vad.model = native.c_str();
  config.silero_vad.threshold = tuning.threshold;
  config.silero_vad.min_silence_duration = tuning.min_silence;
  config.silero_vad.min_speech_duration = tuning.min_speech;
  config.silero_vad.window_size = static_cast<std::int32_t>(kWindow);
  config.silero_vad.max_speech_duration = tuning.max_speech;
  config.sample_rate = 16000;
  config.num_threads = 1;
  config.provider = "cpu";
  config.debug = 0;
  const SherpaOnnxVoiceActivityDetector* detector = nullptr;
  try {
    detector = sherpa_library::loaded().create_vad(&config, 30.0f);
  } catch (...) {
    detector = nullptr;  // a corrupt model throws out of the library
  }
  if (!detector) return std::unexpected(TranscribeError::vad_load_failed());
  // From here the segmenter owns the detector and destroys it in its destructor.
  return std::unique_ptr<UtteranceSegmenter>(new UtteranceSegmenter(detector, tuning));
}

UtteranceSegmenter::UtteranceSegmenter(const SherpaOnnxVoiceActivityDetector* detector, const SegmenterTuning& tuning)
    : detector_(detector) {
  pending_.reserve(1024);
  back_padding_ = samples_of(tuning.back_padding);
  // The first utterance may reach further back than later ones, but never less far than the
  // ordinary padding.
  first_lead_in_ = std::max(samples_of(tuning.lead_in), back_padding_);
  auto keep = [](float v) { return v > 0.0f ? v : 0.0f; };
  // A segment comes out only after its closing silence, so the history must still reach its start
  // and the padding before it. With 0.5 s of silence, 20 s of speech, 0.25 s for each padding and
  // the 2 s margin, that is 23 s, or 368000 samples.
  const float history_seconds =
      keep(tuning.min_silence) + keep(tuning.max_speech) + keep(tuning.back_padding) + keep(tuning.lead_in) + 2.0f;
  history_limit_ = static_cast<std::uint64_t>(history_seconds * 16000.0f);
}

UtteranceSegmenter::~UtteranceSegmenter() {
  if (detector_) sherpa_library::loaded().destroy_vad(detector_);
}

void UtteranceSegmenter::feed_window(const float* window) {
  if (broken_) return;
  try {
    sherpa_library::loaded().vad_accept_waveform(detector_, window, static_cast<std::int32_t>(kWindow));
    // Reached only if the library accepted the window without throwing.
    ++windows_fed_;
  } catch (const std::exception& e) {
    broken_ = true;
    logging::error(kLog, "the voice-activity detector failed and is no longer fed: {}", e.what());
  } catch (...) {
    broken_ = true;
    logging::error(kLog, "the voice-activity detector failed and is no longer fed");
  }
}

std::vector<Utterance> UtteranceSegmenter::push(std::span<const std::int16_t> samples) {
  std::vector<Utterance> out;
  // A window at a time, so that the history still holds the audio around an
  // utterance when the detector hands it out, however much is pushed at once:
  // a whole recording pushed in one call is cut and padded exactly as the same
  // audio arriving frame by frame.
  for (std::size_t at = 0; at < samples.size(); at += kWindow)
    push_slice(samples.subspan(at, std::min(kWindow, samples.size() - at)), out);
  return out;
}

void UtteranceSegmenter::push_slice(std::span<const std::int16_t> samples, std::vector<Utterance>& out) {
  // Without back padding no history is kept, and take_trailing_word() then finds nothing. The
  // samples go in before the detector runs because pad_segment() reads them from here.
  if (back_padding_ > 0) {
    history_.insert(history_.end(), samples.begin(), samples.end());
    if (history_.size() > history_limit_) {
      const auto surplus = history_.size() - history_limit_;
      history_.erase(history_.begin(), history_.begin() + static_cast<std::ptrdiff_t>(surplus));
      // Moves with the erase, so that a stream position minus history_start_ remains the index
      // into history_.
      history_start_ += surplus;
    }
  }
  for (std::int16_t s : samples) {
    frame_energy_ += static_cast<double>(s) * static_cast<double>(s);
    // Level frames run independently of slices and windows: a 512-sample slice completes one frame
    // of 320 and leaves 192 for the next.
    if (++frame_fill_ == kLevelFrame) {
      float level = level_db(frame_energy_ / kLevelFrame);
      // Slot 0 stands for -90 dB and slot 90 for 0 dB. A level of -42.5 rounds to -43 and lands in
      // slot 47.
      auto index = static_cast<int>(std::round(level)) + 90;  // halves away from zero
      level_histogram_[static_cast<std::size_t>(std::clamp(index, 0, 90))] += 1;
      frame_energy_ = 0.0;
      frame_fill_ = 0;
    }
    pending_.push_back(static_cast<float>(s / 32767.0));
  }
  std::size_t used = 0;
  while (pending_.size() - used >= kWindow) {
    feed_window(pending_.data() + used);
    used += kWindow;
    // Drained after each window, before newer audio can push the segment's surroundings out of the
    // history.
    drain_segments(out);
  }
  // Fewer than 512 samples remain and wait for the next slice or for flush().
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
}

std::vector<Utterance> UtteranceSegmenter::flush() {
  std::vector<Utterance> out;
  if (!pending_.empty()) {
    // The detector takes only whole windows, so the rest is filled with silence. These zeros do
    // not enter the history.
    pending_.resize(kWindow, 0.0f);
    feed_window(pending_.data());
    pending_.clear();
  }
  if (!broken_) {
    try {
      // Comes after the last window, so speech still open at the end is closed with all its audio
      // and the drain below can collect it.
      sherpa_library::loaded().vad_flush(detector_);
    } catch (...) {
      broken_ = true;
    }
  }
  drain_segments(out);
  return out;
}

void UtteranceSegmenter::drain_segments(std::vector<Utterance>& out) {
  if (broken_) return;
  try {
    while (!sherpa_library::loaded().vad_empty(detector_)) {
      const SherpaOnnxSpeechSegment* segment = sherpa_library::loaded().vad_front(detector_);
      // A missing segment or a negative start is treated as position 0.
      std::uint64_t start = segment && segment->start > 0 ? static_cast<std::uint64_t>(segment->start) : 0;
      Utterance samples;
      if (segment && segment->samples && segment->n > 0) {
        samples.reserve(static_cast<std::size_t>(segment->n));
        for (std::int32_t i = 0; i < segment->n; ++i) {
          // Clamped first, because converting a float outside the 16-bit range is undefined.
          float v = std::clamp(segment->samples[i] * 32767.0f, -32768.0f, 32767.0f);
          samples.push_back(static_cast<std::int16_t>(v));  // truncates toward zero
        }
      }
      // The samples have been copied by now. The segment from vad_front() is freed separately from
      // the queue entry that vad_pop() removes; without the pop this loop would not end.
      if (segment) sherpa_library::loaded().destroy_segment(segment);
      sherpa_library::loaded().vad_pop(detector_);
      // Measured before padding, so that quiet audio around the speech does not lower the level
      // take_trailing_word() compares against.
      for (std::int16_t s : samples) speech_energy_ += static_cast<double>(s) * static_cast<double>(s);
      speech_samples_ += samples.size();
      out.push_back(pad_segment(start, std::move(samples)));
    }
  } catch (...) {
    broken_ = true;
    logging::error(kLog, "the voice-activity detector failed while handing out speech");
  }
}

Utterance UtteranceSegmenter::pad_segment(std::uint64_t start, Utterance samples) {
  const std::uint64_t end = start + samples.size();
  if (back_padding_ == 0) {
    emitted_end_ = end;
    return samples;
  }
  // An emitted_end_ of 0 means nothing has been handed out yet.
  const std::uint64_t lead = emitted_end_ == 0 ? first_lead_in_ : back_padding_;
  // Never reaches back into audio already handed out or dropped. With padding 1600 and a first
  // lead-in of 4800, a segment from 10000 to 18000 becomes 5200 to 19600; the next, starting at
  // 20000, would reach back to 18400 but begins at 19600.
  const std::uint64_t from = std::max({saturating_sub(start, lead), emitted_end_, history_start_});
  const std::uint64_t to = std::min(end + back_padding_, history_end());
  // When the limits leave no span in the history, the detector's own samples go out unpadded.
  if (to <= from) {
    emitted_end_ = end;
    return samples;
  }
  // `end` can lie past the real audio when flush() filled up the last window, so the larger of the
  // two is kept.
  emitted_end_ = std::max(end, to);
  auto first = history_.begin() + static_cast<std::ptrdiff_t>(from - history_start_);
  auto last = history_.begin() + static_cast<std::ptrdiff_t>(to - history_start_);
  return Utterance(first, last);
}

std::optional<TrailingWord> UtteranceSegmenter::take_trailing_word() {
  // Earlier speech is needed as a yardstick for loudness. No detector call is made in this method,
  // so it works after the detector has failed.
  if (speech_samples_ == 0 || history_.empty()) return std::nullopt;
  const std::uint64_t end = history_end();
  const std::uint64_t tail_start = std::max({saturating_sub(end, kTailSamples), emitted_end_, history_start_});
  if (tail_start >= end) return std::nullopt;

  std::uint64_t total = 0;
  for (auto c : level_histogram_) total += c;
  if (total == 0) return std::nullopt;
  // The noise floor is the level that the quietest tenth of the frames reaches: of 45 frames, the
  // fifth quietest decides.
  auto rank = static_cast<std::uint64_t>(std::ceil(0.1 * static_cast<double>(total)));
  rank = std::max<std::uint64_t>(rank, 1);
  int floor_db = 0;
  std::uint64_t running = 0;
  for (std::size_t i = 0; i < level_histogram_.size(); ++i) {
    running += level_histogram_[i];
    if (running >= rank) {
      floor_db = static_cast<int>(i) - 90;
      break;
    }
  }
  const float speech_db = level_db(speech_energy_ / static_cast<double>(speech_samples_));
  if (end - tail_start < kLevelFrame) return std::nullopt;
  // Halfway between floor and speech, but at least 10 dB above the floor. A floor of -60 with
  // speech at -20 gives -40; with speech at -50 it gives -50 instead of -55.
  const float threshold =
      static_cast<float>(floor_db) + std::max((speech_db - static_cast<float>(floor_db)) * 0.5f, 10.0f);

  std::optional<std::uint64_t> first_voiced;
  std::uint32_t voiced = 0;
  // A last part shorter than a frame is not measured, though it is still included in the returned
  // samples.
  const std::uint64_t frames = (end - tail_start) / kLevelFrame;
  for (std::uint64_t f = 0; f < frames; ++f) {
    double energy = 0.0;
    auto at = history_.begin() + static_cast<std::ptrdiff_t>(tail_start - history_start_ + f * kLevelFrame);
    for (std::uint32_t k = 0; k < kLevelFrame; ++k, ++at) energy += static_cast<double>(*at) * static_cast<double>(*at);
    if (level_db(energy / kLevelFrame) > threshold) {
      if (!first_voiced) first_voiced = f * kLevelFrame;
      ++voiced;
    }
  }
  // Needs 240 ms of loud frames in total, which need not be adjacent, so a click or a knock does
  // not pass as a word.
  if (voiced < 12) return std::nullopt;

  // Backs up by the padding but stops at tail_start, so the word itself does not begin inside
  // audio already handed out.
  const std::uint64_t word_start = tail_start + saturating_sub(*first_voiced, back_padding_);
  // The context may repeat audio from earlier utterances; `context` below tells how many leading
  // samples belong to it.
  const std::uint64_t context_start = std::max(saturating_sub(word_start, kContextSamples), history_start_);
  // Marks the tail as handed out, so a second call without new audio returns nothing.
  emitted_end_ = end;
  TrailingWord word;
  word.samples.assign(history_.begin() + static_cast<std::ptrdiff_t>(context_start - history_start_), history_.end());
  word.start = context_start;
  word.context = static_cast<std::size_t>(word_start - context_start);
  return word;
}

}  // namespace transcribe::vad
