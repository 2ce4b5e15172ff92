#pragma once
// Reading UTF-8 one code point at a time, and the classes of characters the
// program's text rules need.
#include <cstddef>
#include <optional>
#include <string_view>

namespace utf8 {

// The code point of valid UTF-8 at `i`, moving `i` past it; none for a broken
// or cut-short sequence (then `i` stays).
std::optional<char32_t> decode(std::string_view s, std::size_t& i);
// The longest start of `s` of at most `max_bytes` that does not end inside a
// multi-byte character (stray bytes count as characters of their own).
std::string_view cut(std::string_view s, std::size_t max_bytes);
// Unicode white space.
bool is_space(char32_t c);
// C0 and C1 controls and DEL.
bool is_control(char32_t c);

}  // namespace utf8
