/*
 * Reads and writes files whole, creates folders and makes path bytes printable; reading, writing
 * and folder creation hand a failure back as a value. The UTF-8 check and the lossy conversion
 * walk their input with the same decoder step, which judges the sequence at an index and says how
 * far to move on. The functions share no state.
 */
#include "notes/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/stored_file.h"

namespace notes::files {

std::string system_text(int code) { return std::strerror(code); }

std::string ReadFailure::text() const { return message.empty() ? system_text(code) : message; }

std::expected<std::string, ReadFailure> read_whole(const std::filesystem::path& path, std::size_t limit) {
  auto bytes = stored_file::read(path, limit);
  if (!bytes) return std::unexpected(ReadFailure{bytes.error().code, bytes.error().text});
  return std::move(*bytes);
}

std::expected<void, std::string> write_whole(const std::filesystem::path& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(system_text(errno));
  std::string_view rest = bytes;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself and so hide why the write failed.
      int code = errno;
      ::close(fd);
      return std::unexpected(system_text(code));
    }
    // A write may take part of the bytes: with 100 left and 60 written, the loop goes on with the
    // last 40.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return std::unexpected(system_text(errno));
  return {};
}

void flush_path(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

namespace {

// At `i`: the length of a valid UTF-8 sequence (valid = true), or the length
// of the longest start of one that is cut short or broken (at least 1), which a
// lossy reading replaces by a single U+FFFD.
struct Sequence {
  bool valid;
  std::size_t length;
};

// Needs i < s.size(). The first byte fixes how many follow; lo and hi narrow the first of those to
// keep out overlong forms, surrogates and values above U+10FFFF, so E0 80 fails because E0 needs
// A0 or more.
Sequence sequence_at(const std::string& s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = byte(i);
  if (c < 0x80) return {true, 1};
  std::size_t need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {false, 1};
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return {false, k};
    const unsigned char b = byte(i + k);
    const unsigned char low = k == 1 ? lo : 0x80;
    const unsigned char high = k == 1 ? hi : 0xBF;
    // The offending byte is left for the next step: E2 82 41 fails at k = 2, so E2 82 is one
    // broken sequence and 41 is read afresh as "A".
    if (b < low || b > high) return {false, k};
  }
  return {true, need + 1};
}

}  // namespace

bool valid_utf8(const std::string& bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::string lossy_utf8(const std::string& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Sequence seq = sequence_at(bytes, i);
    if (seq.valid)
      out.append(bytes, i, seq.length);
    else
      out += "\xEF\xBF\xBD";
    i += seq.length;
  }
  return out;
}

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace notes::files

namespace notes::files {

std::expected<void, std::string> create_dirs(const std::filesystem::path& dir, unsigned mode) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return std::unexpected(system_text(EEXIST));
  }
  const auto parent = dir.parent_path();
  // Ends the recursion: the parent of "/" is "/" itself and that of "a" is empty.
  if (!parent.empty() && parent != dir) {
    if (auto made = create_dirs(parent, mode); !made) return made;
  }
  // EEXIST passes because another process may have made the folder since the first stat; the
  // second stat then decides, so a dangling symlink ends in ENOTDIR.
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return std::unexpected(system_text(errno));
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(system_text(ENOTDIR));
  return {};
}

}  // namespace notes::files
