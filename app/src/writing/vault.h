#pragma once
// The key vault used when no OS keyring works: "secrets.key" (base64 of a
// random 32-byte key) and "secrets.vault" (base64 of nonce, XChaCha20-Poly1305
// ciphertext and tag over a JSON map of provider id to key), both directly in
// the data directory. With the key file beside it this hides keys from a
// casual look; it does not protect them from anyone who can read the folder.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "writing/secret_error.h"

namespace secrets::vault {

namespace fs = std::filesystem;

inline constexpr std::string_view kTarget = "murrelet_lib::secrets::vault";
inline constexpr std::string_view kKeyFile = "secrets.key";
inline constexpr std::string_view kVaultFile = "secrets.vault";

using Map = std::map<std::string, std::string>;
using Key = std::array<std::uint8_t, 32>;

struct KeyFileError {
  enum class Kind { missing, invalid_data, other };
  Kind kind = Kind::other;
  std::string text;
};

// The 32-byte vault key; white space around the text is ignored.
std::expected<Key, KeyFileError> read_key_file(const fs::path& path);
// The same rules for the file's text.
std::expected<Key, KeyFileError> parse_key(std::string_view text);

// What the text of "secrets.vault" holds under `key`: the map, or nothing when
// it does not decode, authenticate or parse; `will_not_decrypt` when it is
// long enough to hold a nonce but its tag does not verify.
struct Opened {
  std::optional<Map> map;
  bool will_not_decrypt = false;
};
Opened open_sealed(std::string_view text, const Key& key);
// The text of "secrets.vault" for `plain` under `key`, with a fresh nonce.
std::optional<std::string> seal(std::string_view plain, const Key& key);

// Creates the file anew with mode 0600 (never through a link, never reusing a
// leftover's mode) and moves it over `path`; fails with the system's text.
std::expected<void, std::string> write_private(const fs::path& path, std::string_view bytes);

// The whole map; never fails (what cannot be read counts as empty).
Map read_all(const fs::path& data_dir);
// Replaces the vault with `map`, making a key when there is none usable.
std::expected<void, SecretError> write_all(const fs::path& data_dir, const Map& map);

// The whole map; a vault or key file the system cannot read (no access, not a
// regular file, too large) is an error naming why, so the page never hears
// "no key" for a key it may hold. A vault that reads but will not open (a key
// that is gone, tampering) still holds no keys, as read_all says.
std::expected<Map, SecretError> read_checked(const fs::path& data_dir);
// One key from read_checked's map; none when the map lacks it.
std::expected<std::optional<std::string>, SecretError> read(const fs::path& data_dir, const std::string& id);
std::expected<void, SecretError> store(const fs::path& data_dir, const std::string& id, const std::string& key);
std::expected<void, SecretError> forget(const fs::path& data_dir, const std::string& id);

// Standard base64 with padding, and its strict reader.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace secrets::vault
