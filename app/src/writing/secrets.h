#pragma once
// Where provider API keys are kept: the OS keyring when the session has a
// working Secret Service, else the vault file. Chosen once per process.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "writing/secret_error.h"

namespace secrets {

inline constexpr std::string_view kTarget = "murrelet_lib::secrets";

enum class Backend { OsKeyring, EncryptedFile };
// "osKeyring" or "encryptedFile".
std::string_view backend_name(Backend backend);

// 1 to 40 characters, each "-", "0"-"9" or "a"-"z".
bool valid_provider_id(std::string_view id);
// White space (Unicode) removed at both ends.
std::string trim_key(std::string_view key);

// The probe: the keyring when looking for its probe entry works, whatever it
// finds (a locked keyring included; nothing is unlocked, no prompt shows).
Backend probe();
// The back-end for this process, probed the first time it is needed.
Backend chosen_backend();

std::expected<bool, SecretError> has_key(const std::string& provider);
std::expected<void, SecretError> set_key(const std::string& provider, std::string_view key);
std::expected<void, SecretError> clear_key(const std::string& provider);

// The stored key of a provider: nothing for an invalid id or no key; a store
// that cannot be read is an error (logged without the key), not "no key".
std::expected<std::optional<std::string>, SecretError> read(const std::string& provider);

}  // namespace secrets
