/*
 * Decodes, trims, lower-cases and repairs UTF-8 text held as bytes. Trimming, lower-casing and
 * repair all walk their input through one decoder, which moves the caller's offset forward on
 * every call, so their loops end even on malformed bytes. Lower-casing and repair then build their
 * result by encoding code points back to UTF-8. No state is kept between calls.
 */
#include "store/text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <vector>

#include "base/utf8.h"

namespace store::text {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // ASCII, most of any note, skips the decoder.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
    } else if (!utf8::decode(s, i)) {
      return false;
    }
  }
  return true;
}

// The caller must pass `at` below s.size(), since the first byte is read unchecked. For E2 82 AC
// the lead gives 2, then 0x82, then 0x20AC, and `at` moves by 3.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char c = p[at];
  if (c < 0x80) {
    ++at;
    return c;
  }
  std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (len == 0 || at + len > s.size()) {
    ++at;
    return 0xFFFD;
  }
  char32_t cp = c & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    if ((p[at + k] & 0xC0) != 0x80) {
      // Only the lead byte is skipped, so the byte that broke the sequence is decoded afresh: C3
      // 41 gives U+FFFD, then 'A'.
      ++at;
      return 0xFFFD;
    }
    cp = (cp << 6) | (p[at + k] & 0x3F);
  }
  at += len;
  return cp;
}

bool is_white_space(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE); }

std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t at = begin;
    if (!is_white_space(next_code_point(s, at))) break;
    begin = at;
  }
  std::size_t end = s.size();
  while (end > begin) {
    // Step back to the start of the last code point.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t at = start;
    // The decoded character must end exactly at `end`. In "a" 20 80 the step back lands on the
    // space, but decoding stops before the stray 80, so both bytes stay.
    if (!is_white_space(next_code_point(s, at)) || at != end) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string lower(std::string_view s) {
  // Full Unicode lower-casing (ICU, root locale) over UTF-16.
  std::vector<UChar> wide;
  // UTF-16 never needs more units than the UTF-8 had bytes, so this avoids regrowth.
  wide.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    char32_t c = next_code_point(s, at);
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600 after the subtraction, giving the pair D83D DE00.
      wide.push_back(static_cast<UChar>(0xD800 + ((c - 0x10000) >> 10)));
      wide.push_back(static_cast<UChar>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      wide.push_back(static_cast<UChar>(c));
    }
  }
  // Lower-casing can lengthen text, hence the spare room; if ICU still reports an error, the input
  // is returned with its case unchanged.
  std::vector<UChar> lowered(wide.size() * 3 + 8);
  UErrorCode status = U_ZERO_ERROR;
  int32_t len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(),
                             static_cast<int32_t>(wide.size()), "", &status);
  if (U_FAILURE(status)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (int32_t i = 0; i < len; ++i) {
    char32_t c = lowered[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < len) {
      c = 0x10000 + ((c - 0xD800) << 10) + (lowered[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, c);
  }
  return out;
}

std::string lossy(std::string_view s) {
  if (valid_utf8(s)) return std::string(s);
  std::string out;
  // Each undecodable byte grows to the three bytes EF BF BD.
  for (std::size_t at = 0; at < s.size();) append_utf8(out, next_code_point(s, at));
  return out;
}

}  // namespace store::text
