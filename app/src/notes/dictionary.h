#pragma once
// The user dictionary: the words the grammar checker is told to accept, one a
// line in "dictionary.txt" in the data directory, sorted by their bytes.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

struct AppContext;

namespace dictionary {

using Words = std::vector<std::string>;

// 1 to 64 code points, none of them white space or a control character.
bool is_word(std::string_view text);

// The words of the file, trimmed, non-words left out, sorted and unique.
// Never fails: a file that is missing, unreadable or not UTF-8 reads as empty.
Words read(const std::filesystem::path& path);
// The same, but a file that is there and cannot be read as text (no access,
// not UTF-8, not a regular file, too large) is an error naming it.
std::expected<Words, std::string> read_strict(const std::filesystem::path& path);

// Adds the trimmed word and rewrites the file; answers the list as written.
// Lines written by hand that are not words are kept after the sorted words.
// A file that exists but cannot be read as text is left alone and refused,
// so a passing fault never wipes the user's words.
std::expected<Words, std::string> add(const std::filesystem::path& path, std::string_view word);
// Removes the trimmed word (exact match) and rewrites the file; same refusal.
std::expected<Words, std::string> remove(const std::filesystem::path& path, std::string_view word);

// Each word and a line feed, through a temporary sibling renamed over `path`.
std::expected<void, std::string> write_atomic(const std::filesystem::path& path, const Words& words);

// Unicode white space trimmed from both ends.
std::string_view trim(std::string_view text);
// The text in double quotes with the escapes of a debug form (\t, \", \u{7f}, ...).
std::string debug_quoted(std::string_view text);

// The commands' operations on "dictionary.txt" in the data directory.
std::filesystem::path dictionary_path();
std::expected<Words, std::string> read_dictionary();
std::expected<Words, std::string> add_word(std::string_view word);
std::expected<Words, std::string> remove_word(std::string_view word);

}  // namespace dictionary
