#include "notes/dictionary.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/paths.h"
#include "notes/files.h"

namespace dictionary {
namespace {

constexpr std::size_t kMaxCodePoints = 64;

// Serialises add and remove in this process: each is a read-modify-write of the
// whole file, and two of them overlapping would lose one of the changes.
std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
}

// One code point decoded from valid UTF-8 at `i`; none for a broken sequence.
std::optional<char32_t> decode(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  std::size_t extra;
  char32_t cp;
  if (c < 0x80) {
    ++i;
    return c;
  } else if ((c & 0xE0) == 0xC0) {
    extra = 1;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    extra = 2;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    extra = 3;
    cp = c & 0x07;
  } else {
    return std::nullopt;
  }
  if (i + extra >= s.size()) return std::nullopt;  // cut short
  for (std::size_t k = 1; k <= extra; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return std::nullopt;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  static constexpr char32_t kMin[] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
  i += extra + 1;
  return cp;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters a debug form writes as \u{...}: controls, separators other than
// the plain space, format characters, private use and non-characters.
bool prints(char32_t c) {
  if (is_control(c)) return false;
  if (c != 0x20 && is_space(c)) return false;
  static constexpr std::pair<char32_t, char32_t> kFormat[] = {
      {0x00AD, 0x00AD}, {0x0600, 0x0605}, {0x061C, 0x061C}, {0x06DD, 0x06DD}, {0x070F, 0x070F},
      {0x180E, 0x180E}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064}, {0x2066, 0x206F},
      {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, {0xE000, 0xF8FF}, {0xF0000, 0x10FFFF}, {0xFFFE, 0xFFFF},
      {0xE0001, 0xE0001}, {0xE0020, 0xE007F}};
  for (auto [lo, hi] : kFormat)
    if (c >= lo && c <= hi) return false;
  return true;
}

// The text's code points; none when it is not valid UTF-8.
std::optional<std::u32string> code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    auto cp = decode(text, i);
    if (!cp) return std::nullopt;
    out.push_back(*cp);
  }
  return out;
}

void normalise(Words& words) {
  std::sort(words.begin(), words.end());  // std::string compares bytes as unsigned
  words.erase(std::unique(words.begin(), words.end()), words.end());
}

Words words_of(std::string_view text) {
  Words words;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    if (is_word(line)) words.emplace_back(line);
    start = end + 1;
  }
  normalise(words);
  return words;
}

// The current words for a change. A missing file is an empty list; a file that
// is there but cannot be read as text refuses the change, since writing the
// list back would replace the user's words with nothing.
std::expected<Words, std::string> read_for_change(const std::filesystem::path& path) {
  auto bytes = notes::files::read_whole(path);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return Words{};
    return std::unexpected(fmt::format("{} could not be read ({}), so it was left as it is",
                                       notes::files::display(path), bytes.error().text()));
  }
  if (!notes::files::valid_utf8(*bytes))
    return std::unexpected(fmt::format("{} could not be read (it is not UTF-8 text), so it was left as it is",
                                       notes::files::display(path)));
  return words_of(*bytes);
}

}  // namespace

std::string_view trim(std::string_view text) {
  // Decode from the front to find the first non-space; scan back for the last.
  std::size_t first = text.size();
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    auto cp = decode(text, i);
    if (!cp) {  // not UTF-8: keep the rest as it is
      if (first == text.size()) first = at;
      last = text.size();
      break;
    }
    if (!is_space(*cp)) {
      if (first == text.size()) first = at;
      last = i;
    }
  }
  if (first >= last) return text.substr(0, 0);
  return text.substr(first, last - first);
}

bool is_word(std::string_view text) {
  auto cps = code_points(text);
  if (!cps || cps->empty() || cps->size() > kMaxCodePoints) return false;
  return std::none_of(cps->begin(), cps->end(), [](char32_t c) { return is_space(c) || is_control(c); });
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    auto cp = decode(text, i);
    if (!cp) {  // a stray byte: show it rather than drop it
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      i = at + 1;
      continue;
    }
    switch (*cp) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case 0: out += "\\0"; break;
      default:
        if (prints(*cp))
          out.append(text.substr(at, i - at));
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
    }
  }
  out += '"';
  return out;
}

Words read(const std::filesystem::path& path) {
  auto bytes = notes::files::read_whole(path);
  if (!bytes || !notes::files::valid_utf8(*bytes)) return {};
  return words_of(*bytes);
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, const Words& words) {
  const auto dir = path.parent_path();
  if (!dir.empty()) {
    if (auto made = notes::files::create_dirs(dir, 0700); !made)
      return std::unexpected(fmt::format("cannot create {}: {}", notes::files::display(dir), made.error()));
  }
  std::string content;
  for (const auto& word : words) {
    content += word;
    content += '\n';
  }
  const auto temp = atomic::temp_path(path);
  const auto write_failed = [&](int code) {
    return std::unexpected(
        fmt::format("cannot write {}: {}", notes::files::display(temp), notes::files::system_text(code)));
  };
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return write_failed(errno);
  std::string_view rest = content;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      const int code = errno;
      ::close(fd);
      ::unlink(temp.c_str());
      return write_failed(code);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    ::unlink(temp.c_str());
    return write_failed(code);
  }
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    const int code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(
        fmt::format("cannot commit {}: {}", notes::files::display(path), notes::files::system_text(code)));
  }
  notes::files::flush_path(dir.empty() ? std::filesystem::path(".") : dir);
  return {};
}

std::expected<Words, std::string> add(const std::filesystem::path& path, std::string_view word) {
  const std::string_view trimmed = trim(word);
  if (!is_word(trimmed))
    return std::unexpected(fmt::format("{} is not a word this file can hold", debug_quoted(trimmed)));
  std::lock_guard lock(write_lock());
  auto words = read_for_change(path);
  if (!words) return std::unexpected(words.error());
  words->emplace_back(trimmed);
  normalise(*words);
  if (auto written = write_atomic(path, *words); !written) return std::unexpected(written.error());
  return words;
}

std::expected<Words, std::string> remove(const std::filesystem::path& path, std::string_view word) {
  const std::string_view trimmed = trim(word);
  std::lock_guard lock(write_lock());
  auto words = read_for_change(path);
  if (!words) return std::unexpected(words.error());
  std::erase(*words, std::string(trimmed));
  if (auto written = write_atomic(path, *words); !written) return std::unexpected(written.error());
  return words;
}

std::filesystem::path dictionary_path() { return paths::data_dir_or_cwd() / "dictionary.txt"; }

Words read_dictionary() { return read(dictionary_path()); }

std::expected<Words, std::string> add_word(std::string_view word) { return add(dictionary_path(), word); }

std::expected<Words, std::string> remove_word(std::string_view word) { return remove(dictionary_path(), word); }

}  // namespace dictionary
