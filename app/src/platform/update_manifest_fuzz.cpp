// Fuzz target: the release manifest ("latest.json") an update endpoint answers,
// the version order the updater compares releases with, and the list of files
// ("murrelet.files") an installed folder and a package carry.
#include "fuzz/fuzz_support.h"
#include "platform/updater.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto body = fuzz::text(data, size);
  if (auto release = shell::updater::parse_manifest(body, "linux-x86_64")) {
    (void)shell::updater::compare_versions(release->version, "0.1.0");
    (void)shell::updater::compare_versions("0.1.0-rc.1", release->version);
  }
  // Version texts also come from the manifest on their own: the first line against the rest.
  const auto cut = body.find('\n');
  if (cut != std::string_view::npos) (void)shell::updater::compare_versions(body.substr(0, cut), body.substr(cut + 1));
  (void)shell::updater::parse_file_list(body);
  return 0;
}
