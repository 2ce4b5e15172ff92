/*
 * Walks UTF-8 text one code point at a time and builds validation and trimming on that walk.
 * next_code_point is the shared step: it moves the caller's index forward on every call, which is
 * what ends the loops in valid_utf8 and trim. Lower-casing goes through ICU and UTF-16 instead,
 * and returns its input unchanged when ICU reports a failure.
 */
#include "recordings/text.h"

#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include <vector>

namespace audio::recording::text {

// Needs `at` below s.size(). A bad sequence costs one byte only, so decoding resumes at the very
// next one.
char32_t next_code_point(std::string_view s, std::size_t& at) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(at);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  int extra = 0;
  char32_t c = 0;
  char32_t min = 0;
  if ((b0 & 0xe0) == 0xc0) {
    extra = 1, c = b0 & 0x1f, min = 0x80;
  } else if ((b0 & 0xf0) == 0xe0) {
    extra = 2, c = b0 & 0x0f, min = 0x800;
  } else if ((b0 & 0xf8) == 0xf0) {
    extra = 3, c = b0 & 0x07, min = 0x10000;
  } else {
    ++at;
    return 0xfffd;
  }
  if (at + static_cast<std::size_t>(extra) >= s.size()) {
    ++at;
    return 0xfffd;
  }
  for (int i = 1; i <= extra; ++i) {
    unsigned char b = byte(at + static_cast<std::size_t>(i));
    if ((b & 0xc0) != 0x80) {
      ++at;
      return 0xfffd;
    }
    // Six more bits per continuation byte: C3 A9 starts as 3 and becomes 0xE9.
    c = (c << 6) | (b & 0x3f);
  }
  // Refuses overlong forms, such as C0 80 for zero, and surrogates, which UTF-8 may not encode.
  if (c < min || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) {
    ++at;
    return 0xfffd;
  }
  at += static_cast<std::size_t>(extra) + 1;
  return c;
}

// A failed decode advances by one byte, which tells it from a written U+FFFD.
bool valid_utf8(std::string_view s) {
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t before = at;
    char32_t c = next_code_point(s, at);
    // U+FFFD is valid when it was really written as its three bytes.
    if (c == 0xfffd && at - before != 3) return false;
  }
  return true;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f || c == 0x3000;
}

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  std::size_t at = 0;
  while (at < s.size()) {
    std::size_t before = at;
    if (!is_white_space(next_code_point(s, at))) {
      start = before;
      break;
    }
    start = at;
  }
  // An all-white string has start at s.size() here, so the result is empty. Otherwise end moves
  // past each non-white code point, and inner spaces stay.
  std::size_t end = start;
  at = start;
  while (at < s.size()) {
    if (!is_white_space(next_code_point(s, at))) end = at;
  }
  return s.substr(start, end - start);
}

std::string lower(std::string_view s) {
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(s.size() + 1);
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, s.data(),
                       static_cast<int32_t>(s.size()), 0xfffd, nullptr, &status);
  if (U_FAILURE(status)) return std::string(s);
  // Lower-casing can lengthen text: U+0130 becomes two units.
  std::vector<UChar> lowered(static_cast<std::size_t>(wide_len) * 3 + 1);
  status = U_ZERO_ERROR;
  int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), wide.data(), wide_len,
                                     "", &status);
  if (U_FAILURE(status)) return std::string(s);
  // One UTF-16 unit needs at most three UTF-8 bytes.
  std::string out(static_cast<std::size_t>(lowered_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len, &status);
  if (U_FAILURE(status)) return std::string(s);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace audio::recording::text
