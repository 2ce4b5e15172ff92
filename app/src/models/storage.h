#pragma once
// Where each model's files live under the data directory, how a partial
// download and an installed model are told apart, the record of failed checks,
// free space, and removal.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "models/catalogue.h"

namespace models::storage {

namespace fs = std::filesystem;

// What the disk holds of a model: bytes counted as the listing shows them, and
// whether it is installed.
struct DiskState {
  std::uint64_t bytes = 0;
  bool ready = false;
  bool operator==(const DiskState&) const = default;
};

// Failed SHA-256 checks per file name.
using CorruptAttempts = std::map<std::string, std::uint32_t>;

fs::path models_dir(const fs::path& data);
fs::path model_dir(const fs::path& data, std::string_view id);
fs::path file_path(const fs::path& data, std::string_view id, std::string_view filename);
fs::path part_path(const fs::path& data, std::string_view id, std::string_view filename);
fs::path manifest_path(const fs::path& data, std::string_view id);
fs::path corrupt_attempts_path(const fs::path& data, std::string_view id);

// Never fails; problems only lower the answer.
DiskState disk_state(const fs::path& data, const catalogue::ModelManifest& manifest);

// True when a file that should begin with a known signature was read and
// begins otherwise (a repair model's GGUF files): the disk damaged it after
// its check. Four bytes per file, so listings can ask every time; a file that
// cannot be read is left to the loader to judge.
bool signature_damaged(const fs::path& data, const catalogue::ModelManifest& manifest);

// The pretty text of "manifest.json" for a catalogue model.
std::string manifest_text(const catalogue::ModelManifest& manifest);

// Writes "manifest.json" through a flushed temporary sibling.
std::expected<void, std::string> write_manifest(const fs::path& data, const catalogue::ModelManifest& manifest);

CorruptAttempts read_corrupt_attempts(const fs::path& data, std::string_view id);
std::uint32_t corrupt_attempts(const fs::path& data, std::string_view id, std::string_view filename);
// The file's new count.
std::expected<std::uint32_t, std::string> record_corrupt_attempt(const fs::path& data, std::string_view id,
                                                                 std::string_view filename);
void clear_corrupt_attempts(const fs::path& data, std::string_view id, std::string_view filename);

// Bytes available to unprivileged users on the file system that holds `path`.
std::expected<std::uint64_t, std::string> free_space(const fs::path& path);

// Removes the model's directory, "manifest.json" last. A missing directory is success.
std::expected<void, std::string> delete_model(const fs::path& data, std::string_view id);

// Creates the model's directory and its parents (private to the user).
std::expected<void, std::string> create_model_dir(const fs::path& data, std::string_view id);

// "<system message> (os error N)".
std::string io_text(const std::error_code& ec);

// Size of a regular file, links followed; none when it cannot be read.
std::optional<std::uint64_t> file_size(const fs::path& path);

}  // namespace models::storage
