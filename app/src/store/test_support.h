#pragma once
// Small helpers shared by the store's tests: a temporary folder, whole-file
// reads and writes, and a log observer.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/log.h"

namespace store_test {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murrelet-store-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Captures log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard held(lock());
    lines().clear();
    logging::set_observer(&observe);
  }
  ~LogCapture() { logging::set_observer(nullptr); }
  std::vector<std::string> all() const {
    std::lock_guard held(lock());
    return lines();
  }
  bool has(const std::string& text) const {
    for (const auto& line : all())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void observe(logging::Level, std::string_view target, std::string_view message) {
    lines().push_back(std::string(target) + " " + std::string(message));
  }
};

}  // namespace store_test
