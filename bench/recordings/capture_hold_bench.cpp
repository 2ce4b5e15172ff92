// How long the capture thread is held by the recording on a slow disk.
//
//   capture_hold_bench [seconds of audio, default 20] [disk hold in ms, default 500]
//
// A real recording writer in a temporary folder gets 50 ms frames at the pace
// of a dictation, with the start cue's span and a lost stretch told on the way,
// the way the capture thread hands them over. Beside it a thread stands in for
// a slow disk: it takes the sidecar lock and keeps it for the hold, again and
// again, as a sidecar write whose flush to disk stalls does. Printed: the
// longest and the median time one capture-side call took (goal: well under a
// millisecond, whatever the disk does), and, for comparison, the longest time a
// sidecar setter called on that thread would have held it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "recordings/files.h"
#include "recordings/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace rec = audio::recording;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
  const int hold_ms = argc > 2 ? std::atoi(argv[2]) : 500;
  const auto dir = std::filesystem::temp_directory_path() / ("capture-hold-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);

  std::atomic<bool> running{true};
  std::thread slow_disk([&] {
    while (running.load()) {
      {
        std::lock_guard held(rec::SIDECAR_LOCK);
        std::this_thread::sleep_for(std::chrono::milliseconds(hold_ms));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  auto handle = rec::spawn_with_report(nullptr, dir, "bench", 1, std::nullopt);
  if (!handle) {
    std::fprintf(stderr, "could not start a writer: %s\n", handle.error().message().c_str());
    return 1;
  }
  std::vector<double> calls;
  const int frames = seconds * 20;
  auto next = Clock::now();
  for (int n = 0; n < frames; ++n) {
    audio::pipeline::Frame frame;
    frame.samples = std::make_shared<const std::vector<std::int16_t>>(800, static_cast<std::int16_t>(n));
    frame.elapsed_ms = static_cast<std::uint64_t>(n + 1) * 50;
    const auto began = Clock::now();
    (void)handle->send(frame);
    if (n == 20) handle->keep_cue_span(audio::cue::CueSpan{240, 455});
    if (n == 40) handle->note_loss(rec::LostAudio{2000, 100});
    calls.push_back(ms(Clock::now() - began));
    next += std::chrono::milliseconds(50);
    std::this_thread::sleep_until(next);
  }
  auto summary = handle->finalize();

  // The same disk, had the capture thread stored the span itself.
  double setter_longest = 0;
  for (int n = 0; n < 40; ++n) {
    const auto began = Clock::now();
    (void)rec::set_cue_span(dir, "bench", audio::cue::CueSpan{240, 455});
    setter_longest = std::max(setter_longest, ms(Clock::now() - began));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  running.store(false);
  slow_disk.join();
  std::filesystem::remove_all(dir);

  std::sort(calls.begin(), calls.end());
  std::printf("capture-side calls on a disk held %d ms at a time, %d frames: longest %.3f ms, median %.4f ms\n",
              hold_ms, frames, calls.back(), calls[calls.size() / 2]);
  std::printf("a sidecar setter on the capture thread, same disk: longest %.1f ms\n", setter_longest);
  std::printf("recording: %s, %llu samples\n", summary ? "complete" : summary.error().message().c_str(),
              summary ? static_cast<unsigned long long>(summary->sampleCount) : 0ull);
  return 0;
}
