/*
 * Builds test input as 16 kHz samples and model files on disk, and stands in for the program's
 * storage and page with lambdas over in-memory state. A test fills FakeRecordings through add(),
 * passes TestLinks::links() to the code under test, then reads sent() and transcript_of(). The
 * lambdas hold shared pointers to that state, so copies of a TestLinks and the Links made from it
 * all see the same recordings, events and key. Recordings and events have separate mutexes,
 * because the code under test may call from other threads.
 */
#pragma once
// Shared by the speech-recognition tests: the generated tone models, tone and
// silence synthesis, the spoken fixtures, and links backed by real files.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/files.h"
#include "transcribe/links.h"
#include "transcribe/recognizer.h"
#include "writing/provider_error.h"

namespace transcribe::testing {

// The tone of each token of the generated model.
inline constexpr double kHello = 460, kWorld = 860, kOne = 1330, kTwo = 2000, kS = 2950, kThree = 4300;

// TONE_MODELS is a macro that the build has to define as the directory holding one subdirectory
// for each form.
inline std::filesystem::path tone_model(const std::string& form) { return std::filesystem::path(TONE_MODELS) / form; }

// The values fill ModelFiles by position, so their order must follow its fields. Nothing here
// checks that the files exist.
inline ModelFiles files_in(const std::filesystem::path& dir) {
  return {dir / "encoder.int8.onnx", dir / "decoder.int8.onnx", dir / "joiner.int8.onnx", dir / "tokens.txt"};
}

// Copies a generated model's four files into `dir`.
inline ModelFiles copy_model(const std::string& form, const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  // Overwriting lets a test copy a second form over the first in the same directory. A missing
  // source file throws.
  for (const char* name : {"encoder.int8.onnx", "decoder.int8.onnx", "joiner.int8.onnx", "tokens.txt"})
    std::filesystem::copy_file(tone_model(form) / name, dir / name, std::filesystem::copy_options::overwrite_existing);
  return files_in(dir);
}

// Builds 16 kHz audio piece by piece.
class Audio {
 public:
  Audio& silence(double seconds) {
    // resize() fills the added samples with zeros. A fraction of a sample is cut off, so 0.5 s
    // adds exactly 8000.
    samples_.resize(samples_.size() + static_cast<std::size_t>(seconds * 16000), 0);
    return *this;
  }
  Audio& tone(double hz, double seconds, double amplitude = 0.3) {
    // The phase starts at zero on each call, so two tones in a row may meet with a jump. The
    // default amplitude of 0.3 peaks near 9830; one above 1 would leave the 16-bit range.
    const std::size_t n = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < n; ++i)
      samples_.push_back(static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * M_PI * hz * double(i) / 16000.0)));
    return *this;
  }
  Audio& append(const std::vector<std::int16_t>& more) {
    // `more` must not be this object's own samples(), as a vector cannot insert a range of itself.
    samples_.insert(samples_.end(), more.begin(), more.end());
    return *this;
  }
  const std::vector<std::int16_t>& samples() const { return samples_; }

 private:
  std::vector<std::int16_t> samples_;
};

inline std::vector<std::int16_t> read_raw(const std::filesystem::path& file) {
  std::string bytes = test_support::read_file(file);
  // The file is headerless 16-bit audio in the machine's byte order. An odd last byte is dropped,
  // so 5 bytes give 2 samples.
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

inline std::vector<std::int16_t> spoken(const std::string& name) {
  return read_raw(std::filesystem::path(SPEECH_AUDIO) / name);
}

// Recordings kept in memory, with the calls the links make on them.
struct FakeRecordings {
  // add() fills these fields by position, so a new or moved field means changing it too.
  struct Recording {
    std::vector<std::int16_t> samples;
    std::optional<std::string> transcript;
    std::optional<std::string> source;
    std::optional<std::string> language;
    // add() leaves this false; a test sets it to let drop_if_nothing_heard remove the recording.
    bool heard_nothing = false;
  };
  // Guards the members below. A test that touches them directly while other threads run must hold
  // it.
  std::mutex lock;
  std::map<std::string, Recording> recordings;
  // Ids erased by drop_if_nothing_heard, in the order they went.
  std::vector<std::string> dropped;
  // While true, set_transcript fails before it looks up the id, so an unknown id gets the storage
  // error as well.
  bool fail_store = false;

  void add(const std::string& id, std::vector<std::int16_t> samples, std::optional<std::string> source = std::nullopt) {
    std::lock_guard g(lock);
    // Adding an id again replaces the whole recording, including its transcript.
    recordings[id] = Recording{std::move(samples), std::nullopt, std::move(source), std::nullopt, false};
  }
  std::optional<std::string> transcript_of(const std::string& id) {
    std::lock_guard g(lock);
    // An unknown id throws from at(); an empty optional means the recording exists but has no
    // transcript.
    return recordings.at(id).transcript;
  }
};

struct SentEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

// Links over FakeRecordings, recording every event sent to the page.
struct TestLinks {
  std::shared_ptr<FakeRecordings> recordings = std::make_shared<FakeRecordings>();
  std::shared_ptr<std::mutex> events_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<SentEvent>> events = std::make_shared<std::vector<SentEvent>>();
  // Read at each read_key call, so a test can change or clear it after links() was made. No mutex
  // covers it: set it while no other thread is reading.
  std::shared_ptr<std::optional<std::string>> key = std::make_shared<std::optional<std::string>>("sk-test");

  // Returns a copy, so a test can inspect it while more events arrive.
  std::vector<SentEvent> sent() const {
    std::lock_guard g(*events_lock);
    return *events;
  }

  Links links() const {
    Links l;
    // The lambdas capture this copy instead of `this`, which lets the Links outlive the TestLinks.
    auto recs = recordings;
    l.recording_exists = [recs](const Links::path&, const std::string& id) {
      std::lock_guard g(recs->lock);
      return recs->recordings.contains(id);
    };
    l.list_recordings = [recs](const Links::path&) {
      std::lock_guard g(recs->lock);
      std::vector<RecordingRow> rows;
      // The map is sorted, so rows come out in id order, not in the order they were added.
      for (auto& [id, r] : recs->recordings) rows.push_back({id, r.source, r.language});
      return rows;
    };
    l.set_transcript = [recs](const Links::path&, const std::string& id,
                              std::optional<std::string> text) -> std::expected<void, std::string> {
      std::lock_guard g(recs->lock);
      if (recs->fail_store) return std::unexpected("storage: disk full");
      auto it = recs->recordings.find(id);
      if (it == recs->recordings.end()) return std::unexpected("no recording " + id);
      it->second.transcript = std::move(text);
      return {};
    };
    l.transcript = [recs](const Links::path&, const std::string& id) -> std::expected<std::string, std::string> {
      std::lock_guard g(recs->lock);
      auto it = recs->recordings.find(id);
      // An unknown id and a recording without a transcript give the same error.
      if (it == recs->recordings.end() || !it->second.transcript) return std::unexpected("recording has no transcript");
      return *it->second.transcript;
    };
    l.drop_if_nothing_heard = [recs](const Links::path&, const std::string& id, std::uint32_t count, bool keep) {
      std::lock_guard g(recs->lock);
      auto it = recs->recordings.find(id);
      // Removal needs all of these at once: a known id, heard_nothing set, a count of zero and
      // keep false.
      if (it == recs->recordings.end() || !it->second.heard_nothing || count != 0 || keep) return false;
      recs->recordings.erase(it);
      recs->dropped.push_back(id);
      return true;
    };
    l.load_samples = [recs](const Links::path&, const std::string& id)
        -> std::expected<std::vector<std::int16_t>, std::string> {
      std::lock_guard g(recs->lock);
      auto it = recs->recordings.find(id);
      if (it == recs->recordings.end()) return std::unexpected("cannot read " + id + ".pcm");
      return it->second.samples;
    };
    l.load_sample_range = [recs](const Links::path&, const std::string& id, std::uint64_t first,
                                 std::uint64_t count) -> std::expected<std::vector<std::int16_t>, std::string> {
      std::lock_guard g(recs->lock);
      auto it = recs->recordings.find(id);
      if (it == recs->recordings.end()) return std::unexpected("cannot read " + id + ".pcm");
      const auto& all = it->second.samples;
      // Both ends are clamped to the recording. With 120 samples, first 100 and count 50 give the
      // last 20, and a first past the end gives an empty vector.
      const auto from = std::min<std::uint64_t>(first, all.size());
      const auto to = std::min<std::uint64_t>(from + count, all.size());
      return std::vector<std::int16_t>(all.begin() + static_cast<std::ptrdiff_t>(from),
                                       all.begin() + static_cast<std::ptrdiff_t>(to));
    };
    l.cue_span = [](const Links::path&, const std::string&) { return std::optional<CueSpan>(); };
    // The one link here that is bound directly to a function from outside this header rather than
    // to a lambda.
    l.mask_recording = mask_span;
    l.flac_bytes = [](std::span<const std::int16_t> s, std::uint32_t) -> std::expected<std::string, std::string> {
      // Not real FLAC: the four-byte marker is followed by the raw samples, so a test can check
      // what was sent. Three samples give 10 bytes.
      return std::string("fLaC") + std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
    };
    l.audio_is_using = [](const std::string&) { return false; };
    l.clear_cloud_pass = [](const std::string&) {};
    l.apply_recordings_retention = []() -> std::expected<std::uint64_t, std::string> { return 0; };
    l.recordings_off = [] { return false; };
    auto k = key;
    l.read_key = [k](const std::string&) { return *k; };
    auto lock = events_lock;
    auto ev = events;
    l.to_page = [lock, ev](std::string_view name, const nlohmann::ordered_json& payload) {
      // The name is copied into the event because the view may not outlive the call.
      std::lock_guard g(*lock);
      ev->push_back({std::string(name), payload});
    };
    return l;
  }
};

}  // namespace transcribe::testing

namespace providers {
// Readable test failures.
inline void PrintTo(const ProviderError& error, std::ostream* os) { *os << error.debug(); }
}  // namespace providers
