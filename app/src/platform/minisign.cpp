/*
 * Decodes minisign key and signature text into fixed-size arrays and checks data against them with
 * libsodium. Both parsers take their input through the same steps: trim, unwrap a base64-encoded
 * file if need be, split into lines, decode the key or signature line, then test its exact length
 * and algorithm letters before copying bytes out. verify parses the signature itself, compares key
 * ids, and then needs two Ed25519 checks to pass, one over the data and one over the signature
 * with its comment. Failures come back as text in std::unexpected. The parsers start libsodium on
 * first use, and verify relies on parse_signature for that.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace minisign {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// Ends in a space, unlike kUntrusted, because parse_signature cuts exactly this prefix off and the
// global signature covers only what follows it.
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // sodium_init gives 1 when the library was already started, so only a negative result is a
  // failure. The static keeps the first answer for later calls.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
    s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Standard base64 with padding; nothing may follow the encoded text.
std::optional<std::vector<std::uint8_t>> base64(std::string_view text) {
  text = trim(text);
  // Room for three bytes per four characters, plus three for an incomplete last group: a
  // 56-character key line gets 45 bytes and decodes to 42.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it can't decode and still reports
  // success, so only comparing that pointer with the end of the text rejects trailing characters.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  out.resize(length);
  return out;
}

// The views point into `text`, which must outlive them. A final newline adds no empty line
// ("a\nb\n" gives two), but blank lines in between are kept and count towards the callers' fixed
// positions.
std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto end = text.find('\n');
    auto line = text.substr(0, end);
    // A carriage return left here would become part of the trusted comment and make the global
    // signature fail for a file with CRLF endings.
    if (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return out;
}

// The file text itself, or the file text that `text` encodes in base64.
std::optional<std::string> file_text(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  auto decoded = base64(text);
  if (!decoded) return std::nullopt;
  std::string inner(decoded->begin(), decoded->end());
  if (!std::string_view(inner).starts_with(kUntrusted)) return std::nullopt;
  return inner;
}

}  // namespace

// The id is stored lowest byte first, so it is printed from the back: bytes 01 02 … 08 give
// "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
  std::string out;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) out += fmt::format("{:02X}", *it);
  return out;
}

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  std::string_view key_line = trim(text);
  // Declared outside the branch because key_line may point into this string until it is decoded
  // below.
  std::optional<std::string> file;
  // The bytes 'E' 'd' always encode to base64 that starts with "RW", which tells a bare key line
  // from the other two forms.
  if (!key_line.starts_with("RW")) {
    file = file_text(key_line);
    if (!file) return std::unexpected(std::string("the public key is neither a minisign key nor its base64 form"));
    auto all = lines(*file);
    if (all.size() < 2) return std::unexpected(std::string("the public key file has no key line"));
    key_line = trim(all[1]);
  }
  auto raw = base64(key_line);
  // 42 bytes are 2 algorithm letters, 8 of key id and 32 of key; the copies below rely on this
  // length.
  if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd')
    return std::unexpected(std::string("the public key is not an Ed25519 minisign key"));
  PublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  if (!sodium_ready()) return std::unexpected(std::string("the signature library could not start"));
  auto file = file_text(text);
  if (!file) return std::unexpected(std::string("the signature is not a minisign signature"));
  auto all = lines(*file);
  if (all.size() < 4 || !all[2].starts_with(kTrusted))
    return std::unexpected(std::string("the signature is incomplete: it needs a signature line, a trusted comment "
                                       "and a global signature"));
  auto sig = base64(all[1]);
  // 74 bytes are 2 algorithm letters, 8 of key id and 64 of signature. A capital 'D' marks the
  // prehashed kind.
  if (!sig || sig->size() != 74 || (*sig)[0] != 'E' || ((*sig)[1] != 'd' && (*sig)[1] != 'D'))
    return std::unexpected(std::string("the signature line is not an Ed25519 minisign signature"));
  auto global = base64(all[3]);
  if (!global || global->size() != 64)
    return std::unexpected(std::string("the global signature line is not a signature"));
  Signature out;
  out.prehashed = (*sig)[1] == 'D';
  std::memcpy(out.key_id.data(), sig->data() + 2, 8);
  std::memcpy(out.signature.data(), sig->data() + 10, 64);
  out.trusted_comment = std::string(all[2].substr(kTrusted.size()));
  std::memcpy(out.global_signature.data(), global->data(), 64);
  return out;
}

std::expected<std::string, std::string> verify(const PublicKey& key, std::string_view signature_text,
                                               std::string_view data) {
  auto sig = parse_signature(signature_text);
  if (!sig) return std::unexpected(sig.error());
  // The id only picks out a wrong key early, with a clear message; it proves nothing about the
  // data, which the checks below do.
  if (sig->key_id != key.key_id)
    return std::unexpected(fmt::format("the signature was made with key {}, but this build trusts key {}",
                                       key_id_text(sig->key_id), key_id_text(key.key_id)));

  int checked;
  if (sig->prehashed) {
    // The full 64-byte BLAKE2b output, without a key, is what a prehashed signature covers;
    // another length would give a different hash.
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    checked = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), key.key.data());
  } else {
    checked = crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                          data.size(), key.key.data());
  }
  if (checked != 0) return std::unexpected(std::string("the signature does not match the package"));

  // The message is the 64 raw signature bytes followed directly by the comment, so a 10-byte
  // comment makes 74 bytes. This ties the comment to this one signature.
  std::vector<std::uint8_t> global_message(sig->signature.begin(), sig->signature.end());
  global_message.insert(global_message.end(), sig->trusted_comment.begin(), sig->trusted_comment.end());
  if (crypto_sign_verify_detached(sig->global_signature.data(), global_message.data(), global_message.size(),
                                  key.key.data()) != 0)
    return std::unexpected(std::string("the signature's trusted comment does not verify"));
  return sig->trusted_comment;
}

}  // namespace minisign
