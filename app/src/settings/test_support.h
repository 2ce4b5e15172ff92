#pragma once
// Helpers shared by the settings tests: a private data directory, whole-file
// reads and writes, and a capture of the log lines.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <utility>

#include "testing/files.h"
#include "platform/log_capture.h"

namespace settings_test {

// Makes MURRELET_DATA_DIR a fresh empty folder for the life of the object.
class DataDir {
 public:
  DataDir() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("murrelet-settings-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    ::setenv("MURRELET_DATA_DIR", dir_.c_str(), 1);
  }
  ~DataDir() {
    ::unsetenv("MURRELET_DATA_DIR");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  const std::filesystem::path& dir() const { return dir_; }
  std::filesystem::path file() const { return dir_ / "settings.json"; }
  std::filesystem::path bad() const { return dir_ / "settings.json.bad"; }

 private:
  std::filesystem::path dir_;
};

using test_support::LogCapture;
inline void put(const std::filesystem::path& path, const std::string& bytes) { test_support::write_file(path, bytes); }
inline std::string get(const std::filesystem::path& path) { return test_support::read_file(path); }

// FNV-1a over the bytes: a short digest for "the file did not change".
inline std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

}  // namespace settings_test
