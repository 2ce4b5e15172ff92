#pragma once
// The page's files, embedded Brotli-compressed at build time and served to the
// web view from memory.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::assets {

struct Entry {
  const char* path;  // absolute path in the page: "/index.html", "/assets/index-x1.js"
  std::uint64_t offset;
  std::uint64_t size;      // compressed bytes
  std::uint64_t raw_size;  // bytes once decompressed
};

struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

enum class LookupError { not_found, corrupt };

class Catalog {
 public:
  // `mapped_from_file`: the blob lies in read-only pages mapped from this
  // program's file, which may be given back once read (see read()).
  Catalog(std::span<const Entry> entries, std::span<const std::uint8_t> blob, bool mapped_from_file = false)
      : entries_(entries), blob_(blob), mapped_from_file_(mapped_from_file) {}
  std::size_t size() const { return entries_.size(); }
  const Entry* find(std::string_view path) const;
  // Decompresses the file at `path` (as `request_path` gives it).
  std::expected<Asset, LookupError> read(std::string_view path) const;

 private:
  std::span<const Entry> entries_;
  std::span<const std::uint8_t> blob_;
  bool mapped_from_file_ = false;
};

// The page built into this program.
const Catalog& embedded();

// The page path a request for `uri` asks for, or none when the URI is not on
// our origin (murrelet://localhost) or its path is unusable: "/" and "" become
// "/index.html", the query and fragment are dropped, %XX escapes are decoded,
// and a path with "." or ".." segments, a backslash or a NUL is refused.
std::optional<std::string> request_path(std::string_view uri);

// The MIME type for a page path, by its extension (lower-cased).
std::string mime_for(std::string_view path);

}  // namespace shell::assets
