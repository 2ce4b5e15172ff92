#include "notes/lock_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "notes/files.h"

namespace notes {

LockFile& LockFile::operator=(LockFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::optional<LockFile>, std::string> hold(const std::filesystem::path& folder) {
  const auto path = folder / kLockFileName;
  // Created when absent; never truncated, written or removed.
  // O_NONBLOCK: a FIFO in the lock's place must not hang the caller; only a regular file is locked.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0)
    return std::unexpected(
        fmt::format("cannot open {}: {}", files::display(path), files::system_text(errno)));
  if (struct stat st {}; ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(fmt::format("cannot hold {}: not a regular file", files::display(path)));
  }
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int code = errno;
    if (code == EINTR) continue;
    ::close(fd);
    if (code == EWOULDBLOCK) return std::optional<LockFile>{};
    return std::unexpected(fmt::format("cannot hold {}: {}", files::display(path), files::system_text(code)));
  }
  return std::optional<LockFile>{LockFile(fd)};
}

}  // namespace notes
