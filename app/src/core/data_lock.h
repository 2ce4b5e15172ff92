#pragma once
// The lock on the data directory: one process works on one data folder at a time.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace data_lock {

// Owns the open lock file; the lock lasts as long as this object (or the process).
class Held {
 public:
  explicit Held(int fd) : fd_(fd) {}
  Held(Held&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Held& operator=(Held&&) = delete;
  Held(const Held&) = delete;
  ~Held();

 private:
  int fd_;
};

// Creates the directory (0700), opens "murrelet.lock" (0600, close-on-exec, never
// truncated) and tries an exclusive flock every 100 ms until `wait` has passed.
// A Held on success, nothing when another process kept it, else the error text.
std::expected<std::optional<Held>, std::string> take(const std::filesystem::path& dir,
                                                     std::chrono::milliseconds wait);

// The start-up step: holds the lock for the life of the process, or ends the
// process with exit code 0 when another instance keeps it past 5 s.
void hold_or_exit();

}  // namespace data_lock
