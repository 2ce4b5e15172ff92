#pragma once
// Taking private folder names out of text that leaves the machine: the home
// folder becomes "~" in log lines and reports, the notes folder a placeholder.
#include <string>
#include <string_view>
#include <vector>

namespace report {

inline constexpr std::string_view kNotesPlaceholder = "[notes folder]";

// Every occurrence of any of `forms` (compared with ASCII letters case-folded),
// leftmost first and never overlapping, replaced by `replacement`.
std::string replace_case_insensitive(std::string_view text, const std::vector<std::string>& forms,
                                     std::string_view replacement);

// `path` with either kind of slash and in any ASCII letter case replaced by
// `replacement`; an empty path leaves the text as it is.
std::string scrub_path(std::string_view text, std::string_view path, std::string_view replacement);

// The home folder replaced by "~".
std::string scrub_home(std::string_view text, std::string_view home);

// Bytes that are not UTF-8 replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

}  // namespace report
