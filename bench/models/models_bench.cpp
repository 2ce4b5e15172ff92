// Download throughput of the model downloader from a loopback server, next to
// `curl -o` of the same file, and what the SHA-256 check costs per GiB.
// Usage: models_bench [MiB]   (default 512)
#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

}  // namespace

int main(int argc, char** argv) {
  // "--help" or "12x" must not run as a download of 0 MiB.
  const std::string_view arg = argc > 1 ? argv[1] : "512";
  const bool count = !arg.empty() && arg.size() <= 6 &&
                     std::all_of(arg.begin(), arg.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (argc > 2 || !count || std::strtoull(arg.data(), nullptr, 10) == 0) {
    const bool help = arg == "--help" || arg == "-h";
    std::fprintf(help ? stdout : stderr, "usage: models_bench [MiB]   (a positive size; default 512)\n");
    return help ? 0 : 2;
  }
  std::uint64_t mib = std::strtoull(arg.data(), nullptr, 10);
  std::uint64_t bytes = mib << 20;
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

  // SHA-256 of the source (warm page cache), which also gives the catalogue digest.
  auto hash_start = Clock::now();
  auto digest = models::download::hash_file(source);
  double hash_s = seconds_since(hash_start);
  if (!digest) {
    std::fprintf(stderr, "hashing failed: %s\n", digest.error().c_str());
    return 1;
  }

  models::catalogue::ModelManifest manifest;
  manifest.id = "bench";
  manifest.revision = "r";
  manifest.total_bytes = bytes;
  manifest.files.push_back({"file.bin", bytes, *digest, url + "?r", url + "?r"});
  auto transport = models::transport::HttpTransport::create();
  if (!transport) return 1;
  runtime::CancelToken token;

  // Curl first, so both read a warm page cache.
  std::string curl = "curl -s -o '" + (dir / "curl.bin").string() + "' '" + url + "'";
  auto curl_start = Clock::now();
  int curl_rc = std::system(curl.c_str());
  double curl_s = seconds_since(curl_start);
  // What flushing those bytes to the device costs: the downloader does it before each rename.
  auto flush_start = Clock::now();
  int curl_fd = ::open((dir / "curl.bin").c_str(), O_RDONLY | O_CLOEXEC);
  if (curl_fd >= 0) {
    ::fsync(curl_fd);
    ::close(curl_fd);
  }
  double flush_s = seconds_since(flush_start);

  auto ours_start = Clock::now();
  auto done = models::download::download_model(**transport, dir / "data", manifest, token, [](std::uint64_t, bool) {});
  double ours_s = seconds_since(ours_start);
  if (!done) {
    std::fprintf(stderr, "download failed: %s\n", done.error().to_json().dump().c_str());
    return 1;
  }
  // The download includes its own verification; take it out for the transfer rate.
  double transfer_s = ours_s - hash_s;

  double mib_d = static_cast<double>(mib);
  std::printf("file: %llu MiB over loopback\n", static_cast<unsigned long long>(mib));
  std::printf("murrelet download (fetch + fsync + verify): %.2f s, %.0f MiB/s\n", ours_s, mib_d / ours_s);
  std::printf("murrelet transfer (without verify, approx): %.2f s, %.0f MiB/s\n", transfer_s, mib_d / transfer_s);
  if (curl_rc == 0) {
    std::printf("curl -o: %.2f s, %.0f MiB/s\n", curl_s, mib_d / curl_s);
    std::printf("flushing the same bytes to disk: %.2f s\n", flush_s);
    std::printf("ratio murrelet/curl throughput: %.2f (whole download), %.2f (transfer only), %.2f (transfer without flush)\n",
                curl_s / ours_s, curl_s / transfer_s, curl_s / std::max(0.001, transfer_s - flush_s));
  } else {
    std::printf("curl -o: failed (%d)\n", curl_rc);
  }
  std::printf("sha256 verification: %.2f s per GiB (%.0f MiB/s)\n", hash_s * 1024.0 / mib_d, mib_d / hash_s);

  server.stop();
  listener.join();
  ::close(fd);
  fs::remove_all(dir);
  return 0;
}
