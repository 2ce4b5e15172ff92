/*
 * Wraps file reads and folder creation so that failures come back as values with a text ready to
 * show. Reads go through read_bytes, and read_text adds the UTF-8 check on top.
 */
#include "store/files.h"

#include <sys/stat.h>

#include <cstring>

#include <fmt/format.h>

#include "base/paths.h"
#include "base/stored_file.h"
#include "store/text.h"

namespace store::files {

std::string describe(int code) {
  if (code == EILSEQ) return "stream did not contain valid UTF-8";
  return std::strerror(code);
}

std::expected<std::string, ReadError> read_bytes(const std::filesystem::path& path) {
  auto bytes = stored_file::read(path, kReadLimit);
  if (!bytes) {
    const auto& e = bytes.error();
    // For these two codes the reader's own text is passed on; the others get the system's
    // description.
    return std::unexpected(ReadError{e.code, e.code == EFBIG || e.code == EINVAL ? e.text : describe(e.code)});
  }
  return std::move(*bytes);
}

std::expected<std::string, ReadError> read_text(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  if (!bytes) return bytes;
  if (!text::valid_utf8(*bytes)) return std::unexpected(ReadError{EILSEQ, describe(EILSEQ)});
  return bytes;
}

bool is_dir(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  // A link whose target is missing still counts as existing, unlike in is_dir.
  return ::lstat(path.c_str(), &st) == 0;
}

std::expected<void, std::string> make_dir(const std::filesystem::path& path) {
  // A missing parent is an error here; make_dirs is the one that creates parents.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return {};
  return std::unexpected(fmt::format("cannot create {}: {}", path.string(), describe(errno)));
}

std::expected<void, std::string> make_dirs(const std::filesystem::path& path) {
  auto made = paths::create_private_dirs(path);
  if (made) return {};
  // create_private_dirs names the folder itself; the store's text is "cannot create {}: {}".
  const std::string& why = made.error();
  // Cuts at the last ": ", so "/a: b: Permission denied" leaves "Permission denied" even though
  // the path holds a colon itself.
  const auto colon = why.rfind(": ");
  return std::unexpected(
      fmt::format("cannot create {}: {}", path.string(), colon == std::string::npos ? why : why.substr(colon + 2)));
}

}  // namespace store::files
