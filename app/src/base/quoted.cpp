/*
 * Writes a text in double quotes so that it stays on one line and hides nothing. The text is
 * decoded one code point at a time; each is then copied as it stands, given a short escape, or
 * written as its number, and bytes that do not decode are shown singly in hexadecimal.
 */
#include "base/quoted.h"

#include <cstdint>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quoting {
namespace {

using utf8::decode;
using utf8::is_control;
using utf8::is_space;

// Characters a debug form writes as \u{...}: controls, separators other than
// the plain space, format characters, private use and non-characters.
bool prints(char32_t c) {
  if (is_control(c)) return false;
  // The plain space is white space too, so it has to be let through by name.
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

}  // namespace

std::string quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t at = i;
    auto cp = decode(text, i);
    if (!cp) {  // a stray byte: show it rather than drop it
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[at]));
      // A failed decode leaves the position where it was, so this step is what keeps the loop
      // moving. Only one byte is skipped, and the next may start a valid character.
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

}  // namespace quoting
