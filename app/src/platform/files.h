#pragma once
// Reading a whole file, the one way every subsystem does it.
#include <expected>
#include <filesystem>
#include <string>

namespace files {

// The file's bytes, or the errno of the failure (EISDIR for a folder).
// Opened close-on-exec; interrupted reads are resumed.
std::expected<std::string, int> read_all(const std::filesystem::path& path);

}  // namespace files
