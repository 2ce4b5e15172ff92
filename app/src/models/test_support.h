/*
 * Gives the model tests throwaway directories, repeatable content and manifests that agree with
 * that content.
 */
#pragma once
// Small helpers shared by the model tests.
#include <openssl/sha.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "models/catalogue.h"
#include "models/download.h"
#include "testing/files.h"

namespace models::testing {

namespace fs = std::filesystem;

// The process id and a counter keep directories apart between processes and within one. Anything
// left under the same name is removed first, so a test starts empty. The destructor takes an error
// code because an exception thrown there would end the process.
struct TempDir {
  TempDir() {
    static int counter = 0;
    path = fs::temp_directory_path() /
           ("murrelet-models-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
    fs::remove_all(path);
    fs::create_directories(path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  fs::path path;
};

inline std::string sha256_of(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return download::to_hex(digest);
}

// A linear congruential generator modulo 2^32, so the same seed gives the same bytes. The top byte
// is used because the low bits repeat quickly; seed 7 first gives 1025555898, whose top byte is
// 61.
inline std::string pattern(std::size_t n, unsigned seed = 7) {
  std::string s(n, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

inline void write_bytes(const fs::path& path, const std::string& bytes) { test_support::write_file(path, bytes); }
inline std::string read_bytes(const fs::path& path) { return test_support::read_file(path); }

inline catalogue::FileManifest file_of(const std::string& name, const std::string& content,
                                       const std::string& primary, const std::string& mirror) {
  return {name, content.size(), sha256_of(content), primary, mirror};
}

inline catalogue::ModelManifest model_of(const std::string& id, std::vector<catalogue::FileManifest> files) {
  catalogue::ModelManifest m;
  m.id = id;
  m.display_name = id;
  m.languages = {"en"};
  m.revision = "rev1";
  m.licence = "MIT";
  m.attribution = "Made for the tests.";
  // Must run before the move below, which takes the list away.
  for (const auto& f : files) m.total_bytes += f.bytes;
  m.files = std::move(files);
  return m;
}

}  // namespace models::testing
