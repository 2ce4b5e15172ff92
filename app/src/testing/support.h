#pragma once
// Helpers every subsystem's tests share: a private temporary folder, whole-file
// reads and writes, and a capture of the log lines written meanwhile.
#include <stdlib.h>
#include <sys/mount.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log.h"

namespace test_support {

// A fresh folder, removed with everything in it (read-only parts included).
class TempDir {
 public:
  explicit TempDir(std::string_view prefix = "murrelet-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes the bytes as the whole file, making its folders first.
inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The whole file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A fresh folder on a tmpfs of `kib` KiB, for the cases of a full disk. Mounting
// needs the right to (root, as in CI); `mounted()` says whether it was given.
class SmallDisk {
 public:
  explicit SmallDisk(std::size_t kib) : dir_("murrelet-small-disk") {
    const std::string options = "size=" + std::to_string(kib) + "k,mode=0700";
    mounted_ = ::mount("tmpfs", dir_.path().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  ~SmallDisk() {
    if (mounted_) ::umount2(dir_.path().c_str(), MNT_DETACH);
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }
  const std::filesystem::path& path() const { return dir_.path(); }
  // Names of the files left in `folder` (default: the disk's root).
  std::vector<std::string> names(const std::filesystem::path& folder = {}) const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder.empty() ? dir_.path() : folder, ec))
      out.push_back(entry.path().filename().string());
    return out;
  }

 private:
  TempDir dir_;
  bool mounted_ = false;
};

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
