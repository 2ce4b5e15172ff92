#pragma once
// The notes folder's lock file ".murrelet-open": an exclusive advisory lock
// (flock) held for as long as the folder is open, so a second running instance
// cannot open the same folder. Closing the handle releases it.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace notes {

class LockFile {
 public:
  explicit LockFile(int fd) : fd_(fd) {}
  LockFile(LockFile&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  LockFile& operator=(LockFile&& other) noexcept;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

 private:
  int fd_ = -1;
};

inline constexpr const char* kLockFileName = ".murrelet-open";

// The held lock; none when another open handle holds it; or
// "cannot open {}: {}" / "cannot hold {}: {}".
std::expected<std::optional<LockFile>, std::string> hold(const std::filesystem::path& folder);

}  // namespace notes
