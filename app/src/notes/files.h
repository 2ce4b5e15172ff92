#pragma once
// Small file helpers of the notes subsystem: whole-file reads that keep the
// system's error number, and the system's text for it.
#include <expected>
#include <filesystem>
#include <string>

namespace notes::files {

struct ReadFailure {
  int code = 0;         // errno; EFBIG beyond the limit, EINVAL for a file that is not regular
  std::string message;  // the reader's description
  std::string text() const;
};

// Notes, pads and the dictionary: beyond this a file is not one of ours to load whole.
inline constexpr std::size_t kNoteLimit = 64u << 20;

// Reads the whole regular file, at most `limit` bytes, without blocking on what sits there.
std::expected<std::string, ReadFailure> read_whole(const std::filesystem::path& path,
                                                   std::size_t limit = kNoteLimit);

// Writes `bytes` to `path`, creating or truncating it (mode 0600).
std::expected<void, std::string> write_whole(const std::filesystem::path& path, const std::string& bytes);

// Flushes a file or folder to the disk; failures are ignored.
void flush_path(const std::filesystem::path& path);

// The system's description of an error number.
std::string system_text(int code);

// The path as text, with sequences that are not UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);
std::string lossy_utf8(const std::string& bytes);
bool valid_utf8(const std::string& bytes);

}  // namespace notes::files

namespace notes::files {
// Creates `dir` and its missing parents with `mode` (before the umask); the
// system's text on failure. An existing folder is success.
std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode);
}  // namespace notes::files
