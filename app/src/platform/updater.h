#pragma once
// The updater plug-in: reads the release manifest ("latest.json") from the
// build's update endpoint, downloads a release's package while reporting each
// piece, verifies its minisign signature with the built-in public key before
// anything is written, and installs it.
//
// A package is a gzip-compressed tar archive of murrelet's own folder (bin/,
// lib/, and "murrelet.files", the list of its files); see update_tree.h for
// which installed folders it may replace and how. It is kept on disk while it
// downloads, and refused when it grows past kMaxPackageBytes.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http.h"
#include "platform/update_package.h"
#include "platform/update_tree.h"

namespace shell::updater {

// What the manifest says of one release.
struct Release {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;        // the package
  std::string signature;  // minisign signature of the package (the file or its base64)
};

// A manifest names one release in a few hundred bytes: one far larger, or one
// that takes minutes to arrive, is not a manifest, and reading on would only
// hold memory or the check.
inline constexpr std::size_t kMaxManifestBytes = 1u << 20;
inline constexpr std::chrono::milliseconds kManifestTimeout{60'000};

struct Settings {
  std::vector<std::string> endpoints;  // tried in order until one answers
  std::string public_key;              // minisign public key (key file, its base64, or the key line)
  std::string current_version;         // the running program's version
  std::string target = "linux-x86_64"; // the manifest's "platforms" key of this build
  std::filesystem::path install_root;  // the folder a package replaces: the one above the program's bin/
  std::filesystem::path download_dir;  // where a package is kept while it downloads (a file without a name)
  std::uint64_t max_package_bytes = kMaxPackageBytes;
  std::size_t max_manifest_bytes = kMaxManifestBytes;
  std::chrono::milliseconds manifest_timeout = kManifestTimeout;
  platform::http::ClientConfig client;
};

// The text every update command answers when the build names no endpoint or key.
inline constexpr std::string_view kNotConfigured = "updates are not configured in this build of murrelet";
// How every refusal of a package's signature begins: the page tells it apart by these words.
inline constexpr std::string_view kUntrusted = "the update could not be trusted and was not installed";

class Updater {
 public:
  // Fails when the settings name no endpoint or no usable key, or the HTTP
  // client cannot be built.
  static std::expected<Updater, std::string> build(Settings settings);

  // The newest release when its version is greater than the running one; none
  // when the endpoint answers 204 or offers nothing newer.
  std::expected<std::optional<Release>, std::string> check() const;

  // The package, on disk and verified. `on_chunk` gets the length of each piece
  // as it arrives and the size from Content-Length (none when absent or not a number).
  using ChunkCallback = std::function<void(std::size_t chunk, std::optional<std::uint64_t> total)>;
  std::expected<Package, std::string> download(const Release& release, const ChunkCallback& on_chunk) const;

  // Verifies the package again and swaps it in for the installed folder.
  std::expected<void, InstallProblem> install(const Release& release, const Package& package) const;

  const Settings& settings() const { return settings_; }

 private:
  Updater(Settings settings, std::shared_ptr<platform::http::Client> client);
  Settings settings_;
  std::shared_ptr<platform::http::Client> client_;
};

// Reads a manifest for `target`. Fails with the manifest's field errors.
std::expected<Release, std::string> parse_manifest(std::string_view body, std::string_view target);

// Semantic-version order: negative, zero or positive; none when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

}  // namespace shell::updater
