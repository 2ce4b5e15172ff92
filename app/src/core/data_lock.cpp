#include "core/data_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/log.h"

namespace data_lock {

Held::~Held() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<Held>, std::string> take(const std::filesystem::path& dir,
                                                     std::chrono::milliseconds wait) {
  if (auto made = paths::create_private_dirs(dir); !made) return std::unexpected(made.error());
  const auto file = dir / "murrelet.lock";
  // O_NONBLOCK: a FIFO in the lock's place must not hold start-up; only a regular file is locked.
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(errno)));
  if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("{}: not a regular file", file.string()));
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return std::optional<Held>(Held(fd));
    const int code = errno;
    if (code == EINTR) continue;
    if (code != EWOULDBLOCK) {
      ::close(fd);
      return std::unexpected(fmt::format("{}: {}", file.string(), std::strerror(code)));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::close(fd);
      return std::optional<Held>();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void hold_or_exit() {
  constexpr std::string_view kTarget = "murrelet_lib::data_lock";
  auto dir = paths::data_dir();
  if (!dir) {
    // Without a data directory every file lands in the current directory; lock
    // that one so two such processes still exclude each other.
    logging::warn(kTarget, "could not resolve the data directory ({}); locking the current directory",
                  dir.error());
    dir = std::filesystem::path(".");
  }
  auto taken = take(*dir, std::chrono::seconds(5));
  if (!taken) {
    logging::warn(kTarget, "could not lock the data folder: {}", taken.error());
    return;
  }
  if (!*taken) {
    logging::error(kTarget,
                   "another murrelet is running on this data folder and cannot be reached (no session bus "
                   "to hand this launch to it); exiting");
    std::fflush(stdout);
    std::_Exit(0);
  }
  // Held for the life of the process; the OS releases it at exit.
  static std::optional<Held> held;
  held.emplace(std::move(**taken));
}

}  // namespace data_lock
