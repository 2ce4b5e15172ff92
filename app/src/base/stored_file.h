#pragma once
// The one way a stored file is read: without blocking on whatever sits at the
// path (a FIFO or a device opened by mistake or by malice), regular files only,
// and never more than the reader's own form can hold. Each subsystem then
// applies its own rule for a file that cannot be read.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>

namespace stored_file {

struct ReadError {
  // The errno of the failure: ENOENT when nothing is there, EISDIR for a
  // folder, EINVAL for another kind of file (FIFO, device, socket), EFBIG when
  // the file is larger than the limit.
  int code = 0;
  // The system's description, or for the two cases above this reader's own
  // words; a file that is too large is named with its limit.
  std::string text;
};

// The whole file, at most `limit` bytes. Symbolic links are followed.
std::expected<std::string, ReadError> read(const std::filesystem::path& path, std::size_t limit);

// Opens `path` for reading without blocking, refusing anything but a regular
// file; the descriptor is close-on-exec. For readers that stream a large file.
// Like open(2): -1 with errno set (EISDIR for a folder, EINVAL for another
// kind of file).
int open_regular(const std::filesystem::path& path);

// Size limits shared by readers of the same kind of file.
inline constexpr std::size_t kSmallJsonLimit = 4u << 20;  // settings, window state, manifests, sidecars
inline constexpr std::size_t kKeyLimit = 1u << 20;        // key and vault files

}  // namespace stored_file
