#pragma once
// One window completed by a cloud provider with the user's key: one shared
// HTTP client, one retry when the provider is briefly overloaded, and an
// answer the moment the pass is cancelled.
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http.h"
#include "platform/runtime.h"
#include "writing/provider_error.h"

namespace providers {

struct CompletionRequest {
  std::string provider;
  std::optional<std::string> model;  // none: the provider's default
  std::string system;
  std::string user;
};

// The stored key of a provider, or why there is none to use.
using KeyReader = std::function<std::expected<std::optional<std::string>, ProviderError>(const std::string& provider)>;

// The longest reply read: a completion of one window is a few kilobytes.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
// How the details of `BadResponse` begin for a reply too long and one whose
// body could not be read to its end; the page tells these apart by them.
inline constexpr std::string_view kReplyTooLarge = "the reply is larger than";
inline constexpr std::string_view kReplyCutOff = "the reply was cut off";

// The stored key of a provider (`secrets::read`): nothing when none is stored
// and also when the key store cannot be read (logged), so both are `NoKey`.
std::expected<std::optional<std::string>, ProviderError> stored_key(const std::string& provider);

// The shared client (30 s for each request), built once; its failure is kept.
std::expected<std::shared_ptr<platform::http::Client>, ProviderError> client();
// Tests only, before the first `client()`: trust their CA and send the
// providers' addresses to a loopback server.
void configure_client_for_tests(platform::http::ClientConfig config);

// The work of one call; `cancel` aborts the exchange and the retry wait.
std::expected<std::string, ProviderError> complete(const CompletionRequest& request, const KeyReader& read_key,
                                                   const runtime::CancelToken* cancel = nullptr);

// `complete` raced against the pass's token: `Cancelled` as soon as it is
// cancelled (also when it already was), whatever the exchange is doing.
std::expected<std::string, ProviderError> complete_or_cancel(const CompletionRequest& request, KeyReader read_key,
                                                             const runtime::CancelToken& token);

}  // namespace providers
