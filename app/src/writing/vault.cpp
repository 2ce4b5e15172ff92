/*
 * Keeps a small map encrypted on disk and hands it out, changed or whole, under one process-wide
 * mutex. The public calls that work on a data directory go through load, which turns the key file
 * and the vault file into a map and a state. A change then goes to write_locked with both, since
 * the state tells it whether the old vault must be moved aside before a new one takes its name.
 * The mutex is not recursive, so a function that holds it calls load and write_locked, not another
 * locking entry point. Between disk and map stand open_sealed and seal, while write_private
 * replaces either file in one rename.
 */
#include "writing/vault.h"

#include <errno.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/atomic.h"
#include "base/json_depth.h"
#include "base/stored_file.h"
#include "platform/log.h"

namespace secrets::vault {
namespace {

// These sizes are part of the stored format (nonce, then ciphertext, then tag), so the assert
// stops the build if the library's values differ from it.
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;  // 24
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;      // 16
static_assert(kNonceBytes == 24 && kTagBytes == 16 && crypto_aead_xchacha20poly1305_ietf_KEYBYTES == 32);

// One read-change-write at a time, and one user of the fixed temporary names.
std::mutex& vault_lock() {
  // A function-local static is built on first use, and C++ makes that first use safe between
  // threads.
  static std::mutex lock;
  return lock;
}

// sodium_init gives 0 the first time, 1 when the library was already started and -1 on failure, so
// both 0 and 1 pass. The result is kept for the life of the process, a failure included.
bool sodium_ready() {
  static const bool ready = ::sodium_init() >= 0;
  return ready;
}

std::string os_text(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

// Wipes key material when it goes out of scope.
template <class T>
struct Wiped {
  // T needs data() and a size() that counts bytes, which holds for both uses here, Key and
  // std::string.
  T value{};
  ~Wiped() { ::sodium_memzero(value.data(), value.size()); }
};

// The status starts as failed, so a result nobody filled in does not pass for an empty file.
struct FileRead {
  enum class Status { ok, missing, failed };
  Status status = Status::failed;
  std::string bytes;
  int error = 0;
  std::string why;  // the reader's words for the error
};

// ENOENT alone counts as missing; every other error is failed, and that difference later separates
// "no vault yet" from "cannot tell". For EFBIG and EINVAL the reader's own text is kept, because
// it names the refusal (too large, not a regular file) better than the system's words.
FileRead read_whole(const fs::path& path) {
  auto bytes = stored_file::read(path, stored_file::kKeyLimit);
  if (!bytes) {
    const int code = bytes.error().code;
    const std::string why = code == EFBIG || code == EINVAL ? bytes.error().text : os_text(code);
    return {code == ENOENT ? FileRead::Status::missing : FileRead::Status::failed, {}, code, why};
  }
  return {FileRead::Status::ok, std::move(*bytes), 0, {}};
}

// Strips ASCII white space only and returns a view into the argument, which must outlive it. For "
// ab\n" first is 1 and the last match is 2, so the length is 2 - 1 + 1 = 2.
std::string_view trim(std::string_view text) {
  const auto space = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

bool valid_utf8(std::string_view text) {
  // nlohmann's reader is strict about UTF-8; a JSON string of the text checks it.
  try {
    (void)nlohmann::json(std::string(text)).dump();
    return true;
  } catch (...) {
    return false;
  }
}

// Absent means no vault file, readable that it opened, unreadable that it is there but gave no
// map. Only the last makes a write with a good key move the old file aside.
enum class VaultState { absent, readable, unreadable };

// The map has entries only in the readable state, so a caller that ignores the state sees an empty
// vault.
struct Loaded {
  Map map;
  VaultState state = VaultState::absent;
  std::string why;      // for an unreadable vault
  bool failed = false;  // the system could not read a file (not: it holds nothing we can open)
};

// The vault is read before the key, so with no vault file the result is absent whatever state the
// key file is in.
Loaded load(const fs::path& data_dir) {
  const auto read = read_whole(data_dir / kVaultFile);
  if (read.status == FileRead::Status::missing) return {};
  auto unreadable = [](std::string why, bool failed = false) {
    return Loaded{{}, VaultState::unreadable, std::move(why), failed};
  };
  if (read.status != FileRead::Status::ok) return unreadable(read.why, true);
  auto key_read = read_key_file(data_dir / kKeyFile);
  // A missing or malformed key leaves failed unset, so the vault counts as holding nothing.
  // Kind::other means the system refused the read, which read_checked must report.
  if (!key_read)
    return unreadable(fmt::format("{}: {}", kKeyFile, key_read.error().text),
                      key_read.error().kind == KeyFileError::Kind::other);
  // The key now exists twice: the holder wipes its copy on every return, and the one inside
  // key_read has to be cleared by hand.
  Wiped<Key> key{*key_read};
  ::sodium_memzero(key_read->data(), key_read->size());
  auto opened = open_sealed(read.bytes, key.value);
  if (opened.will_not_decrypt) logging::warn(kTarget, "{} will not decrypt; treating it as empty", kVaultFile);
  // Text that does not decode ends here without a log line; only a failed decryption is warned
  // about above.
  if (!opened.map) return unreadable(opened.will_not_decrypt ? "it will not decrypt" : "it does not decode");
  return {std::move(*opened.map), VaultState::readable, {}};
}

// UTC in the form of eight digits, "T", six digits and "Z", 16 characters in all. It resolves to
// one second, which is why move_aside still has to look for a free name.
std::string stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

// Keeps a file we cannot use under a new name beside it, so nothing the user
// stored is destroyed by the write that follows.
std::expected<void, SecretError> move_aside(const fs::path& path, std::string_view why) {
  const std::string base = path.filename().string() + ".unreadable-" + stamp();
  fs::path kept = path.parent_path() / base;
  // A second file kept within the same second gets "-2", the next "-3". symlink_status does not
  // follow links, so a dangling link also counts as a taken name and is not replaced by the
  // rename.
  for (int n = 2; fs::exists(fs::symlink_status(kept)); ++n) kept = path.parent_path() / fmt::format("{}-{}", base, n);
  // A rename inside one directory never opens the file, so it works on contents that cannot be
  // read.
  if (::rename(path.c_str(), kept.c_str()) != 0)
    return std::unexpected(SecretError::backend(fmt::format("could not keep {} aside: {}", path.filename().string(), os_text(errno))));
  logging::warn(kTarget, "{} {}; kept as {} and a new one started", path.filename().string(), why, kept.filename().string());
  return {};
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  // The library's length includes the closing NUL, which the resize below drops: 32 bytes need a
  // buffer of 45 and give 44 characters.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  ::sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (!sodium_ready()) return std::nullopt;
  // An upper bound on the decoded size; the extra 3 covers a last group of under four characters.
  // For 44 characters it is 44 / 4 * 3 + 3 = 36, enough for 32 bytes.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // When given an end pointer, the decoder stops at the first foreign character and still reports
  // success. Comparing end with the end of the text is what rejects trailing junk; no characters
  // are skipped, so white space inside fails too.
  if (::sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// Three outcomes: a map; nothing with will_not_decrypt set; or nothing without it, for text that
// does not decode and for a plaintext that authenticates but is not a JSON object of strings.
Opened open_sealed(std::string_view text, const Key& key) {
  if (!valid_utf8(text)) return {};
  auto blob = base64_decode(trim(text));
  if (!blob || blob->size() <= kNonceBytes || !sodium_ready()) return {};
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob->data());
  const std::size_t sealed = blob->size() - kNonceBytes;
  // From 25 to 39 bytes there is a nonce but no room for a tag. Returning here also keeps sealed -
  // kTagBytes below from wrapping around.
  if (sealed < kTagBytes) return {std::nullopt, true};
  Wiped<std::string> plain{std::string(sealed - kTagBytes, '\0')};
  unsigned long long plain_len = 0;
  // The first 24 bytes serve as the nonce and the rest as ciphertext with its tag. No additional
  // data is bound in, so seal must pass none either.
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.value.data()), &plain_len,
                                                    nullptr, bytes + kNonceBytes, sealed, nullptr, 0, bytes,
                                                    key.data()) != 0)
    return {std::nullopt, true};
  plain.value.resize(plain_len);
  Map map;
  // The depth is checked first, so text that fails the check never reaches the parser.
  if (!json_util::check_depth(plain.value)) return {};
  try {
    auto parsed = nlohmann::json::parse(plain.value);
    if (!parsed.is_object()) return {};
    for (auto& [id, value] : parsed.items()) {
      // One value that is not a string rejects the whole vault; a partial map would lose the other
      // entries at the next write.
      if (!value.is_string()) return {};
      map.emplace(id, value.get<std::string>());
    }
  } catch (const nlohmann::json::exception&) {
    return {};
  }
  return {std::move(map), false};
}

std::optional<std::string> seal(std::string_view plain, const Key& key) {
  if (!sodium_ready()) return std::nullopt;
  // Room for nonce, ciphertext and tag: a 40-byte map makes 24 + 40 + 16 = 80 bytes, or 108
  // characters of base64. The nonce must be filled in before the encryption reads it from the
  // front of the same buffer.
  std::string blob(kNonceBytes + plain.size() + kTagBytes, '\0');
  auto* out = reinterpret_cast<unsigned char*>(blob.data());
  ::randombytes_buf(out, kNonceBytes);
  unsigned long long sealed_len = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &sealed_len,
                                                   reinterpret_cast<const unsigned char*>(plain.data()), plain.size(),
                                                   nullptr, 0, nullptr, out, key.data()) != 0)
    return std::nullopt;
  blob.resize(kNonceBytes + sealed_len);
  return base64_encode(blob);
}

// Every failure here is invalid_data, the kind that lets write_locked set the file aside and make
// a new key.
std::expected<Key, KeyFileError> parse_key(std::string_view text) {
  if (!valid_utf8(text))
    return std::unexpected(KeyFileError{KeyFileError::Kind::invalid_data, "stream did not contain valid UTF-8"});
  auto decoded = base64_decode(trim(text));
  if (!decoded) return std::unexpected(KeyFileError{KeyFileError::Kind::invalid_data, "key is not valid base64"});
  Wiped<std::string> bytes{std::move(*decoded)};
  // The memcpy below copies 32 bytes unconditionally and relies on this check.
  if (bytes.value.size() != 32)
    return std::unexpected(KeyFileError{KeyFileError::Kind::invalid_data, "key is the wrong length"});
  Key key{};
  std::memcpy(key.data(), bytes.value.data(), key.size());
  return key;
}

// The error kind decides what a later write does: missing makes a new key, invalid_data replaces
// the file after keeping it, and other stops the write.
std::expected<Key, KeyFileError> read_key_file(const fs::path& path) {
  auto read = read_whole(path);
  if (read.status == FileRead::Status::missing) return std::unexpected(KeyFileError{KeyFileError::Kind::missing, os_text(ENOENT)});
  if (read.status != FileRead::Status::ok) return std::unexpected(KeyFileError{KeyFileError::Kind::other, read.why});
  Wiped<std::string> text{std::move(read.bytes)};
  return parse_key(text.value);
}

// Writes a temporary file, flushes it, then renames it, so a reader finds either the whole old
// file or the whole new one.
std::expected<void, std::string> write_private(const fs::path& requested, std::string_view bytes) {
  // A linked file is replaced at the end of its link, which stays.
  const fs::path path = atomic::through_links(requested);
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error) return std::unexpected(fmt::format("{} (os error {})", error.message(), error.value()));
  std::string name = path.filename().string();
  if (!valid_utf8(name)) name = "secrets";
  // The temporary file sits in the same directory because rename cannot cross file systems.
  const fs::path temp = path.parent_path() / (name + ".tmp");
  // A leftover temporary file (or a link planted there) is removed, never
  // written through: the new file is always ours, with mode 0600.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return std::unexpected(os_text(errno));
  // O_EXCL makes the open fail if something took the name again after the unlink.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write that returns 0 is reported as EIO; otherwise the loop could spin without progress.
    if (n <= 0) {
      const int code = n < 0 ? errno : EIO;
      ::close(fd);
      return std::unexpected(os_text(code));
    }
    done += static_cast<std::size_t>(n);
  }
  // The umask can clear bits from the mode given to open, so it is set again here. The fsync comes
  // before the rename so that the final name does not point at data still to be written out.
  if (::fchmod(fd, 0600) != 0 || ::fsync(fd) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(os_text(code));
  }
  if (::close(fd) != 0) return std::unexpected(os_text(errno));
  if (::rename(temp.c_str(), path.c_str()) != 0) return std::unexpected(os_text(errno));
  // Flushing the directory makes the rename itself last through a power loss. Failures are
  // ignored, since the new file is already in place.
  if (const int dir = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

namespace {

// The write of a whole map, under the vault's lock.
std::expected<void, SecretError> write_locked(const fs::path& data_dir, const Map& map, VaultState before) {
  if (!sodium_ready()) return std::unexpected(SecretError::backend("could not start the cipher library"));
  std::string plain = nlohmann::json(map).dump();

  Wiped<Key> key;
  const fs::path key_path = data_dir / kKeyFile;
  auto existing = read_key_file(key_path);
  bool new_key = false;
  if (existing) {
    key.value = *existing;
    ::sodium_memzero(existing->data(), existing->size());
  } else if (existing.error().kind == KeyFileError::Kind::missing) {
    new_key = true;
  } else if (existing.error().kind == KeyFileError::Kind::invalid_data) {
    logging::warn(kTarget, "{} is not a valid key; generating a new one", kKeyFile);
    if (auto kept = move_aside(key_path, "is not a valid key"); !kept) return kept;
    new_key = true;
  } else {
    // The key may still be good, so the write stops here with both files untouched.
    return std::unexpected(SecretError::backend(existing.error().text));
  }

  if (new_key) {
    // A vault sealed with a key we no longer have is kept, not overwritten.
    if (before == VaultState::readable) before = VaultState::unreadable;
    if (fs::exists(fs::symlink_status(data_dir / kVaultFile)))
      if (auto kept = move_aside(data_dir / kVaultFile, "was sealed with a key that is gone"); !kept) return kept;
    ::randombytes_buf(key.value.data(), key.value.size());
    Wiped<std::string> encoded{base64_encode(std::string_view(reinterpret_cast<const char*>(key.value.data()), key.value.size()))};
    // The key reaches the disk before the vault sealed with it; the other order could leave a
    // vault that no stored key opens.
    if (auto written = write_private(key_path, encoded.value); !written)
      return std::unexpected(SecretError::backend(written.error()));
  } else if (before == VaultState::unreadable) {
    if (auto kept = move_aside(data_dir / kVaultFile, "could not be read"); !kept) return kept;
  }

  auto sealed = seal(plain, key.value);
  ::sodium_memzero(plain.data(), plain.size());
  if (!sealed) return std::unexpected(SecretError::backend("could not encrypt the secrets vault"));
  if (auto written = write_private(data_dir / kVaultFile, *sealed); !written)
    return std::unexpected(SecretError::backend(written.error()));
  return {};
}

}  // namespace

Map read_all(const fs::path& data_dir) {
  std::lock_guard held(vault_lock());
  return load(data_dir).map;
}

std::expected<void, SecretError> write_all(const fs::path& data_dir, const Map& map) {
  std::lock_guard held(vault_lock());
  // The old map is dropped; only its state matters, to decide whether the old file is kept.
  return write_locked(data_dir, map, load(data_dir).state);
}

std::expected<Map, SecretError> read_checked(const fs::path& data_dir) {
  std::lock_guard held(vault_lock());
  auto loaded = load(data_dir);
  // Only a refusal by the system becomes an error; a vault that will not open falls through as an
  // empty map.
  if (loaded.failed)
    return std::unexpected(SecretError::backend(fmt::format("{} could not be read ({})", kVaultFile, loaded.why)));
  return std::move(loaded.map);
}

std::expected<std::optional<std::string>, SecretError> read(const fs::path& data_dir, const std::string& id) {
  auto map = read_checked(data_dir);
  if (!map) return std::unexpected(map.error());
  auto it = map->find(id);
  if (it == map->end()) return std::optional<std::string>{};
  return std::optional<std::string>(it->second);
}

std::expected<void, SecretError> store(const fs::path& data_dir, const std::string& id, const std::string& key) {
  std::lock_guard held(vault_lock());
  auto loaded = load(data_dir);
  // Replaces the key of an id already present. If the vault was unreadable the map starts empty,
  // so the new vault holds this one entry and the old file is kept aside.
  loaded.map.insert_or_assign(id, key);
  return write_locked(data_dir, loaded.map, loaded.state);
}

std::expected<void, SecretError> forget(const fs::path& data_dir, const std::string& id) {
  std::lock_guard held(vault_lock());
  auto loaded = load(data_dir);
  // Nothing to remove means no write, and so no new nonce and no file moved.
  if (loaded.map.erase(id) == 0) return {};
  return write_locked(data_dir, loaded.map, loaded.state);
}

}  // namespace secrets::vault
