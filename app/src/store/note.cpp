#include "store/note.h"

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

Parsed parse(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == kBom) text.remove_prefix(3);
  Parsed plain{std::nullopt, std::string(text)};
  if (text.empty()) return plain;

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
  if (!next_line(line) || trim_line_end(line) != "---" || line.back() != '\n') return plain;

  Header header;
  std::size_t counter = 0;
  while (next_line(line)) {
    const std::string_view trimmed = trim_line_end(line);
    if (trimmed == "---") {
      if (header.id.empty()) return plain;
      return Parsed{std::move(header), std::string(text.substr(pos))};
    }
    // At most 64 lines stand between the opening and the closing line.
    if (counter == kMaxHeaderLines) return plain;
    ++counter;
    const std::size_t colon = trimmed.find(':');
    if (colon == std::string_view::npos) {
      header.other.emplace_back(trimmed);
      continue;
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
  }
  return plain;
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

}  // namespace store::note
