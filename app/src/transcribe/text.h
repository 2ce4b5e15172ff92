#pragma once
// Trimming of recognised and transcribed text (Unicode white space, UTF-8).
#include <string>
#include <string_view>

namespace transcribe::text {

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);

}  // namespace transcribe::text
