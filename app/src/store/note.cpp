#include "store/note.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "store/text.h"

namespace store::note {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";
constexpr std::size_t kMaxHeaderLines = 64;

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

}  // namespace

std::string unquote(std::string_view value) {
  if (value.empty()) return {};
  if (value.front() == '\'' && value.size() >= 2 && value.back() == '\'') {
    std::string_view inner = value.substr(1, value.size() - 2);
    std::string out;
    out.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      out.push_back(inner[i]);
      if (inner[i] == '\'' && i + 1 < inner.size() && inner[i + 1] == '\'') ++i;
    }
    return out;
  }
  if (value.front() == '"') {
    try {
      // nlohmann refuses raw control characters, lone surrogate escapes and trailing text.
      auto parsed = nlohmann::json::parse(value.begin(), value.end());
      if (parsed.is_string()) return parsed.get<std::string>();
    } catch (const std::exception&) {
    }
    return std::string(value);
  }
  return std::string(value);
}

namespace {

// Where the front-matter block lies in a text (after any byte-order mark): the
// opening line, at most 64 lines, then the closing line.
struct Block {
  std::size_t lines_begin = 0;  // after the opening line
  std::size_t closing = 0;      // where the closing line begins
  std::size_t end = 0;          // after the closing line: where the body begins
};

std::optional<Block> find_block(std::string_view text) {
  std::size_t pos = 0;
  auto next_line = [&](std::string_view& line) -> bool {
    if (pos >= text.size()) return false;
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl + 1;
    line = text.substr(pos, end - pos);
    pos = end;
    return true;
  };
  std::string_view line;
  if (!next_line(line) || trim_line_end(line) != "---" || line.back() != '\n') return std::nullopt;
  Block block;
  block.lines_begin = pos;
  for (std::size_t counter = 0;; ++counter) {
    const std::size_t at = pos;
    if (!next_line(line)) return std::nullopt;
    if (trim_line_end(line) == "---") {
      block.closing = at;
      block.end = pos;
      return block;
    }
    // At most 64 lines stand between the opening and the closing line.
    if (counter == kMaxHeaderLines) return std::nullopt;
  }
}

// The header lines of a block, each without its line ending.
template <class F>
void each_header_line(std::string_view text, const Block& block, F&& visit) {
  std::size_t pos = block.lines_begin;
  while (pos < block.closing) {
    const std::size_t nl = text.find('\n', pos);
    const std::size_t end = nl + 1;
    visit(text.substr(pos, end - pos), pos, end);
    pos = end;
  }
}

}  // namespace

// A block is the note's header whatever keys it holds: another tool's front
// matter (tags, aliases, no id) is still not part of the note's text.
Parsed parse(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == kBom) text.remove_prefix(3);
  const auto block = find_block(text);
  if (!block) return Parsed{std::nullopt, std::string(text)};

  Header header;
  each_header_line(text, *block, [&](std::string_view line, std::size_t, std::size_t) {
    const std::string_view trimmed = trim_line_end(line);
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
      header.other.emplace_back(trimmed);
      return;
    }
    const std::string_view key = trimmed.substr(0, colon);
    const std::string_view value = store::text::trim(trimmed.substr(colon + 1));
    if (key == "id") {
      header.id = unquote(value);
    } else if (key == "created") {
      header.created = unquote(value);
    } else if (key == "seen") {
      header.seen = unquote(value);
    } else if (key == "name") {
      std::string label = unquote(value);
      if (label.empty())
        header.label.reset();
      else
        header.label = std::move(label);
    } else if (key == "pinned") {
      header.pinned = value == "true";
    } else if (key == "dictated") {
      header.dictated = value == "true";
    } else {
      header.other.emplace_back(trimmed);
    }
  });
  return Parsed{std::move(header), std::string(text.substr(block->end))};
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  // Runs of characters that need no escape are copied whole: history.json holds
  // thousands of strings and is written on every save.
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
}

std::string render(const Header& header, std::string_view body) {
  std::string out;
  out.reserve(body.size() + 160);
  out += "---\n";
  out += "id: " + header.id + "\n";
  out += "created: " + header.created + "\n";
  out += "seen: " + header.seen + "\n";
  if (header.pinned) out += "pinned: true\n";
  if (header.label) {
    out += "name: ";
    append_json_string(out, *header.label);
    out += "\n";
  }
  if (header.dictated) out += "dictated: true\n";
  for (const auto& line : header.other) {
    out += line;
    out += "\n";
  }
  out += "---\n";
  out.append(body);
  return out;
}

namespace {

std::string json_string(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// The header keys whose values differ between two headers, each with the line
// value it now takes, or none when the key goes (a flag turned off, a name
// taken away).
std::vector<std::pair<std::string_view, std::optional<std::string>>> changed_keys(const Header& before,
                                                                                  const Header& after) {
  std::vector<std::pair<std::string_view, std::optional<std::string>>> keys;
  if (after.id != before.id) keys.emplace_back("id", after.id);
  if (after.created != before.created) keys.emplace_back("created", after.created);
  if (after.seen != before.seen) keys.emplace_back("seen", after.seen);
  if (after.pinned != before.pinned)
    keys.emplace_back("pinned", after.pinned ? std::optional<std::string>("true") : std::nullopt);
  if (after.label != before.label)
    keys.emplace_back("name", after.label ? std::optional<std::string>(json_string(*after.label)) : std::nullopt);
  if (after.dictated != before.dictated)
    keys.emplace_back("dictated", after.dictated ? std::optional<std::string>("true") : std::nullopt);
  return keys;
}

}  // namespace

std::optional<std::string> merge(std::string_view file, const Header& before, const Header& after,
                                 std::optional<std::string_view> body) {
  std::string out;
  out.reserve(file.size() + (body ? body->size() : 0) + 64);
  if (file.size() >= 3 && file.substr(0, 3) == kBom) {
    out.append(kBom);
    file.remove_prefix(3);
  }
  auto keys = changed_keys(before, after);
  const auto block = find_block(file);

  if (!block) {
    // A note without a header gets one, in the line ending its text uses.
    const std::size_t nl = file.find('\n');
    const std::string_view eol = nl != std::string_view::npos && nl > 0 && file[nl - 1] == '\r' ? "\r\n" : "\n";
    if (std::none_of(keys.begin(), keys.end(), [](const auto& k) { return k.second.has_value(); })) {
      out.append(body ? *body : file);
      return out;
    }
    out.append("---").append(eol);
    for (const auto& [key, value] : keys)
      if (value) out.append(key).append(": ").append(*value).append(eol);
    out.append("---").append(eol);
    out.append(body ? *body : file);
    return out;
  }

  // The opening line as it stands; each header line kept byte for byte unless
  // its key is one the change is about: the first such line takes the new
  // value in place, with its own line ending, and later ones go (the last of
  // several would win when the file is read).
  out.append(file.substr(0, block->lines_begin));
  const std::string_view opening = file.substr(0, block->lines_begin);
  const std::string_view eol = opening.size() >= 2 && opening[opening.size() - 2] == '\r' ? "\r\n" : "\n";
  std::vector<bool> written(keys.size(), false);
  std::size_t lines = 0;
  each_header_line(file, *block, [&](std::string_view line, std::size_t, std::size_t) {
    const std::string_view trimmed = trim_line_end(line);
    const std::size_t colon = trimmed.find(':');
    const std::string_view key = colon == std::string_view::npos ? std::string_view{} : trimmed.substr(0, colon);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      if (colon == std::string_view::npos || keys[k].first != key) continue;
      if (!written[k] && keys[k].second) {
        out.append(key).append(": ").append(*keys[k].second).append(line.substr(trimmed.size()));
        ++lines;
      }
      written[k] = true;
      return;
    }
    out.append(line);
    ++lines;
  });
  for (std::size_t k = 0; k < keys.size(); ++k) {
    if (written[k] || !keys[k].second) continue;
    out.append(keys[k].first).append(": ").append(*keys[k].second).append(eol);
    ++lines;
  }
  // A block past the line limit would no longer be read as one.
  if (lines > kMaxHeaderLines) return std::nullopt;
  if (body) {
    const std::string_view closing = file.substr(block->closing, block->end - block->closing);
    out.append(closing);
    if (closing.back() != '\n') out.append(eol);  // the closing line ended the file
    out.append(*body);
  } else {
    out.append(file.substr(block->closing));
  }
  return out;
}

}  // namespace store::note
