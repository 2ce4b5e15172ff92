#pragma once
// Helpers shared by the settings tests: a private data directory, whole-file
// reads and writes, and a capture of the log lines.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/log.h"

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

inline void put(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string get(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// FNV-1a over the bytes: a short digest for "the file did not change".
inline std::uint64_t digest(const std::string& bytes) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ULL;
  return h;
}

struct Line {
  logging::Level level;
  std::string target;
  std::string message;
};

// Collects the log lines written while it lives.
class LogCapture {
 public:
  // The log calls the observer under its own lock, so ours is never held
  // while calling into the log.
  LogCapture() {
    {
      std::lock_guard lock(mutex());
      lines().clear();
    }
    logging::set_observer(&observe);
  }
  ~LogCapture() { logging::set_observer(nullptr); }
  std::vector<Line> taken() const {
    std::lock_guard lock(mutex());
    return lines();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& l : taken()) out.push_back(l.message);
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex());
    lines().clear();
  }

 private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Line>& lines() {
    static std::vector<Line> l;
    return l;
  }
  static void observe(logging::Level level, std::string_view target, std::string_view message) {
    std::lock_guard lock(mutex());
    lines().push_back({level, std::string(target), std::string(message)});
  }
};

}  // namespace settings_test
