/*
 * Keeps each model in its own folder under "models" and works out from that folder alone how much
 * of the model is there. A model counts as complete only when its manifest matches the catalogue
 * and every file has its final name and exact size, so the manifest must be written last. Beside
 * it lies a small JSON record of how often each file arrived corrupt; every change reads the whole
 * record and rewrites it. Nothing here takes a lock, so callers must keep two changes to the same
 * model apart.
 */
#include "models/storage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic.h"
#include "base/paths.h"
#include "base/json.h"
#include "base/stored_file.h"

namespace models::storage {
namespace {

using ojson = nlohmann::ordered_json;

// Every failure to read comes back as no text, so callers cannot tell a missing file from an
// unreadable one.
std::optional<std::string> read_text(const fs::path& path) {
  auto bytes = stored_file::read(path, stored_file::kSmallJsonLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

struct ManifestFile {
  std::string filename;
  std::uint64_t bytes = 0;
  std::string sha256;
};

struct Manifest {
  std::string id;
  std::string revision;
  std::vector<ManifestFile> files;
};

// Any fault (missing key, wrong type) means there is no manifest.
std::optional<Manifest> parse_manifest(std::string_view text) {
  // A key given twice is refused, since the two values could disagree about what the manifest
  // vouches for.
  auto parsed = json_util::parse(text, /*refuse_duplicates=*/true);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const auto& root = *parsed;
  auto text_of = [](const nlohmann::json& obj, const char* key) -> std::optional<std::string> {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  auto id = text_of(root, "id");
  auto revision = text_of(root, "revision");
  auto files = root.find("files");
  if (!id || !revision || files == root.end() || !files->is_array()) return std::nullopt;
  Manifest m{*id, *revision, {}};
  for (const auto& f : *files) {
    if (!f.is_object()) return std::nullopt;
    auto name = text_of(f, "filename");
    auto sha = text_of(f, "sha256");
    auto bytes = f.find("bytes");
    // The size must be a non-negative whole number: -1 or 5.0 rejects the whole manifest, not just
    // this file.
    if (!name || !sha || bytes == f.end() || !bytes->is_number_unsigned()) return std::nullopt;
    m.files.push_back({*name, bytes->get<std::uint64_t>(), *sha});
  }
  return m;
}

// The order of the files does not matter, but their number and each name, size and hash do. A new
// catalogue revision therefore makes an older download incomplete, even when its files are the
// same.
bool matches(const Manifest& disk, const catalogue::ModelManifest& manifest) {
  if (disk.revision != manifest.revision || disk.files.size() != manifest.files.size()) return false;
  for (const auto& f : manifest.files) {
    bool found = false;
    for (const auto& r : disk.files)
      if (r.filename == f.filename && r.bytes == f.bytes && r.sha256 == f.sha256) found = true;
    if (!found) return false;
  }
  return true;
}

std::string attempts_text(const CorruptAttempts& attempts) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [name, count] : attempts) out[name] = count;
  return json_util::pretty(out);
}

}  // namespace

// For example "Permission denied (os error 13)".
std::string io_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// Follows symbolic links. A folder, a device or a path that cannot be examined gives no size, just
// like a missing file.
std::optional<std::uint64_t> file_size(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

fs::path models_dir(const fs::path& data) { return data / "models"; }
fs::path model_dir(const fs::path& data, std::string_view id) { return models_dir(data) / std::string(id); }
fs::path file_path(const fs::path& data, std::string_view id, std::string_view filename) {
  return model_dir(data, id) / std::string(filename);
}
// The suffix goes after the whole name, so "speech.bin" is fetched as "speech.bin.part" in the
// same folder.
fs::path part_path(const fs::path& data, std::string_view id, std::string_view filename) {
  return model_dir(data, id) / (std::string(filename) + ".part");
}
fs::path manifest_path(const fs::path& data, std::string_view id) { return model_dir(data, id) / "manifest.json"; }
fs::path corrupt_attempts_path(const fs::path& data, std::string_view id) {
  return model_dir(data, id) / "corrupt-attempts.json";
}

// Returns the bytes present and whether the model is complete. A 1234-byte partial file of a
// 400,000-byte model gives 1234 and false; all files in place without a matching manifest give the
// full sum, still with false. Only names and sizes are checked here, not the content.
DiskState disk_state(const fs::path& data, const catalogue::ModelManifest& manifest) {
  bool manifest_matches = false;
  if (auto text = read_text(manifest_path(data, manifest.id)))
    if (auto disk = parse_manifest(*text)) manifest_matches = matches(*disk, manifest);

  std::uint64_t sum = 0;
  bool all_final = true;
  for (const auto& f : manifest.files) {
    auto final_size = storage::file_size(file_path(data, manifest.id, f.filename));
    if (final_size && *final_size == f.bytes) {
      sum += f.bytes;
      continue;
    }
    all_final = false;
    // A finished file of the wrong size adds nothing itself; only its partial file counts. The cap
    // keeps an oversized partial file from adding more than the catalogue gives for that file.
    if (auto part = storage::file_size(part_path(data, manifest.id, f.filename))) sum += std::min(*part, f.bytes);
  }
  // A matching manifest only counts while every file it vouches for is still there.
  if (manifest_matches && all_final) return {manifest.total_bytes, true};
  return {sum, false};
}

// Catches damage that leaves the size unchanged, by reading only the first four bytes of each
// ".gguf" file. Other files are not looked at, and damage further in goes unnoticed.
bool signature_damaged(const fs::path& data, const catalogue::ModelManifest& manifest) {
  constexpr std::string_view gguf_magic = "GGUF";
  for (const auto& f : manifest.files) {
    if (!f.filename.ends_with(".gguf")) continue;
    // Without O_NONBLOCK, opening a named pipe put in the file's place would hang until something
    // wrote to it.
    int fd = ::open(file_path(data, manifest.id, f.filename).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    // A file that cannot be opened is not called damaged; if it is missing, disk_state already
    // reports the model as incomplete.
    if (fd < 0) continue;
    char head[4];
    struct stat st{};
    // Checks the type on the open descriptor, so it is the very file that is read. Anything but a
    // regular file gives -1, as a failed read does.
    ssize_t got = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, head, sizeof head, 0) : -1;
    ::close(fd);
    // A short read counts as damage: an empty file or one holding just "GGU" differs from the
    // signature. A result of -1 proves nothing about the content and is passed over.
    if (got >= 0 && std::string_view(head, static_cast<std::size_t>(got)) != gguf_magic) return true;
  }
  return false;
}

// Writes the fields parse_manifest requires, so a key renamed here must be renamed there too, or
// finished models would no longer count as complete.
std::string manifest_text(const catalogue::ModelManifest& manifest) {
  ojson files = ojson::array();
  for (const auto& f : manifest.files) files.push_back(ojson{{"filename", f.filename}, {"bytes", f.bytes}, {"sha256", f.sha256}});
  ojson out = ojson::object();
  out["id"] = manifest.id;
  out["revision"] = manifest.revision;
  out["files"] = std::move(files);
  return json_util::pretty(out);
}

std::expected<void, std::string> write_manifest(const fs::path& data, const catalogue::ModelManifest& manifest) {
  // Flushed before the rename, and written only after every file was flushed:
  // a crash never leaves a manifest that vouches for bytes the disk lost.
  return atomic::write_file(manifest_path(data, manifest.id), manifest_text(manifest), atomic::Flush::yes);
}

// One bad entry discards the whole record, and every file then starts again from zero failures.
CorruptAttempts read_corrupt_attempts(const fs::path& data, std::string_view id) {
  auto text = read_text(corrupt_attempts_path(data, id));
  if (!text) return {};
  auto parsed = json_util::parse(*text, /*refuse_duplicates=*/true);
  if (!parsed || !parsed->is_object()) return {};
  CorruptAttempts out;
  for (const auto& [name, count] : parsed->items()) {
    // Checked before the narrowing below, which would otherwise turn 4,294,967,296 into 0.
    if (!count.is_number_unsigned() || count.get<std::uint64_t>() > UINT32_MAX) return {};
    out[name] = static_cast<std::uint32_t>(count.get<std::uint64_t>());
  }
  return out;
}

std::uint32_t corrupt_attempts(const fs::path& data, std::string_view id, std::string_view filename) {
  auto all = read_corrupt_attempts(data, id);
  auto it = all.find(std::string(filename));
  return it == all.end() ? 0 : it->second;
}

std::expected<void, std::string> create_model_dir(const fs::path& data, std::string_view id) {
  return paths::create_private_dirs(model_dir(data, id));
}

std::expected<std::uint32_t, std::string> record_corrupt_attempt(const fs::path& data, std::string_view id,
                                                                 std::string_view filename) {
  auto all = read_corrupt_attempts(data, id);
  // A file without an entry is inserted with 0, so its first failure is recorded as 1.
  std::uint32_t& count = all[std::string(filename)];
  // Stops at the largest value instead of wrapping round to 0.
  if (count < UINT32_MAX) ++count;
  std::uint32_t now = count;
  if (auto made = create_model_dir(data, id); !made) return std::unexpected(made.error());
  if (auto written = atomic::write_file(corrupt_attempts_path(data, id), attempts_text(all), atomic::Flush::yes);
      !written)
    return std::unexpected(written.error());
  // The count is returned only once it is on the disk; a failed write gives the error instead.
  return now;
}

void clear_corrupt_attempts(const fs::path& data, std::string_view id, std::string_view filename) {
  auto all = read_corrupt_attempts(data, id);
  // Nothing recorded for this file means nothing to write, so a download without failures creates
  // no record.
  if (all.erase(std::string(filename)) == 0) return;
  // Through a temporary sibling too: a torn record would forget the other files' failures.
  (void)atomic::write_file(corrupt_attempts_path(data, id), attempts_text(all), atomic::Flush::yes);
}

std::expected<std::uint64_t, std::string> free_space(const fs::path& path) {
  const std::string& native = path.native();
  // The C call stops at the first NUL byte and would measure a different, shorter path.
  if (native.find('\0') != std::string::npos)
    return std::unexpected(std::string("file name contained an unexpected NUL byte"));
  struct statvfs st{};
  if (::statvfs(native.c_str(), &st) != 0) return std::unexpected(io_text(std::error_code(errno, std::generic_category())));
  // Counts the blocks open to ordinary users, without those reserved for root. Both factors are
  // widened first: 1000 blocks of 4096 bytes give 4,096,000.
  return static_cast<std::uint64_t>(st.f_frsize) * static_cast<std::uint64_t>(st.f_bavail);
}

std::expected<void, std::string> delete_model(const fs::path& data, std::string_view id) {
  fs::path dir = model_dir(data, id);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A model that has no folder is already deleted, so this is a success.
  if (ec == std::errc::no_such_file_or_directory) return {};
  if (ec) return std::unexpected(io_text(ec));
  // Files first, the manifest last: an interrupted removal never leaves a
  // manifest beside nothing without the readiness check noticing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::unexpected(io_text(ec));
    const auto& entry = *it;
    if (entry.path().filename() == "manifest.json") continue;
    // is_directory follows links, hence the second test: a link to a folder is removed as a link,
    // and its target stays.
    bool is_dir = entry.is_directory(ec) && !entry.is_symlink(ec);
    if (is_dir) {
      fs::remove_all(entry.path(), ec);
    } else {
      fs::remove(entry.path(), ec);
    }
    if (ec) return std::unexpected(io_text(ec));
  }
  // A failed increment turns the iterator into the end one and leaves the loop, so its error has
  // to be picked up here, before the manifest goes.
  if (ec) return std::unexpected(io_text(ec));
  fs::remove_all(dir, ec);
  // The folder vanishing in the meantime is the wanted result, not an error.
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_text(ec));
  return {};
}

}  // namespace models::storage
