#pragma once
// Verification of minisign signatures (Ed25519, plain and prehashed) with
// libsodium: the updater trusts a package only when its signature was made by
// the key built into the program and both signatures in the file verify.
#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace minisign {

struct PublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct Signature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the data
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// A public key given as the two-line key file, as that file in base64 (the form
// the build configuration holds) or as its bare second line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

// A signature given as the four-line ".minisig" file or as that file in base64
// (the form an update manifest carries).
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Checks `data` against the signature text with `key`. Answers the trusted
// comment when the key id matches and both signatures verify.
std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_text,
                                               std::string_view data);

// The key id as minisign prints it: 16 upper-case hex digits of the little-endian number.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace minisign
