#include "writing/secrets.h"

#include <mutex>

#include "base/paths.h"
#include "platform/log.h"
#include "writing/keyring.h"
#include "writing/vault.h"

namespace secrets {
namespace {

std::filesystem::path data_dir() { return paths::data_dir_or_cwd(); }

// Unicode white space as the key's text may carry it around (pasted keys).
std::size_t space_at_start(std::string_view s) {
  static constexpr std::string_view kMultiByte[] = {
      "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83",
      "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89", "\xE2\x80\x8A",
      "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F", "\xE3\x80\x80"};
  if (s.empty()) return 0;
  if (s[0] == ' ' || (s[0] >= '\t' && s[0] <= '\r')) return 1;
  for (auto m : kMultiByte)
    if (s.starts_with(m)) return m.size();
  return 0;
}
std::size_t space_at_end(std::string_view s) {
  for (std::size_t n = 1; n <= 3 && n <= s.size(); ++n)
    if (space_at_start(s.substr(s.size() - n)) == n) return n;
  return 0;
}

// A keyring failure is said in the log (what failed, never a key) and handed
// on with its kind, so the page never takes it for "no key".
template <class T>
std::expected<T, SecretError> logged(std::string_view action, const std::string& provider,
                                     std::expected<T, SecretError> outcome) {
  if (!outcome) {
    const auto& e = outcome.error();
    logging::warn(kTarget, "the OS keyring could not {} the key of {}: {}", action, provider,
                  e.text.empty() ? std::string("the keyring is not available") : e.text);
  }
  return outcome;
}

}  // namespace

std::string_view backend_name(Backend backend) {
  return backend == Backend::OsKeyring ? "osKeyring" : "encryptedFile";
}

bool valid_provider_id(std::string_view id) {
  if (id.empty() || id.size() > 40) return false;
  for (char c : id)
    if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

std::string trim_key(std::string_view key) {
  while (std::size_t n = space_at_start(key)) key.remove_prefix(n);
  while (std::size_t n = space_at_end(key)) key.remove_suffix(n);
  return std::string(key);
}

Backend probe() {
  // Only looked for, never unlocked: a locked keyring is still a keyring that
  // works, and a prompt at start-up would wait for a user who asked nothing.
  auto found = keyring::exists("murrelet-probe");
  if (found) {
    logging::info(kTarget, "provider keys are kept in the OS keyring");
    return Backend::OsKeyring;
  }
  if (found.error().kind != SecretError::Kind::NoBackend) {
    // The keyring answers, only not about this entry: it still works.
    logging::info(kTarget, "provider keys are kept in the OS keyring (its probe answered: {})", found.error().text);
    return Backend::OsKeyring;
  }
  // Never a silent step down: the vault file beside its key only obscures keys.
  logging::warn(kTarget,
                "the OS keyring cannot be used ({}); provider keys are kept in the encrypted file in the data "
                "directory, whose key file sits beside it",
                found.error().text);
  return Backend::EncryptedFile;
}

Backend chosen_backend() {
  static const Backend chosen = probe();
  return chosen;
}

std::expected<bool, SecretError> has_key(const std::string& provider) {
  if (!valid_provider_id(provider)) return std::unexpected(SecretError::bad_provider());
  if (chosen_backend() == Backend::EncryptedFile) {
    auto map = vault::read_checked(data_dir());
    if (!map) return std::unexpected(map.error());
    return map->contains(provider);
  }
  // Whether an item is there needs no unlocking: the page asks this at start.
  return logged("look up", provider, keyring::exists(provider));
}

std::expected<void, SecretError> set_key(const std::string& provider, std::string_view key) {
  const std::string trimmed = trim_key(key);
  if (trimmed.empty()) return std::unexpected(SecretError::empty_key());
  if (!valid_provider_id(provider)) return std::unexpected(SecretError::bad_provider());
  if (chosen_backend() == Backend::EncryptedFile) return vault::store(data_dir(), provider, trimmed);
  return logged("store", provider, keyring::write(provider, trimmed));
}

std::expected<void, SecretError> clear_key(const std::string& provider) {
  if (!valid_provider_id(provider)) return std::unexpected(SecretError::bad_provider());
  if (chosen_backend() == Backend::EncryptedFile) return vault::forget(data_dir(), provider);
  return logged("remove", provider, keyring::remove(provider));
}

std::expected<std::optional<std::string>, SecretError> read(const std::string& provider) {
  if (!valid_provider_id(provider)) return std::optional<std::string>{};
  if (chosen_backend() == Backend::EncryptedFile) return vault::read(data_dir(), provider);
  return logged("read", provider, keyring::read(provider));
}

}  // namespace secrets
