#pragma once
// Provider keys in the Secret Service (through libsecret): one item a
// provider, found by "service", "username" and "target". Every call is
// asynchronous on a context of the calling thread and given up after a
// time-out, so an unanswered unlock prompt never holds anything for long.
#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "writing/secret_error.h"

namespace secrets::keyring {

inline constexpr std::string_view kService = "com.fenwright.murrelet";
// Long enough to type a password into an unlock prompt.
inline constexpr std::chrono::milliseconds kTimeout{60'000};

// Tests only: a shorter time-out.
void set_timeout_for_tests(std::chrono::milliseconds timeout);

std::expected<std::optional<std::string>, SecretError> read(const std::string& user);
std::expected<void, SecretError> write(const std::string& user, const std::string& secret);
// Success also when there is nothing to delete.
std::expected<void, SecretError> remove(const std::string& user);

}  // namespace secrets::keyring
