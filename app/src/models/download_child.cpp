// Downloads one single-file model and exits: 0 when it verified, 1 otherwise.
// Tests run it as a process of its own so that they can kill it mid-way.
// Arguments: data-dir id filename bytes sha256 primary-url mirror-url
#include <cstdio>
#include <string>

#include "models/download.h"

int main(int argc, char** argv) {
  if (argc != 8) {
    std::fprintf(stderr, "usage: %s data-dir id filename bytes sha256 primary-url mirror-url\n", argv[0]);
    return 2;
  }
  models::catalogue::ModelManifest manifest;
  manifest.id = argv[2];
  manifest.revision = "r1";
  manifest.files.push_back({argv[3], std::stoull(argv[4]), argv[5], argv[6], argv[7]});
  manifest.total_bytes = manifest.files[0].bytes;
  auto config = models::transport::HttpTransport::default_config();
  config.timeouts.response = std::chrono::seconds(5);
  auto transport = models::transport::HttpTransport::create(config);
  if (!transport) return 1;
  runtime::CancelToken never;
  auto done = models::download::download_model(**transport, argv[1], manifest, never, [](std::uint64_t, bool) {});
  if (!done) {
    std::fprintf(stderr, "%s\n", done.error().to_json().dump().c_str());
    return 1;
  }
  return 0;
}
