#pragma once
// For tests: a capture of the log lines written while it lives.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace test_support {

struct LogLine {
  logging::Level level;
  std::string target;
  std::string message;
};

// Collects the log lines written while it lives. The log calls the observer
// under its own lock, so ours is never held while calling into the log.
class LogCapture {
 public:
  LogCapture() {
    clear();
    logging::set_observer(&observe);
  }
  ~LogCapture() { logging::set_observer(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  void clear() {
    std::lock_guard held(lock());
    taken().clear();
  }
  std::vector<LogLine> lines() const {
    std::lock_guard held(lock());
    return taken();
  }
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (auto& line : lines()) out.push_back(line.message);
    return out;
  }
  // Whether a line's target and message ("target message") contain `part`.
  bool has(std::string_view part) const {
    for (const auto& line : lines())
      if ((line.target + " " + line.message).find(part) != std::string::npos) return true;
    return false;
  }
  bool has(logging::Level level, std::string_view part) const {
    for (const auto& line : lines())
      if (line.level == level && line.message.find(part) != std::string::npos) return true;
    return false;
  }
  std::size_t count(std::string_view part) const {
    std::size_t n = 0;
    for (const auto& line : lines()) n += line.message.find(part) != std::string::npos;
    return n;
  }

 private:
  static std::mutex& lock() {
    static std::mutex m;
    return m;
  }
  static std::vector<LogLine>& taken() {
    static std::vector<LogLine> l;
    return l;
  }
  static void observe(logging::Level level, std::string_view target, std::string_view message) {
    std::lock_guard held(lock());
    taken().push_back({level, std::string(target), std::string(message)});
  }
};

}  // namespace test_support
