/*
 * Reads a file to its end through plain system calls and reports failure as an errno value.
 */
#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace files {

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string bytes;
  struct stat st {};
  if (::fstat(fd, &st) == 0) {
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (S_ISDIR(st.st_mode)) {
      ::close(fd);
      return std::unexpected(EISDIR);
    }
    // Only a hint: the loop reads until end of file whatever size was reported.
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Saved first, since close() may change errno.
      const int code = errno;
      ::close(fd);
      return std::unexpected(code);
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

}  // namespace files
