#pragma once
// Trimming of recognised and transcribed text (Unicode white space, UTF-8).
#include <string>
#include <string_view>

namespace transcribe::text {

// The text without leading and trailing Unicode white space.
std::string_view trim(std::string_view text);
bool is_blank(std::string_view text);
// Runs of non-white space.
std::size_t count_words(std::string_view text);
// Adds one utterance's text, trimmed, to a transcript: one space between
// utterances, blank ones left out. False when it added nothing.
bool append_utterance(std::string& transcript, std::string_view utterance);

}  // namespace transcribe::text
