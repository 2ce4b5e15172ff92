/*
 * Decides from the text of a path alone, without touching the file system, whether an export may
 * be written there. The path must start with a slash, and the extension of its last component must
 * match an allowed kind; otherwise the error lists the kinds.
 */
#include "base/export_destination.h"

#include <fmt/format.h>

namespace exports {
namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte's top bits give the length: C3 >> 5 is 6, so two bytes. A stray continuation
    // byte such as A9 fits no pattern and gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += len;
  }
  return true;
}

std::string kinds_text(const std::vector<std::string>& allowed) {
  if (allowed.empty()) return "supported file";
  if (allowed.size() == 1) return "." + allowed.front();
  std::string text;
  for (std::size_t i = 0; i + 1 < allowed.size(); ++i) {
    if (i) text += ", ";
    text += "." + allowed[i];
  }
  return text + " or ." + allowed.back();
}

}  // namespace

std::expected<std::string, std::string> destination(std::string_view path,
                                                    const std::vector<std::string>& allowed) {
  // A relative path would land in whatever folder the program happened to start in.
  if (!path.starts_with('/')) return std::unexpected(fmt::format("{} is not a full path", path));
  std::string_view name = path;
  // Dots in folder names must not count: "/a.md/notes" leaves "notes", which has no extension.
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  const auto dot = name.rfind('.');
  // A dot in first place marks a hidden file, so "/tmp/.md" has no extension.
  if (dot != std::string_view::npos && dot > 0 && name != ".." && dot + 1 <= name.size()) {
    std::string extension(name.substr(dot + 1));
    if (!extension.empty() && valid_utf8(extension)) {
      // Only this copy is folded, and only A to Z; the path is returned with its own case.
      for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      for (const auto& kind : allowed)
        if (kind == extension) return std::string(path);
    }
  }
  return std::unexpected(fmt::format("{} is not a {}", path, kinds_text(allowed)));
}

}  // namespace exports
