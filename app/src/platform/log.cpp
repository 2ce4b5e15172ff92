#include "platform/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "base/atomic.h"

namespace logging {
namespace {

std::mutex g_lock;
Config g_config;
int g_fd = -1;
std::uint64_t g_size = 0;
Observer g_observer = nullptr;

std::tm utc(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  gmtime_r(&t, &out);
  return out;
}

std::string_view level_word(Level level) {
  switch (level) {
    case Level::error: return "ERROR";
    case Level::warn: return "WARN";
    case Level::info: return "INFO";
    case Level::debug: return "DEBUG";
    case Level::trace: return "TRACE";
  }
  return "INFO";
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::filesystem::path file_path() { return g_config.directory / (g_config.base_name + ".log"); }

// Opens the log file for appending. Whatever else sits at its path (a FIFO
// would hold the open, and then every line, until someone reads it; a device
// takes the lines somewhere else) is left alone: the log then goes to standard
// output only, and the answer says why.
std::optional<std::string> open_file() {
  std::error_code ec;
  std::filesystem::create_directories(g_config.directory, ec);
  g_size = 0;
  g_fd = ::open(file_path().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (g_fd < 0) {
    // A FIFO nobody reads refuses a non-blocking writer with ENXIO.
    if (errno == ENXIO) return std::string("it is not a regular file");
    return std::string(std::strerror(errno));
  }
  struct stat st {};
  if (::fstat(g_fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(g_fd);
    g_fd = -1;
    return std::string("it is not a regular file");
  }
  // Writes to a regular file never wait; the flag only mattered for the open.
  ::fcntl(g_fd, F_SETFL, O_APPEND);
  g_size = static_cast<std::uint64_t>(st.st_size);
  return std::nullopt;
}

std::string cannot_write(const std::filesystem::path& path, const std::string& why) {
  return fmt::format("the log file {} cannot be written ({}); the log goes to standard output only", path.string(),
                     why);
}

// Keeps the newest `keep` dated files; the dated names sort by time as text.
void prune_rotated() {
  std::vector<std::filesystem::path> dated;
  std::error_code ec;
  const std::string prefix = g_config.base_name + "_";
  for (auto& entry : std::filesystem::directory_iterator(g_config.directory, ec)) {
    auto name = entry.path().filename().string();
    if (name.starts_with(prefix) && name.ends_with(".log")) dated.push_back(entry.path());
  }
  std::sort(dated.begin(), dated.end());
  while (dated.size() > g_config.keep_rotated) {
    std::filesystem::remove(dated.front(), ec);
    dated.erase(dated.begin());
  }
}

// A second rotation within the same second takes "<dated name>_2.log" and so on
// (names that sort after the first): a rotation never replaces a dated file.
// With every such name taken the file is kept and grows instead. Answers why
// the fresh file cannot be opened, if it cannot.
std::optional<std::string> rotate(std::int64_t now) {
  ::close(g_fd);
  g_fd = -1;
  const std::string dated = rotated_name(g_config.base_name, now);
  const std::string stem = dated.substr(0, dated.size() - 4);  // without ".log"
  for (int n = 1; n <= 9; ++n) {
    const auto target = g_config.directory / (n == 1 ? dated : fmt::format("{}_{}.log", stem, n));
    const auto moved = atomic::rename_no_replace(file_path(), target);
    if (moved || moved.error() != EEXIST) break;
  }
  prune_rotated();
  if (auto unusable = open_file()) return cannot_write(file_path(), *unusable);
  return std::nullopt;
}

}  // namespace

std::filesystem::path default_directory() {
  std::filesystem::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && xdg[0] == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::filesystem::path(home) / ".local" / "share";
  } else {
    return {};
  }
  return base / "dev.murrelet.app" / "logs";
}

void init(Config config) {
  std::optional<std::string> unusable;
  std::filesystem::path path;
  {
    std::lock_guard lock(g_lock);
    if (g_fd >= 0) ::close(g_fd);
    g_fd = -1;
    g_config = std::move(config);
    if (!g_config.directory.empty()) {
      unusable = open_file();
      path = file_path();
    }
  }
  if (unusable) write(Level::warn, "murrelet_lib", cannot_write(path, *unusable));
}

void shutdown() {
  std::lock_guard lock(g_lock);
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_config = Config{};
}

std::string format_line(std::int64_t unix_seconds, std::string_view target, Level level,
                        std::string_view message) {
  std::tm t = utc(unix_seconds);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, target, level_word(level), message);
}

std::string rotated_name(std::string_view base_name, std::int64_t unix_seconds) {
  std::tm t = utc(unix_seconds);
  return fmt::format("{}_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", base_name, t.tm_year + 1900, t.tm_mon + 1,
                     t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

void set_observer(Observer observer) {
  std::lock_guard lock(g_lock);
  g_observer = observer;
}

void write(Level level, std::string_view target, std::string_view message) {
  if (level == Level::debug || level == Level::trace) return;  // minimum level is INFO
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string line = format_line(now, target, level, message);
  std::optional<std::string> unusable;
  {
    std::lock_guard lock(g_lock);
    if (g_observer) g_observer(level, target, message);
    if (g_config.to_stdout) write_all(STDOUT_FILENO, line);
    if (g_fd >= 0) {
      if (g_size >= g_config.max_bytes) unusable = rotate(now);
      if (g_fd >= 0) {
        write_all(g_fd, line);
        g_size += line.size();
      }
    }
  }
  // Said once the lock is free: with no file left, this line cannot rotate again.
  if (unusable) write(Level::warn, "murrelet_lib", *unusable);
}

}  // namespace logging
