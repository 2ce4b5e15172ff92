#pragma once
// Provider keys in the Secret Service (through libsecret): one item a
// provider, found by "service", "username" and "target". Every call runs
// asynchronously on the keyring's own thread; its caller waits at most a
// time-out and is let go at once when the program quits, so neither a keyring
// that never answers nor an unlock prompt nobody answers holds anything.
#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "writing/secret_error.h"

namespace secrets::keyring {

inline constexpr std::string_view kService = "com.fenwright.murrelet";
// Looking for items never asks to unlock, so a keyring that works answers at once.
inline constexpr std::chrono::milliseconds kLookTimeout{5'000};
// Reading, storing and removing a key may show an unlock prompt: long enough to type a password.
inline constexpr std::chrono::milliseconds kPromptTimeout{60'000};

// Tests only: shorter time-outs.
void set_timeouts_for_tests(std::chrono::milliseconds look, std::chrono::milliseconds prompt);

// Whether `user` has an item, locked or not, without unlocking anything: the
// keyring is asked, no prompt is shown. Two or more items are an error.
std::expected<bool, SecretError> exists(const std::string& user);
// The key of `user`; a locked keyring is asked to unlock (its prompt may show).
std::expected<std::optional<std::string>, SecretError> read(const std::string& user);
std::expected<void, SecretError> write(const std::string& user, const std::string& secret);
// Success also when there is nothing to delete.
std::expected<void, SecretError> remove(const std::string& user);

// Quitting: every call in progress is cancelled and its caller answered at
// once ("no back-end"); later calls are refused the same way.
void stop();

}  // namespace secrets::keyring
