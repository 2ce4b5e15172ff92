/*
 * Splits paths into normalised components so that two spellings of one path compare equal as plain
 * text.
 */
#include "model_path.h"

namespace model_path {

std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> parts;
  if (path.starts_with('/'))
    parts.emplace_back("/");
  else if (path == "." || path.starts_with("./"))
    parts.emplace_back(".");  // an explicit "here" at the start is kept
  std::size_t start = 0;
  // Allowing start == size() handles an empty last part, as in "a/"; the next start is size() + 1,
  // which ends the loop.
  while (start <= path.size()) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto part = path.substr(start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

bool same(std::string_view a, std::string_view b) { return components(a) == components(b); }

}  // namespace model_path
