#pragma once
// Corrections for a misspelt word from the same system dictionaries (hunspell,
// through the Enchant library WebKit checks with) that underline it, so that
// the pad's menu can offer them in every writing language the system checks.
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace spelling_guesses {

inline constexpr std::size_t kMostGuesses = 5;
inline constexpr std::size_t kLongestWord = 100;  // bytes; beyond it no dictionary has a guess

// At most kMostGuesses corrections in the dictionary's order; none for a word
// the dictionary knows, for a language the system does not check or has no
// dictionary for, and for a word that is not one. Fails only when the library
// cannot be had, in words for the log.
std::expected<std::vector<std::string>, std::string> guesses(std::string_view language, std::string_view word);

}  // namespace spelling_guesses
