#pragma once
// Reading whole files with the distinctions the store needs.
#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>

namespace store::files {

struct ReadError {
  int code = 0;               // errno; EILSEQ for text that is not UTF-8
  std::string description;    // the system's description
  bool not_found() const { return code == ENOENT; }
};

// Notes, pads and the store's own files: beyond this a file is not one of ours.
inline constexpr std::size_t kReadLimit = 64u << 20;

// Regular files only, at most kReadLimit bytes, opened without blocking.
std::expected<std::string, ReadError> read_bytes(const std::filesystem::path& path);
// As read_bytes, and the text must be UTF-8 ("stream did not contain valid UTF-8").
std::expected<std::string, ReadError> read_text(const std::filesystem::path& path);
std::string describe(int code);
bool is_dir(const std::filesystem::path& path);  // follows links
bool exists_no_follow(const std::filesystem::path& path);
// Creates one folder level (0700); an existing folder is fine. "cannot create {}: {}".
std::expected<void, std::string> make_dir(const std::filesystem::path& path);
// Creates a folder and its parents (0700). "cannot create {}: {}".
std::expected<void, std::string> make_dirs(const std::filesystem::path& path);

}  // namespace store::files
