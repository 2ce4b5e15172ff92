#pragma once
// Where the program keeps its per-machine files.
#include <expected>
#include <filesystem>
#include <string>

namespace paths {

// $XDG_DATA_HOME (or ~/.local/share)/dev.murrelet.app; ignores MURRELET_DATA_DIR.
// Fails with "no app data directory: {}".
std::expected<std::filesystem::path, std::string> direct_data_dir();

// MURRELET_DATA_DIR when set and not empty (unchanged), else direct_data_dir().
std::expected<std::filesystem::path, std::string> data_dir();

// As data_dir(), but "." when no directory can be told.
std::filesystem::path data_dir_or_cwd();

// Creates `dir` and missing parents; new folders get mode 0700.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace paths

namespace e2e {
// The end-to-end test mode: MURRELET_E2E present, valid UTF-8, not empty and not "0".
// Read once per process.
bool enabled();
// The same rule applied to one value (nullptr: unset); for tests.
bool enabled_for(const char* value);
}  // namespace e2e
