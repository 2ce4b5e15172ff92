// FLAC export throughput of a recording beside the `flac` command at the same
// settings (block size 4096, 16 bits, compression level 5 with a tukey(0.4)
// window, no seek table or padding), rounds taken in turn and medians printed:
// - the export (raw file in, FLAC file out through a temporary sibling, flushed
//   and renamed) against `flac -o` followed by `sync` of its file;
// - the in-memory encoding used for uploads against `flac -c` into /dev/null.
// A ratio is the anchor's time over ours: above 1 means faster than `flac`; the
// goal is at least 0.9. The two exports must hold the same audio frames, which
// is checked by comparing the files byte for byte.
// Usage: recordings_bench [MINUTES [ROUNDS]]   (default 30 minutes, 5 rounds)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "recordings/flac.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::uint32_t kRate = 16000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::optional<unsigned long> positive(const char* arg, unsigned long limit) {
  std::string_view text(arg);
  if (text.empty() || text.size() > 6 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned long n = std::strtoul(arg, nullptr, 10);
  if (n == 0 || n > limit) return std::nullopt;
  return n;
}

// Voice-like audio: a wandering tone with harmonics, syllable-rate loudness and
// a little noise, so the encoder does the work it does on speech.
std::vector<std::int16_t> speechlike(std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 300.0);
  double phase = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double pitch = 140 + 40 * std::sin(2 * std::numbers::pi * 0.7 * t);
    phase += 2 * std::numbers::pi * pitch / kRate;
    const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 4 * t);
    const double v = 6000 * envelope * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.25 * std::sin(3 * phase)) +
                     noise(rng);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  return out;
}

std::string quoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string flac_command(const fs::path& raw) {
  return fmt::format(
      "flac --silent --force --force-raw-format --endian=little --sign=signed --channels=1 --bps=16 "
      "--sample-rate={} --blocksize=4096 -5 --apodization='tukey(0.4)' --no-seektable --no-padding {}",
      kRate, quoted(raw));
}

std::optional<double> timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return seconds_since(start);
}

std::string contents(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<unsigned long> minutes = argc > 1 ? positive(argv[1], 600) : 30ul;
  std::optional<unsigned long> rounds = argc > 2 ? positive(argv[2], 100) : 5ul;
  if (!minutes || !rounds) {
    std::fprintf(stderr, "usage: recordings_bench [MINUTES (1-600) [ROUNDS (1-100)]]\n");
    return 2;
  }
  if (std::system("flac --version >/dev/null 2>&1") != 0) {
    std::fprintf(stderr, "recordings_bench: the flac command is needed as the anchor\n");
    return 1;
  }

  // Beside the build, not in /tmp: a memory-backed /tmp would make the flush free.
  const fs::path dir = fs::current_path() / fmt::format("recordings-bench-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path raw = dir / "take.pcm";
  const auto samples = speechlike(*minutes * 60 * kRate);
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  }
  const double mib = static_cast<double>(samples.size() * 2) / (1 << 20);
  std::printf("recordings_bench: %lu min of 16 kHz mono audio (%.1f MiB raw), %lu rounds in turn\n", *minutes, mib,
              *rounds);

  const fs::path ours_file = dir / "ours.flac";
  const fs::path theirs_file = dir / "theirs.flac";
  const std::string export_anchor =
      fmt::format("{} -o {} && sync {}", flac_command(raw), quoted(theirs_file), quoted(theirs_file));
  const std::string memory_anchor = fmt::format("{} -c >/dev/null", flac_command(raw));

  std::vector<double> ours_export, flac_export, ours_memory, flac_memory;
  std::size_t encoded_bytes = 0;
  for (unsigned long round = 0; round < *rounds; ++round) {
    auto start = Clock::now();
    auto written = audio::flac::write_flac_from_pcm_file(raw, ours_file, kRate, 1);
    if (!written) {
      std::fprintf(stderr, "recordings_bench: export failed: %s\n", written.error().c_str());
      return 1;
    }
    ours_export.push_back(seconds_since(start));
    auto theirs = timed(export_anchor);
    if (!theirs) {
      std::fprintf(stderr, "recordings_bench: the flac command failed\n");
      return 1;
    }
    flac_export.push_back(*theirs);

    // The in-memory encoder takes samples already read, as an upload does.
    start = Clock::now();
    auto bytes = audio::flac::flac_bytes(samples, kRate);
    if (!bytes) {
      std::fprintf(stderr, "recordings_bench: encoding failed: %s\n", bytes.error().c_str());
      return 1;
    }
    ours_memory.push_back(seconds_since(start));
    encoded_bytes = bytes->size();
    auto piped = timed(memory_anchor);
    if (!piped) {
      std::fprintf(stderr, "recordings_bench: the flac command failed\n");
      return 1;
    }
    flac_memory.push_back(*piped);
  }
  const bool same = contents(ours_file) == contents(theirs_file);

  std::printf("\n%-34s %10s %10s %10s %8s\n", "FLAC, median of rounds", "ours s", "flac s", "ours MiB/s", "ratio");
  auto row = [&](const char* name, const std::vector<double>& ours, const std::vector<double>& anchor) {
    const double o = median(ours), a = median(anchor);
    std::printf("%-34s %10.3f %10.3f %10.1f %8.2f\n", name, o, a, mib / o, a / o);
  };
  row("export to a file (flushed)", ours_export, flac_export);
  row("in memory (uploads)", ours_memory, flac_memory);
  std::printf("\nencoded: %zu bytes (%.2f of raw); our export and flac's file are %s\n", encoded_bytes,
              static_cast<double>(encoded_bytes) / static_cast<double>(samples.size() * 2),
              same ? "byte for byte the same" : "NOT the same (different settings?)");
  std::printf("a ratio is flac's time over ours (goal: at least 0.9)\n");

  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return same ? 0 : 1;
}
