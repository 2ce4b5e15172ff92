#pragma once
// Unicode helpers the store needs without a Unicode library: UTF-8 decoding,
// the White_Space property, and simple lower-casing for search.
#include <cstdint>
#include <string>
#include <string_view>

namespace store::text {

bool valid_utf8(std::string_view s);
// Decodes one code point at `at` (advancing it); invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& at);
bool is_white_space(char32_t c);
// White space (Unicode White_Space) removed at both ends.
std::string_view trim(std::string_view s);
void append_utf8(std::string& out, char32_t c);
// Lower-cases letters whose lower-case form is a single code point (ASCII,
// Latin-1, Latin Extended-A, Greek, Cyrillic and the common rest).
std::string lower(std::string_view s);
// Invalid bytes replaced by U+FFFD.
std::string lossy(std::string_view s);

}  // namespace store::text
