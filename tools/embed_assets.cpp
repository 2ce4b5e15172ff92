// murrelet-embed: packs the page's build output into the program.
//
//   murrelet-embed --out DIR [--page DIR] [--file NAME=PATH]... [--quality N]
//
// Every file under --page is compressed with Brotli and appended to
// DIR/page.bin; DIR/page_index.inc lists them as {"/path", offset, size,
// raw size} rows. Each --file is copied unchanged to DIR/NAME. DIR/embedded.S
// pulls the blobs in with .incbin. Outputs are rewritten only when their
// contents change, so an unchanged page does not relink the program, and
// compressed files are cached by content in DIR/cache.
#include <brotli/encode.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::optional<std::string> read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool write_if_changed(const fs::path& path, const std::string& bytes) {
  if (auto old = read_all(path); old && *old == bytes) return true;
  fs::path temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
  }
  std::error_code ec;
  fs::rename(temp, path, ec);
  return !ec;
}

std::uint64_t fnv1a(const std::string& bytes) {
  std::uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

std::optional<std::string> compress(const std::string& raw, int quality) {
  std::string out(BrotliEncoderMaxCompressedSize(raw.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                             reinterpret_cast<const std::uint8_t*>(raw.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data())))
    return std::nullopt;
  out.resize(size);
  return out;
}

// A C++ string literal for a page path (paths are plain ASCII in practice;
// anything else is escaped octally so the index always compiles).
std::string cxx_literal(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string asm_symbol_block(const std::string& symbol, const fs::path& file) {
  std::string p = fs::absolute(file).string();
  std::string quoted;
  for (char c : p) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "  .balign 16\n  .global " + symbol + "\n" + symbol + ":\n  .incbin \"" + quoted + "\"\n  .global " +
         symbol + "_end\n" + symbol + "_end:\n  .byte 0\n";
}

int fail(const std::string& message) {
  std::fprintf(stderr, "murrelet-embed: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path out_dir;
  std::optional<fs::path> page_dir;
  std::vector<std::pair<std::string, fs::path>> files;
  int quality = 9;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argc) return std::nullopt;
      return std::string(argv[++i]);
    };
    auto v = value();
    if (!v) return fail("missing value after " + arg);
    if (arg == "--out") {
      out_dir = *v;
    } else if (arg == "--page") {
      page_dir = fs::path(*v);
    } else if (arg == "--quality") {
      quality = std::clamp(std::atoi(v->c_str()), 0, 11);
    } else if (arg == "--file") {
      auto eq = v->find('=');
      if (eq == std::string::npos || eq == 0) return fail("--file wants NAME=PATH, got " + *v);
      std::string name = v->substr(0, eq);
      if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return fail("--file name must be a plain file name: " + name);
      files.emplace_back(name, fs::path(v->substr(eq + 1)));
    } else {
      return fail("unknown argument " + arg);
    }
  }
  if (out_dir.empty()) return fail("--out is required");
  std::error_code ec;
  fs::create_directories(out_dir / "cache", ec);
  if (ec) return fail("cannot create " + out_dir.string() + ": " + ec.message());

  std::vector<std::pair<std::string, fs::path>> page_files;  // page path, file
  if (page_dir) {
    if (!fs::is_directory(*page_dir)) return fail("page folder missing: " + page_dir->string());
    for (auto it = fs::recursive_directory_iterator(*page_dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      std::string rel = fs::relative(it->path(), *page_dir).generic_string();
      page_files.emplace_back("/" + rel, it->path());
    }
    if (ec) return fail("cannot list " + page_dir->string() + ": " + ec.message());
    std::sort(page_files.begin(), page_files.end());
  }

  std::string blob;
  std::ostringstream index;
  index << "// Generated by murrelet-embed; one row per page file.\n";
  for (const auto& [page_path, file] : page_files) {
    auto raw = read_all(file);
    if (!raw) return fail("cannot read " + file.string());
    char key[64];
    std::snprintf(key, sizeof key, "%016llx-%zu-q%d.br", static_cast<unsigned long long>(fnv1a(*raw)), raw->size(),
                  quality);
    fs::path cached = out_dir / "cache" / key;
    std::optional<std::string> packed = read_all(cached);
    if (!packed) {
      packed = compress(*raw, quality);
      if (!packed) return fail("brotli failed on " + file.string());
      if (!write_if_changed(cached, *packed)) return fail("cannot write " + cached.string());
    }
    // Keep every blob 8-aligned so offsets stay tidy.
    while (blob.size() % 8) blob.push_back('\0');
    index << "{" << cxx_literal(page_path) << ", " << blob.size() << "u, " << packed->size() << "u, " << raw->size()
          << "u},\n";
    blob += *packed;
  }
  if (blob.empty()) blob.push_back('\0');  // .incbin of an empty file still needs a symbol

  if (!write_if_changed(out_dir / "page.bin", blob)) return fail("cannot write page.bin");
  if (!write_if_changed(out_dir / "page_index.inc", index.str())) return fail("cannot write page_index.inc");

  std::string assembly = "// Generated by murrelet-embed.\n  .section .rodata.murrelet_embedded,\"a\"\n";
  assembly += asm_symbol_block("murrelet_page_blob", out_dir / "page.bin");
  for (const auto& [name, path] : files) {
    auto bytes = read_all(path);
    if (!bytes) return fail("cannot read " + path.string());
    if (!write_if_changed(out_dir / name, *bytes)) return fail("cannot write " + name);
    std::string symbol = "murrelet_file_";
    for (char c : name) symbol += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    assembly += asm_symbol_block(symbol, out_dir / name);
  }
  assembly += "  .section .note.GNU-stack,\"\",@progbits\n";
  if (!write_if_changed(out_dir / "embedded.S", assembly)) return fail("cannot write embedded.S");
  // The stamp changes on every run so the build knows this step is done.
  std::ofstream(out_dir / "embed.stamp", std::ios::trunc) << page_files.size() << "\n";
  std::printf("murrelet-embed: %zu page files, %zu bytes packed\n", page_files.size(), blob.size());
  return 0;
}
