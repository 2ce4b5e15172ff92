/*
 * Replaces a whole file by filling a temporary sibling and renaming it over the target, so the
 * name leads to the old bytes or the new ones and not to a half-written mix. Links are resolved
 * before the sibling is named, because rename works only within one file system. The sibling's
 * name carries the process id and a shared counter, and the name checks parse that same pattern
 * back, so marker and suffix must change together. Moving to a free name is separate: it tries up
 * to three ways, falling through only when one is unsupported.
 */
#include "base/atomic.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace atomic {
namespace {

std::atomic<unsigned long long> g_sequence{0};
std::atomic<bool> g_refuse_kernel_no_replace{false};
constexpr std::size_t kNameLimit = 255;  // bytes in one path component on Linux file systems

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string system_error(int code) { return std::strerror(code); }

}  // namespace

std::filesystem::path temp_path(const std::filesystem::path& target) {
  const unsigned long long n = g_sequence.fetch_add(1);
  const std::string suffix = fmt::format(".murrelet-{}-{}.tmp", static_cast<long>(::getpid()), n);
  // A 250-byte name with the 20-byte suffix ".murrelet-1234-0.tmp" would make 270, so its first
  // 235 bytes are kept.
  std::string name = target.filename().string();
  // Keep at least one byte before the marker so the name is still recognised.
  if (name.size() + suffix.size() > kNameLimit) name.resize(kNameLimit - suffix.size());
  if (name.empty()) name = "x";
  return target.parent_path() / (name + suffix);
}

bool is_temp_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr std::string_view kMarker = ".murrelet-";
  if (!name.ends_with(kSuffix)) return false;
  std::string_view stem = name.substr(0, name.size() - kSuffix.size());
  // The last marker counts, since a target may itself be named like a temporary file.
  const auto at = stem.rfind(kMarker);
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view rest = stem.substr(at + kMarker.size());
  // Splits at the first dash: "12-3-4" gives "12" and "3-4", and the second part fails the digit
  // check.
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos) return false;
  return all_digits(rest.substr(0, dash)) && all_digits(rest.substr(dash + 1));
}

std::filesystem::path through_links(const std::filesystem::path& path) {
  namespace fs = std::filesystem;
  fs::path at = path;
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    const auto status = fs::symlink_status(at, ec);
    if (!fs::is_symlink(status)) {
      // Only a file (or one still to be made) is written through: a link to a
      // device, a FIFO or a folder is replaced by the file itself.
      if (at == path || fs::is_regular_file(status) || !fs::exists(status)) return at;
      return path;
    }
    const auto next = fs::read_symlink(at, ec);
    if (ec) return at;
    // A link "../dotfiles/a" in /home/u becomes /home/u/../dotfiles/a; the ".." stays for the
    // kernel to resolve.
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return at;
}

bool is_leftover_temp_name(std::string_view name) {
  if (!is_temp_name(name)) return false;
  constexpr std::string_view kMarker = ".murrelet-";
  // Passing is_temp_name proves marker and dash are present, so neither search needs a check.
  std::string_view rest = name.substr(name.rfind(kMarker) + kMarker.size());
  return rest.substr(0, rest.find('-')) != std::to_string(static_cast<long>(::getpid()));
}

std::expected<void, std::string> write_file(const std::filesystem::path& requested, std::string_view bytes,
                                            Flush flush) {
  const auto target = through_links(requested);
  const auto temp = temp_path(target);
  // An existing mode of 0444 gives 0644; the mask drops set-id bits.
  mode_t mode = 0600;
  struct stat existing {};
  // A replaced file keeps its mode, but what we write stays ours to read back:
  // the file replaced may be one that could not be read.
  if (::stat(target.c_str(), &existing) == 0) mode = (existing.st_mode & 0777) | 0600;
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", temp.string(), system_error(errno)));
  // Takes the code by value because close and unlink may overwrite errno; usable only while fd is
  // open.
  auto fail = [&](int code) -> std::expected<void, std::string> {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("{}: {}", temp.string(), system_error(code)));
  };
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  // Flushed before the rename, so a crash cannot leave the target's name on data that did not
  // reach the disk.
  if (flush == Flush::yes && ::fsync(fd) != 0) return fail(errno);
  // The descriptor must not be closed twice, so this path cleans up without fail().
  if (::close(fd) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("{}: {}", temp.string(), system_error(code)));
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(fmt::format("{}: {}", target.string(), system_error(code)));
  }
  // Makes the rename itself durable. Its result is ignored because the target is already replaced.
  if (flush == Flush::yes) {
    auto dir = target.parent_path();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

std::expected<void, int> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (!g_refuse_kernel_no_replace.load()) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    // Only these codes mean "not supported here"; others, such as EEXIST, are the final answer.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return std::unexpected(errno);
  }
  // A hard link fails when the name is taken, whatever else runs meanwhile.
  if (::link(from.c_str(), to.c_str()) == 0) {
    if (::unlink(from.c_str()) == 0) return {};
    // The source could not be removed, so the new name is taken back and the file keeps one name.
    const int code = errno;
    ::unlink(to.c_str());
    return std::unexpected(code);
  }
  if (errno != EPERM && errno != ENOTSUP && errno != ENOSYS && errno != EMLINK) return std::unexpected(errno);
  struct stat taken {};
  // lstat makes a dangling link count as taken; only ENOENT below means the name is free.
  if (::lstat(to.c_str(), &taken) == 0) return std::unexpected(EEXIST);
  if (errno != ENOENT) return std::unexpected(errno);
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
  return {};
}

namespace testing {
void refuse_kernel_no_replace(bool refuse) { g_refuse_kernel_no_replace.store(refuse); }
}  // namespace testing

}  // namespace atomic
