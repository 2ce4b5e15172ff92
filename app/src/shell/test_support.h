#pragma once
// Shared by the desktop shell's tests: captured log lines and a private folder.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace shell_test {

struct LogLine {
  logging::Level level;
  std::string target;
  std::string message;
};

inline std::mutex& log_lock() {
  static std::mutex m;
  return m;
}
inline std::vector<LogLine>& log_lines() {
  static std::vector<LogLine> lines;
  return lines;
}

// Captures log lines while alive.
class CapturedLog {
 public:
  CapturedLog() {
    clear();
    logging::set_observer([](logging::Level level, std::string_view target, std::string_view message) {
      std::lock_guard guard(log_lock());
      log_lines().push_back({level, std::string(target), std::string(message)});
    });
  }
  ~CapturedLog() { logging::set_observer(nullptr); }
  void clear() {
    std::lock_guard guard(log_lock());
    log_lines().clear();
  }
  std::vector<LogLine> lines() const {
    std::lock_guard guard(log_lock());
    return log_lines();
  }
  // The first line whose message contains `part`, or nullptr-like empty line.
  bool has(logging::Level level, std::string_view part) const {
    for (const auto& l : lines())
      if (l.level == level && l.message.find(part) != std::string::npos) return true;
    return false;
  }
  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& l : lines()) n += l.message.find(part) != std::string::npos;
    return n;
  }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murrelet-shell-XXXXXX").string();
    path_ = mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace shell_test
