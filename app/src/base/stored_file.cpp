#include "base/stored_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace stored_file {
namespace {

ReadError system_error(int code) { return ReadError{code, std::strerror(code)}; }

}  // namespace

int open_regular(const std::filesystem::path& path) {
  // O_NONBLOCK: opening a FIFO with no writer would otherwise wait forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  // Reads of a regular file do not block anyway; later readers expect the usual mode.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::expected<std::string, ReadError> read(const std::filesystem::path& path, std::size_t limit) {
  const int fd = open_regular(path);
  if (fd < 0) {
    if (errno == EINVAL) return std::unexpected(ReadError{EINVAL, "not a regular file"});
    return std::unexpected(system_error(errno));
  }
  auto too_large = [&] {
    return ReadError{EFBIG, fmt::format("{} is larger than {} bytes", path.string(), limit)};
  };
  struct stat st {};
  if (::fstat(fd, &st) == 0 && static_cast<std::uintmax_t>(st.st_size) > limit) {
    ::close(fd);
    return std::unexpected(too_large());
  }
  std::string bytes;
  if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      return std::unexpected(system_error(code));
    }
    if (n == 0) break;
    // The file may grow while it is read (or lie about its size, as files
    // under /proc do): the limit holds for what is read, not what was stated.
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      return std::unexpected(too_large());
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace stored_file
