#pragma once
// The Unicode rules recordings need: UTF-8 checks, White_Space, full lower-casing.
#include <string>
#include <string_view>

namespace audio::recording::text {

bool valid_utf8(std::string_view s);
// Decodes one code point at `at` and advances it; invalid bytes read as U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& at);
bool is_white_space(char32_t c);
// Unicode white space removed at both ends.
std::string_view trim(std::string_view s);
// Full Unicode lower-casing (one letter may become several).
std::string lower(std::string_view s);

}  // namespace audio::recording::text
