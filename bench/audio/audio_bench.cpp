// Times the audio path on this machine.
//
//   audio_bench [seconds of audio, default 120]
//
// 1. The resampler: CPU time to convert the audio from 44.1 and 48 kHz to 16 kHz,
//    per second of audio, beside `sox rate -v 16000` on the same samples (its
//    child CPU time, read and write of raw files included); the ratio ours / sox
//    should be at most 1.0.
// 2. The capture pipeline: resampling, framing, the fan-out to a writer and a
//    live consumer, level events, the silence watch and the start-cue search,
//    per second of 48 kHz audio.
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "audio/capture.h"
#include "audio/cue_detect.h"
#include "audio/pipeline.h"
#include "audio/resample.h"
#include "base/context.h"

namespace {

// Counts only the CPU time of the calling thread, so waiting and the work of other threads stay
// out of the figure. One reading means nothing alone; a cost is the difference of two.
double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// RUSAGE_CHILDREN covers children that have ended and been waited for, so the total moves only
// once std::system has returned.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The fixed seed gives both resamplers, and repeated runs, the same samples. A 220 Hz tone swells
// and fades about every 2.1 s under a steady 1800 Hz tone and noise. Both tones lie below 8 kHz,
// the highest frequency 16 kHz output can hold, and together peak at 0.4, well inside the range of
// -1 to 1.
std::vector<float> speechlike(std::uint32_t rate, double seconds) {
  std::vector<float> out(static_cast<std::size_t>(rate * seconds));
  std::mt19937 rng(5);
  std::normal_distribution<float> noise(0.0f, 0.02f);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    out[i] = static_cast<float>(0.3 * std::sin(2 * std::numbers::pi * 220 * t) * (0.5 + 0.5 * std::sin(3 * t)) +
                                0.1 * std::sin(2 * std::numbers::pi * 1800 * t)) +
             noise(rng);
  }
  return out;
}

// A failed command returns -1, which the caller's test for a positive figure turns into "n/a". The
// shell that std::system starts is counted too.
double sox_seconds(const std::vector<float>& input, std::uint32_t rate) {
  const auto dir = std::filesystem::temp_directory_path() / fmt::format("murrelet-bench-{}", ::getpid());
  std::filesystem::create_directories(dir);
  {
    // The inner scope closes the file, and so flushes it, before sox opens it.
    std::ofstream f(dir / "in.f32", std::ios::binary);
    f.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size() * 4));
  }
  // The counter adds up over all earlier children, so without this reading the 48 kHz row would
  // also carry the cost of the 44.1 kHz run.
  const double before = children_cpu_seconds();
  const std::string cmd = fmt::format(
      "sox -t raw -r {} -e floating-point -b 32 -c 1 '{}' -t raw -e floating-point -b 32 '{}' rate -v 16000",
      rate, (dir / "in.f32").string(), (dir / "out.f32").string());
  const int rc = std::system(cmd.c_str());
  const double spent = children_cpu_seconds() - before;
  std::filesystem::remove_all(dir);
  return rc == 0 ? spent : -1.0;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
  std::printf("audio_bench: %.0f s of audio per run\n\n", seconds);
  std::printf("%-28s %14s %14s %8s\n", "resampler to 16 kHz", "ours ms/s", "sox -v ms/s", "ratio");
  for (std::uint32_t rate : {44100u, 48000u}) {
    const auto input = speechlike(rate, seconds);
    audio::resample::Resampler resampler(rate);
    std::size_t produced = 0;
    const double t0 = thread_cpu_seconds();
    // Blocks of 480 samples are 10 ms at 48 kHz and about 10.9 ms at 44.1 kHz. The last may be
    // shorter: one second at 44.1 kHz gives 91 full blocks and one of 420.
    for (std::size_t i = 0; i < input.size(); i += 480) {
      const std::size_t n = std::min<std::size_t>(480, input.size() - i);
      produced += resampler.push(std::span<const float>(input.data() + i, n)).size();
    }
    // The flush belongs inside the timed span, since sox too writes its output to the end.
    produced += resampler.flush().size();
    // CPU seconds per second of audio, in milliseconds: 0.24 s spent on 120 s of audio gives 2.0.
    const double ours = (thread_cpu_seconds() - t0) / seconds * 1000;
    const double sox = sox_seconds(input, rate) / seconds * 1000;
    if (sox > 0)
      std::printf("%-28s %14.3f %14.3f %8.2f\n", fmt::format("{} Hz ({} out)", rate, produced).c_str(), ours, sox,
                  ours / sox);
    else
      std::printf("%-28s %14.3f %14s %8s\n", fmt::format("{} Hz", rate).c_str(), ours, "n/a", "n/a");
  }

  // The capture thread's work per second of 48 kHz audio, from ring to receivers.
  AppContext app;
  // Takes every frame and stores nothing, so the figure holds the pipeline's own work and no disk
  // writes.
  struct NullWriter : audio::RecordingWriter {
    std::size_t samples = 0;
    bool send(const audio::pipeline::Frame& f) override {
      samples += f.view().size();
      return true;
    }
    void keep_cue_span(std::optional<audio::cue::CueSpan>) override {}
    void note_loss(std::uint64_t, std::uint64_t) override {}
    std::expected<audio::RecordingSummary, audio::error::AudioError> finalize_completed() override { return {}; }
    std::expected<void, audio::error::AudioError> cancel() override { return {}; }
  } writer;
  std::size_t offered = 0;
  std::vector<audio::FrameSubscriber> subscribers{[&](const audio::pipeline::Frame&) {
    ++offered;
    return true;
  }};
  audio::capture::SilenceWatch watch;
  audio::cue::CueListener listener(std::make_shared<audio::cue::MaskCell>(audio::cue::MaskState::listening()), "bench");
  const auto input = speechlike(48000, seconds);
  audio::pipeline::Pipeline pipeline(48000);
  const double t0 = thread_cpu_seconds();
  for (std::size_t i = 0; i < input.size(); i += 480) {
    const std::size_t n = std::min<std::size_t>(480, input.size() - i);
    // Handling runs on this same thread, so the thread clock covers the receivers as well as the
    // resampling and framing.
    for (const auto& frame : pipeline.push(std::span<const float>(input.data() + i, n)))
      audio::capture::handle_frame(app, &writer, subscribers, watch, listener, frame, nullptr);
  }
  for (const auto& frame : pipeline.flush())
    audio::capture::handle_frame(app, &writer, subscribers, watch, listener, frame, nullptr);
  const double spent = (thread_cpu_seconds() - t0) / seconds * 1000;
  // Milliseconds per 1000 ms divided by 10 is a percentage: 5 ms per second is 0.5 % of a core.
  std::printf("\ncapture pipeline at 48 kHz: %.3f ms CPU per second of audio (%.3f %% of one core), %zu frames\n",
              spent, spent / 10, offered);
  return 0;
}
