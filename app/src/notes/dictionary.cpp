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
#include "base/quoted.h"
#include "base/utf8.h"
#include "notes/files.h"

namespace dictionary {
namespace {

using utf8::decode;
using utf8::is_control;
using utf8::is_space;

constexpr std::size_t kMaxCodePoints = 64;
// A list of words, one a line: far below this even for a large vocabulary.
constexpr std::size_t kFileLimit = 4u << 20;

// Serialises add and remove in this process: each is a read-modify-write of the
// whole file, and two of them overlapping would lose one of the changes.
std::mutex& write_lock() {
  static std::mutex lock;
  return lock;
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

// The file's lines: its words, and the lines written by hand that are not
// words ("New York", "# sports"), each as written without its line ending.
struct Lines {
  Words words;
  std::vector<std::string> others;
};

Lines lines_of(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view raw = text.substr(start, end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string_view line = trim(raw);
    if (is_word(line)) lines.words.emplace_back(line);
    else if (!line.empty()) lines.others.emplace_back(raw);
    start = end + 1;
  }
  normalise(lines.words);
  return lines;
}

// The whole file as UTF-8 text; none when there is no file.
std::expected<std::optional<std::string>, std::string> read_text(const std::filesystem::path& path) {
  auto bytes = notes::files::read_whole(path, kFileLimit);
  if (!bytes) {
    if (bytes.error().code == ENOENT) return std::optional<std::string>{};
    return std::unexpected(
        fmt::format("{} could not be read ({})", notes::files::display(path), bytes.error().text()));
  }
  if (!notes::files::valid_utf8(*bytes))
    return std::unexpected(fmt::format("{} could not be read (it is not UTF-8 text)", notes::files::display(path)));
  return std::optional<std::string>(std::move(*bytes));
}

// The current lines for a change. A missing file has none; a file that is there
// but cannot be read as text refuses the change, since writing the list back
// would replace the user's words with nothing.
std::expected<Lines, std::string> read_for_change(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error() + ", so it was left as it is");
  return *text ? lines_of(**text) : Lines{};
}

std::expected<void, std::string> write_lines(const std::filesystem::path& path, const Lines& lines);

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

std::string debug_quoted(std::string_view text) { return quoting::quoted(text); }

Words read(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text || !*text) return {};
  return lines_of(**text).words;
}

std::expected<Words, std::string> read_strict(const std::filesystem::path& path) {
  auto text = read_text(path);
  if (!text) return std::unexpected(text.error());
  return *text ? lines_of(**text).words : Words{};
}

std::expected<void, std::string> write_atomic(const std::filesystem::path& path, const Words& words) {
  return write_lines(path, Lines{words, {}});
}

namespace {

std::expected<void, std::string> write_lines(const std::filesystem::path& requested, const Lines& lines) {
  // A linked dictionary is written through its link, beside the file it leads to.
  const auto path = atomic::through_links(requested);
  const auto& words = lines.words;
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
  // Lines written by hand that are not words stay, after the words.
  for (const auto& line : lines.others) {
    content += line;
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

}  // namespace

std::expected<Words, std::string> add(const std::filesystem::path& path, std::string_view word) {
  const std::string_view trimmed = trim(word);
  if (!is_word(trimmed))
    return std::unexpected(fmt::format("{} is not a word this file can hold", debug_quoted(trimmed)));
  std::lock_guard lock(write_lock());
  auto lines = read_for_change(path);
  if (!lines) return std::unexpected(lines.error());
  lines->words.emplace_back(trimmed);
  normalise(lines->words);
  if (auto written = write_lines(path, *lines); !written) return std::unexpected(written.error());
  return std::move(lines->words);
}

std::expected<Words, std::string> remove(const std::filesystem::path& path, std::string_view word) {
  const std::string_view trimmed = trim(word);
  std::lock_guard lock(write_lock());
  auto lines = read_for_change(path);
  if (!lines) return std::unexpected(lines.error());
  std::erase(lines->words, std::string(trimmed));
  if (auto written = write_lines(path, *lines); !written) return std::unexpected(written.error());
  return std::move(lines->words);
}

std::filesystem::path dictionary_path() { return paths::data_dir_or_cwd() / "dictionary.txt"; }

std::expected<Words, std::string> read_dictionary() { return read_strict(dictionary_path()); }

std::expected<Words, std::string> add_word(std::string_view word) { return add(dictionary_path(), word); }

std::expected<Words, std::string> remove_word(std::string_view word) { return remove(dictionary_path(), word); }

}  // namespace dictionary
