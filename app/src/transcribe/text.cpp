/*
 * Finds white space in UTF-8 text for trimming, word counting and joining utterances. decode()
 * reads one code point at a time and is_space() classifies it, while the scans advance by the byte
 * length that decode() reports. Malformed bytes count as non-space and are stepped over one by
 * one, so a scan always moves forward.
 */
#include "transcribe/text.h"

#include <cstdint>

namespace transcribe::text {
namespace {

bool is_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Decodes the code point starting at `i`; its byte length goes to `len` (1 for bad bytes).
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  len = 1;
  if (b < 0x80) return b;
  std::size_t n = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
  // A stray continuation byte or a sequence cut off by the end of the text becomes U+FFFD with
  // length 1.
  if (n == 0 || i + n > s.size()) return 0xFFFD;
  // Keeps the payload bits of the lead byte. For E3 80 80, n is 3 and the mask 0x0F leaves 3; two
  // shifts by six then give 0x3000.
  char32_t c = b & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    auto x = static_cast<unsigned char>(s[i + k]);
    if ((x & 0xC0) != 0x80) return 0xFFFD;
    c = (c << 6) | (x & 0x3F);
  }
  len = n;
  return c;
}

// Byte length of the white space that ends at `end`, or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    std::size_t len = 0;
    char32_t c = decode(s, end - n, len);
    if (len == n) return is_space(c) ? n : 0;
  }
  return 0;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_space(decode(s, begin, len))) break;
    begin += len;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  // A view into the caller's text, valid only as long as that text is.
  return s.substr(begin, end - begin);
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

std::size_t count_words(std::string_view s) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 0;
    const bool space = is_space(decode(s, i, len));
    // Only the step from space into non-space counts, so "a  b" gives 2.
    if (!space && !in_word) ++words;
    in_word = !space;
    i += len;
  }
  return words;
}

bool append_utterance(std::string& transcript, std::string_view utterance) {
  const auto trimmed = trim(utterance);
  if (trimmed.empty()) return false;
  // `utterance` must not point into `transcript`, since this append may move its buffer.
  if (!transcript.empty()) transcript += ' ';
  transcript += trimmed;
  return true;
}

}  // namespace transcribe::text
