#pragma once
// Checks a path the user chose for an export against the kinds the export writes.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

// `export` is a keyword, so the module is named `exports`.
namespace exports {

// The mode an export is created with, less the umask as the system applies it:
// an export is the user's document, meant for other programs and people.
inline constexpr unsigned kFileMode = 0666;

// The path unchanged when it is absolute ("{path} is not a full path") and its
// lower-cased extension is one of `allowed` (lower case, without the dot); else
// "{path} is not a {kinds}".
std::expected<std::string, std::string> destination(std::string_view path,
                                                    const std::vector<std::string>& allowed);

}  // namespace exports
