// Download throughput of the model downloader from a loopback server, each
// figure beside its anchor measured in the same run, rounds taken in turn and
// the median printed:
// - transfer and write (the downloader's request and its writing of the body
//   into a file, nothing hashed) against `curl -o`;
// - the whole download (transfer, digest taken as the bytes are written,
//   flush, check, rename) against `curl -o` followed by `sync` and
//   `sha256sum` of the file.
// A ratio is the anchor's time over ours: above 1 means faster than the anchor.
// Usage: models_bench [MiB [ROUNDS]]   (default 256 MiB, 3 rounds)
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <vector>
#include <string>
#include <string_view>
#include <thread>

#include "models/download.h"
#include "models/storage.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void write_file(const fs::path& path, std::uint64_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wbe");
  std::string block(1 << 20, '\0');
  std::uint32_t x = 12345;
  for (std::uint64_t left = bytes; left > 0;) {
    for (auto& c : block) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
    std::fwrite(block.data(), 1, n, f);
    left -= n;
  }
  std::fclose(f);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool numeric(std::string_view arg, std::size_t digits) {
  return !arg.empty() && arg.size() <= digits &&
         std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::strtoull(std::string(arg).c_str(), nullptr, 10) > 0;
}

// Seconds a shell command took, or nothing when it failed.
std::optional<double> timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) return std::nullopt;
  return seconds_since(start);
}

}  // namespace

int main(int argc, char** argv) {
  // "--help" or "12x" must not run as a download of 0 MiB.
  const std::string_view arg = argc > 1 ? argv[1] : "256";
  const std::string_view rounds_arg = argc > 2 ? argv[2] : "3";
  if (argc > 3 || !numeric(arg, 6) || !numeric(rounds_arg, 3)) {
    const bool help = arg == "--help" || arg == "-h";
    std::fprintf(help ? stdout : stderr, "usage: models_bench [MiB [ROUNDS]]   (positive; default 256 MiB, 3 rounds)\n");
    return help ? 0 : 2;
  }
  const std::uint64_t mib = std::strtoull(std::string(arg).c_str(), nullptr, 10);
  const int rounds = std::atoi(std::string(rounds_arg).c_str());
  const std::uint64_t bytes = mib << 20;
  fs::path dir = fs::temp_directory_path() / ("murrelet-models-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::path source = dir / "source.bin";
  write_file(source, bytes);

  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
  httplib::Server server;
  server.Get("/file.bin", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(bytes, "application/octet-stream",
                             [fd](size_t offset, size_t length, httplib::DataSink& sink) {
                               static thread_local std::string buffer(1 << 20, '\0');
                               std::size_t n = std::min(length, buffer.size());
                               ssize_t got = ::pread(fd, buffer.data(), n, static_cast<off_t>(offset));
                               return got > 0 && sink.write(buffer.data(), static_cast<std::size_t>(got));
                             });
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread listener([&] { server.listen_after_bind(); });
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file.bin";

  auto digest = models::download::hash_file(source);
  if (!digest) {
    std::fprintf(stderr, "hashing failed: %s\n", digest.error().c_str());
    return 1;
  }
  auto transport = models::transport::HttpTransport::create();
  if (!transport) return 1;
  runtime::CancelToken token;

  const fs::path curl_file = dir / "curl.bin";
  const std::string curl = "curl -s -o '" + curl_file.string() + "' '" + url + "'";
  const std::string sync_and_hash = "sync && sha256sum '" + curl_file.string() + "' > /dev/null";
  std::vector<double> ours_whole, ours_transfer, curl_only, curl_checked;
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    // Each round a model of its own, so nothing is resumed or found complete.
    models::catalogue::ModelManifest manifest;
    manifest.id = "bench" + std::to_string(round);
    manifest.revision = "r";
    manifest.total_bytes = bytes;
    manifest.files.push_back({"file.bin", bytes, *digest, url + "?r", url + "?r"});

    fs::remove(curl_file);
    auto fetched = timed(curl);
    auto checked = fetched ? timed(sync_and_hash) : std::nullopt;
    if (!fetched || !checked) {
      ++failures;
      continue;
    }
    curl_only.push_back(*fetched);
    curl_checked.push_back(*fetched + *checked);

    auto start = Clock::now();
    auto done = models::download::download_model(**transport, dir / "data", manifest, token, [](std::uint64_t, bool) {});
    const double whole = seconds_since(start);
    if (!done) {
      std::fprintf(stderr, "download failed: %s\n", done.error().to_json().dump().c_str());
      return 1;
    }
    ours_whole.push_back(whole);
    std::error_code ignored;
    fs::remove_all(models::storage::model_dir(dir / "data", manifest.id), ignored);

    // The transfer alone: the downloader's request and its writing of the body.
    const fs::path part = dir / "transfer.part";
    start = Clock::now();
    auto response = models::download::fetch_with_mirror(**transport, manifest.files[0], std::nullopt);
    if (!response) {
      std::fprintf(stderr, "transfer failed\n");
      return 1;
    }
    auto written = models::download::write_response(part, true, 0, manifest.files[0], *response, token,
                                                    [](std::uint64_t) {});
    ours_transfer.push_back(seconds_since(start));
    if (!written.exact_size) {
      std::fprintf(stderr, "transfer ended short\n");
      return 1;
    }
    fs::remove(part, ignored);
  }
  if (ours_whole.empty()) {
    std::printf("curl failed in every round\n");
    return 1;
  }
  const double mib_d = static_cast<double>(mib);
  auto row = [&](const char* what, double ours, const char* anchor_name, double anchor, const char* goal) {
    std::printf("%-34s %7.2f s (%5.0f MiB/s)   %-30s %7.2f s (%5.0f MiB/s)   ratio %5.2f   (goal %s)\n", what,
                ours, mib_d / ours, anchor_name, anchor, mib_d / anchor, anchor / ours, goal);
  };
  std::printf("%llu MiB over loopback, medians of %zu rounds\n", static_cast<unsigned long long>(mib),
              ours_whole.size());
  row("transfer and write", median(ours_transfer), "curl -o", median(curl_only), ">= 0.95");
  row("download, flushed and checked", median(ours_whole), "curl -o, sync, sha256sum", median(curl_checked),
      ">= 0.95");
  if (failures) std::printf("(%d rounds skipped: curl failed)\n", failures);

  server.stop();
  listener.join();
  ::close(fd);
  fs::remove_all(dir);
  return 0;
}
