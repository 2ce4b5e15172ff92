// Speech recognition costs, printed, never asserted:
//  1. decode time of our recogniser (thread per call, result parsing) against a
//     plain loop over the sherpa-onnx C interface, same audio, same model,
//     same thread count (goal: ratio at most 1.05);
//  2. the voice-activity segmenter's CPU time per second of audio (goal: at
//     most 2 % of one core);
//  3. the time from the frame that ends an utterance to its "dictation-text"
//     in a live session fed in real time.
// Usage: transcribe_bench [rounds]   (default 20)
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "transcribe/recognizer.h"
#include "transcribe/resident.h"
#include "transcribe/session.h"
#include "transcribe/sherpa_c_api.h"
#include "transcribe/vad.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Takes headerless 16-bit samples in the machine's own byte order. The integer division drops an
// odd last byte: 5 bytes give 2 samples, and only 4 bytes are copied.
std::vector<std::int16_t> read_raw(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

// Sorts its own copy, so the caller's list keeps its order. An even count gives the upper of the
// two middle values: with 20 rounds, index 10, the eleventh smallest.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Counts only the calling thread's processor time, so neither waiting nor work done on other
// threads shows in the figure.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// 30 s of tones: a token every 0.6 s.
std::vector<std::int16_t> tone_audio() {
  const double tones[] = {460, 860, 1330, 2000, 2950, 4300};
  std::vector<std::int16_t> out;
  for (int k = 0; k < 50; ++k) {
    // 4800 samples are 0.3 s at 16 kHz. With the equal stretch of zeros that follows, 50 turns
    // make 480,000 samples, or 30 s. The peak is about 9830, well inside the 16-bit range.
    for (int i = 0; i < 4800; ++i) out.push_back(static_cast<std::int16_t>(0.3 * 32767 * std::sin(2 * M_PI * tones[k % 6] * i / 16000.0)));
    out.resize(out.size() + 4800, 0);
  }
  return out;
}

// Each round decodes the same audio once each way, one straight after the other, so a slow spell
// of the machine tends to fall on both. The ratio is taken between the two medians, not round by
// round.
void bench_decode(int rounds) {
  const fs::path dir = fs::path(TONE_MODELS) / "plain";
  const auto audio = tone_audio();
  const int threads = transcribe::recognizer::inference_threads(transcribe::recognizer::available_processors());
  auto ours = transcribe::recognizer::SherpaRecognizer::load_with_threads(
      {dir / "encoder.int8.onnx", dir / "decoder.int8.onnx", dir / "joiner.int8.onnx", dir / "tokens.txt"}, threads);
  if (!ours) {
    std::printf("decode: could not load the tone model\n");
    return;
  }
  // The config below keeps bare pointers into these strings, so they must be named variables that
  // live until the recogniser has been created.
  const std::string enc = dir / "encoder.int8.onnx", dec = dir / "decoder.int8.onnx", join = dir / "joiner.int8.onnx",
                    tok = dir / "tokens.txt";
  SherpaOnnxOfflineRecognizerConfig c;
  // Clears every field not set below; without this the library would read stray stack bytes as
  // settings and string pointers.
  std::memset(&c, 0, sizeof c);
  c.feat_config.sample_rate = 16000;
  c.feat_config.feature_dim = 80;
  c.model_config.transducer.encoder = enc.c_str();
  c.model_config.transducer.decoder = dec.c_str();
  c.model_config.transducer.joiner = join.c_str();
  c.model_config.tokens = tok.c_str();
  c.model_config.provider = "cpu";
  c.model_config.num_threads = threads;
  const SherpaOnnxOfflineRecognizer* plain = SherpaOnnxCreateOfflineRecognizer(&c);
  std::vector<float> floats = transcribe::recognizer::to_float(audio);

  std::vector<double> ours_s, plain_s;
  for (int r = 0; r < rounds; ++r) {
    auto t0 = Clock::now();
    auto text = (*ours)->transcribe(audio);
    ours_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    t0 = Clock::now();
    // The plain loop converts the samples too, as a caller holding 16-bit audio must.
    floats = transcribe::recognizer::to_float(audio);
    // A stream carries the audio of one decode, so each round needs a new one. Creating and
    // destroying it falls inside the timed span.
    auto* stream = SherpaOnnxCreateOfflineStream(plain);
    SherpaOnnxAcceptWaveformOffline(stream, 16000, floats.data(), static_cast<std::int32_t>(floats.size()));
    SherpaOnnxDecodeOfflineStream(plain, stream);
    // The result is fetched so that the plain loop pays for building it, then freed unread.
    // Parsing is therefore a cost that only our side bears.
    const char* json = SherpaOnnxGetOfflineStreamResultAsJson(stream);
    SherpaOnnxDestroyOfflineStreamResultJson(json);
    SherpaOnnxDestroyOfflineStream(stream);
    plain_s.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
    // Checked only after both times are taken, so that printing falls into neither.
    if (!text) std::printf("decode failed\n");
  }
  SherpaOnnxDestroyOfflineRecognizer(plain);
  std::printf("decode of %.0f s of audio, %d thread(s), median of %d: ours %.2f ms, plain C loop %.2f ms, ratio %.3f "
              "(goal <= 1.05)\n",
              audio.size() / 16000.0, threads, rounds, median(ours_s) * 1e3, median(plain_s) * 1e3,
              median(ours_s) / median(plain_s));
}

void bench_vad() {
  auto speech = read_raw(fs::path(SPEECH_AUDIO) / "two_utterances.raw");
  std::vector<std::int16_t> audio;
  while (audio.size() < 16000 * 120) audio.insert(audio.end(), speech.begin(), speech.end());
  const fs::path data = fs::temp_directory_path() / "murrelet-transcribe-bench";
  auto segmenter = transcribe::vad::UtteranceSegmenter::create_tuned(data, transcribe::vad::SegmenterTuning::standard());
  if (!segmenter) {
    std::printf("vad: could not build the segmenter\n");
    return;
  }
  // Read after the segmenter is built, which keeps its set-up out of the figure.
  const double cpu0 = thread_cpu_seconds();
  std::size_t utterances = 0;
  // Feeds 800 samples, 50 ms, at a time; the last piece may be shorter.
  for (std::size_t at = 0; at < audio.size(); at += 800)
    utterances += (*segmenter)->push(std::span(audio).subspan(at, std::min<std::size_t>(800, audio.size() - at))).size();
  utterances += (*segmenter)->flush().size();
  const double cpu = thread_cpu_seconds() - cpu0;
  // Taken from the real length, because whole copies of the recording are appended and the total
  // can run past 120 s.
  const double seconds = audio.size() / 16000.0;
  std::printf("voice activity over %.0f s of speech (%zu utterances): %.3f s CPU, %.2f %% of one core (goal <= 2 %%)\n",
              seconds, utterances, cpu, 100.0 * cpu / seconds);
  fs::remove_all(data);
}

void bench_latency() {
  const fs::path dir = fs::path(TONE_MODELS) / "plain";
  // The loader ignores the folder and model name it is given and always loads the tone model, so
  // "tone" below is only a label. It captures the path by value and so does not depend on this
  // function's local.
  auto resident = transcribe::resident::ResidentModel::create(
      [dir](const fs::path&, const std::string&) -> transcribe::resident::Answer {
        auto loaded = transcribe::recognizer::SherpaRecognizer::load(
            {dir / "encoder.int8.onnx", dir / "decoder.int8.onnx", dir / "joiner.int8.onnx", dir / "tokens.txt"});
        if (!loaded) return std::unexpected(loaded.error());
        return transcribe::resident::SharedRecognizer(*loaded);
      });
  const fs::path data = fs::temp_directory_path() / "murrelet-transcribe-bench";
  // Warm: the dictation starts with the model loaded.
  auto warm = resident->acquire_async(data, "tone").receive_for(std::chrono::seconds(30));
  // Gives back the hold taken just above. A wait that timed out or a load that failed leaves
  // nothing to release.
  if (auto* a = std::get_if<transcribe::resident::Answer>(&warm); a && *a) resident->release(**a);

  // Guards both the send times and the latencies, which the sending loop and the to_page callback
  // may touch from different threads.
  std::mutex lock;
  std::map<std::uint64_t, Clock::time_point> sent_at;
  std::vector<double> latencies;
  transcribe::Links links;
  links.recording_exists = [](const fs::path&, const std::string&) { return false; };
  links.drop_if_nothing_heard = [](const fs::path&, const std::string&, std::uint32_t, bool) { return false; };
  // The live session stores its transcript as it grows; the bench keeps none.
  links.set_transcript = [](const fs::path&, const std::string&, std::optional<std::string>)
      -> std::expected<void, std::string> { return {}; };
  // Matches a text to its frame by elapsedMs, and drops one whose value is no frame's end. The
  // clock is read before the lock is taken, so waiting for the lock does not count as latency.
  links.to_page = [&](std::string_view name, const nlohmann::ordered_json& payload) {
    if (name != "dictation-text") return;
    auto now = Clock::now();
    std::lock_guard g(lock);
    auto it = sent_at.find(payload["elapsedMs"].get<std::uint64_t>());
    if (it != sent_at.end()) latencies.push_back(std::chrono::duration<double>(now - it->second).count());
  };
  auto speech = read_raw(fs::path(SPEECH_AUDIO) / "two_utterances.raw");
  {
    auto sender = transcribe::session::start(links, data, resident, "tone", "bench", nullptr);
    if (!sender) return;
    auto next = Clock::now();
    for (std::size_t at = 0; at < speech.size(); at += 800) {
      const std::size_t n = std::min<std::size_t>(800, speech.size() - at);
      audio::pipeline::Frame f;
      f.samples = std::make_shared<const std::vector<std::int16_t>>(speech.begin() + at, speech.begin() + at + n);
      // The time at the frame's end: for the second frame, (800 + 800) * 1000 / 16000 = 100 ms.
      // This is the key that to_page looks up.
      f.elapsed_ms = (at + n) * 1000 / 16000;
      {
        std::lock_guard g(lock);
        // Stored before the frame is sent; otherwise a quick answer could arrive before its entry
        // exists and go uncounted.
        sent_at[f.elapsed_ms] = Clock::now();
      }
      sender->try_send(std::move(f));
      // Advances a fixed schedule instead of sleeping 50 ms after each send, so the time spent
      // sending does not add up into drift.
      next += std::chrono::milliseconds(50);
      std::this_thread::sleep_until(next);
    }
  }
  // Leaves time for the last texts to arrive; one that comes later is missing from the figures.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  std::lock_guard g(lock);
  std::printf("end of utterance to dictation-text, %zu utterances in real time: median %.1f ms, worst %.1f ms\n",
              latencies.size(), median(latencies) * 1e3,
              latencies.empty() ? 0.0 : *std::max_element(latencies.begin(), latencies.end()) * 1e3);
  fs::remove_all(data);
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and is raised to 1, as is a negative count, so at least
  // one round runs.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  bench_decode(rounds);
  // This and the latency run use the same temporary folder, and each deletes it at its end, so
  // they must not overlap.
  bench_vad();
  bench_latency();
}
