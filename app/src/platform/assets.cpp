#include "platform/assets.h"

#include <brotli/decode.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "platform/embedded.h"

namespace shell::assets {
namespace {

// The packed page is read once per page load: afterwards its pages go back to
// the kernel (they stay in the file cache, and a later read maps them again)
// instead of counting in this process's memory for its whole run. All of the
// blob's pages go, not only the file's: a read maps its neighbours as well.
// Only for read-only pages mapped from the program's file, which read back
// unchanged once dropped.
void give_back(std::span<const std::uint8_t> blob) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  // Whole pages that lie inside the blob only.
  const auto start = (reinterpret_cast<std::uintptr_t>(blob.data()) + page - 1) & ~(page - 1);
  const auto end = (reinterpret_cast<std::uintptr_t>(blob.data()) + blob.size()) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_DONTNEED);
}

}  // namespace

const Entry* Catalog::find(std::string_view path) const {
  for (const auto& e : entries_)
    if (path == e.path) return &e;
  return nullptr;
}

std::expected<Asset, LookupError> Catalog::read(std::string_view path) const {
  const Entry* e = find(path);
  if (!e) return std::unexpected(LookupError::not_found);
  if (e->offset > blob_.size() || e->size > blob_.size() - e->offset) return std::unexpected(LookupError::corrupt);
  Asset out;
  out.mime = mime_for(path);
  out.bytes.resize(e->raw_size);
  std::size_t decoded = out.bytes.size();
  auto result = BrotliDecoderDecompress(e->size, blob_.data() + e->offset, &decoded, out.bytes.data());
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != e->raw_size) return std::unexpected(LookupError::corrupt);
  if (mapped_from_file_) give_back(blob_);
  return out;
}

const Catalog& embedded() {
  static const Catalog catalog(embedded::page_entries(), embedded::page_blob(), true);
  return catalog;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> request_path(std::string_view uri) {
  constexpr std::string_view origin = "murrelet://localhost";
  if (!uri.starts_with(origin)) return std::nullopt;
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest[0] != '/' && rest[0] != '?' && rest[0] != '#') return std::nullopt;  // another host
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string path;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '%') {
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  if (path.empty() || path == "/") return std::string("/index.html");
  if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return std::nullopt;
  // No dot segments: the catalogue has none, and a resolver might.
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string_view segment = std::string_view(path).substr(start, end - start);
    if (segment == "." || segment == "..") return std::nullopt;
    start = end + 1;
  }
  return path;
}

std::string mime_for(std::string_view path) {
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
  std::string ext(path.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<std::string_view, std::string_view> table[] = {
      {"html", "text/html"},          {"htm", "text/html"},          {"js", "text/javascript"},
      {"mjs", "text/javascript"},     {"cjs", "text/javascript"},    {"css", "text/css"},
      {"json", "application/json"},   {"map", "application/json"},   {"wasm", "application/wasm"},
      {"svg", "image/svg+xml"},       {"png", "image/png"},          {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},         {"gif", "image/gif"},          {"webp", "image/webp"},
      {"ico", "image/x-icon"},        {"avif", "image/avif"},        {"woff2", "font/woff2"},
      {"woff", "font/woff"},          {"ttf", "font/ttf"},           {"otf", "font/otf"},
      {"txt", "text/plain"},          {"md", "text/markdown"},       {"wav", "audio/wav"},
      {"mp3", "audio/mpeg"},          {"ogg", "audio/ogg"},          {"xml", "application/xml"},
  };
  for (const auto& [e, mime] : table)
    if (ext == e) return std::string(mime);
  return "application/octet-stream";
}

}  // namespace shell::assets
