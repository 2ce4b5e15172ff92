/*
 * Gets one completion from a cloud provider and hands back its text or a ProviderError. complete
 * works in the calling thread: it finds the provider and model, reads the key, takes the shared
 * client and sends the request, at most twice. complete_or_cancel runs that on a blocking worker
 * and watches the token beside it, so it can return while the exchange is still winding down. The
 * client takes its settings from pending_config when first asked for; later changes there have no
 * effect.
 */
#include "writing/completion.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "base/json_depth.h"
#include "platform/log.h"
#include "protocol.h"
#include "writing/provider_table.h"
#include "writing/secrets.h"

namespace providers {
namespace {

using namespace std::chrono_literals;

// Guards pending_config, which configure_client_for_tests writes and the first client() reads.
std::mutex& config_lock() {
  static std::mutex lock;
  return lock;
}
platform::http::ClientConfig& pending_config() {
  static platform::http::ClientConfig config = [] {
    platform::http::ClientConfig c;
    c.timeouts = {.connect = 30s, .response = 30s, .idle = 30s, .total = 30s};
    // Zero redirects keeps a request, whose headers are made with the key, from being sent on to
    // another address.
    c.max_redirects = 0;
    return c;
  }();
  return config;
}

// Sleeps `wait`, in short steps so a cancel ends it; false when cancelled.
bool sleep_unless_cancelled(std::chrono::milliseconds wait, const runtime::CancelToken* cancel) {
  const auto until = std::chrono::steady_clock::now() + wait;
  while (std::chrono::steady_clock::now() < until) {
    if (cancel && cancel->cancelled()) return false;
    // The step is cut to what is left: a 50 ms wait sleeps about 20, 20 and 10 ms. A negative
    // remainder returns at once.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(20ms, until - std::chrono::steady_clock::now()));
  }
  return !(cancel && cancel->cancelled());
}

// The body as text: bytes that are not UTF-8 become U+FFFD, never an error.
std::string valid_utf8(std::string bytes) {
  auto bad = protocol::first_invalid_utf8(bytes);
  if (!bad) return bytes;
  std::string out;
  std::string_view rest = bytes;
  while (bad) {
    out.append(rest.substr(0, *bad));
    out.append("\xEF\xBF\xBD");
    // One bad byte gives one U+FFFD: 61 FF FE 62 finds offset 1, then offset 0, and comes out as
    // a, two U+FFFD and b. `rest` looks into `bytes`, which must stay untouched until the end.
    rest.remove_prefix(*bad + 1);
    bad = protocol::first_invalid_utf8(rest);
  }
  out.append(rest);
  return out;
}

}  // namespace

std::expected<std::optional<std::string>, ProviderError> stored_key(const std::string& provider) {
  auto key = secrets::read(provider);
  if (key) return std::move(*key);
  // A key store that cannot be read (a locked keyring, an unlock prompt
  // dismissed) is a key the pass cannot have: the page asks whether one is
  // stored to tell the user which.
  logging::warn(kTarget, "the key of {} could not be read: {}", provider,
                key.error().text.empty() ? key.error().to_json().dump() : key.error().text);
  return std::optional<std::string>{};
}

void configure_client_for_tests(platform::http::ClientConfig config) {
  std::lock_guard held(config_lock());
  // Tests get the 30 s total limit too, whatever their config says.
  config.timeouts.total = 30s;
  pending_config() = std::move(config);
}

std::expected<std::shared_ptr<platform::http::Client>, ProviderError> client() {
  static const auto built = [] {
    std::lock_guard held(config_lock());
    return platform::http::Client::create(pending_config());
  }();
  if (!built) return std::unexpected(ProviderError::unreachable(built.error()));
  return *built;
}

std::expected<std::string, ProviderError> complete(const CompletionRequest& request, const KeyReader& read_key,
                                                   const runtime::CancelToken* cancel) {
  const Provider* provider = find(request.provider);
  if (!provider) return std::unexpected(ProviderError::unknown_provider());
  const Model& model = model_or_default(*provider, request.model.value_or(""));
  auto key = read_key(request.provider);
  // A reader's own error goes on as it is; success without a key becomes NoKey. Both end the call
  // before anything is sent.
  if (!key) return std::unexpected(key.error());
  if (!*key) return std::unexpected(ProviderError::no_key());
  auto http = client();
  if (!http) return std::unexpected(http.error());

  platform::http::Request post;
  post.method = "POST";
  post.url = address(*provider);
  post.headers = headers(*provider, **key);
  post.body = body(*provider, model, request.system, request.user).dump();
  post.max_body_bytes = kMaxReplyBytes;

  bool retried = false;
  for (;;) {
    auto answer = (*http)->send(post, cancel);
    if (!answer) {
      const auto& failed = answer.error();
      using Kind = platform::http::Error::Kind;
      // Cancelled and too large are sorted out before during_body, as either could also strike
      // while the body is being read and would then pass for a cut-off reply.
      if (failed.kind == Kind::cancelled) return std::unexpected(ProviderError::cancelled());
      if (failed.kind == Kind::too_large)
        return std::unexpected(ProviderError::bad_response(fmt::format("{} {} MiB", kReplyTooLarge, kMaxReplyBytes >> 20)));
      // An answer had begun: its body could not be read (cut off, or the time ran out while it came).
      if (failed.during_body) return std::unexpected(ProviderError::bad_response(fmt::format("{}: {}", kReplyCutOff, failed.message)));
      return std::unexpected(ProviderError::unreachable(failed.message));
    }
    const auto status = static_cast<std::uint16_t>(answer->status);
    // nlohmann refuses strings that are not valid UTF-8, so one stray byte would cost the whole
    // reply; classify gets the mended text too.
    answer->body = valid_utf8(std::move(answer->body));
    if (status >= 200 && status <= 299) {
      nlohmann::json reply;
      if (auto depth = json_util::check_depth(answer->body); !depth)
        return std::unexpected(ProviderError::bad_response(depth.error()));
      try {
        reply = nlohmann::json::parse(answer->body);
      } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ProviderError::bad_response(e.what()));
      }
      return extract(provider->api == ApiKind::Messages, reply);
    }
    // Only these statuses are tried again, and `retried` lets that happen once. A 429 with a
    // retry_after of 2 waits 2000 ms, one without waits 500 ms; with 7, or on a second 503, the
    // answer goes to classify below.
    if (!retried && (status == 429 || status == 502 || status == 503 || status == 504)) {
      const auto after = retry_after(*answer);
      // A provider that asks for more than 5 s gets its answer passed on instead.
      if (!after || *after <= 5) {
        const std::chrono::milliseconds wait = after ? std::chrono::milliseconds(*after * 1000) : 500ms;
        retried = true;
        logging::debug(kTarget, "provider {} answered {}; retrying once in {} ms", provider->id, status, wait.count());
        if (!sleep_unless_cancelled(wait, cancel)) return std::unexpected(ProviderError::cancelled());
        continue;
      }
    }
    return std::unexpected(classify(status, std::move(answer->body)));
  }
}

std::expected<std::string, ProviderError> complete_or_cancel(const CompletionRequest& request, KeyReader read_key,
                                                             const runtime::CancelToken& token) {
  if (token.cancelled()) return std::unexpected(ProviderError::cancelled());
  struct Meeting {
    std::mutex lock;
    std::condition_variable done;
    std::optional<std::expected<std::string, ProviderError>> result;
  };
  // Shared, since a cancelled caller returns while the worker may still have its result to store;
  // for the same reason the worker gets copies of the request and token.
  auto meeting = std::make_shared<Meeting>();
  runtime::spawn_blocking([meeting, request, read_key = std::move(read_key), token] {
    std::expected<std::string, ProviderError> result = [&]() -> std::expected<std::string, ProviderError> {
      try {
        return complete(request, read_key, &token);
      } catch (const std::exception& e) {
        return std::unexpected(ProviderError::bad_response(e.what()));
      }
    }();
    {
      std::lock_guard held(meeting->lock);
      meeting->result = std::move(result);
    }
    meeting->done.notify_all();
  });
  std::unique_lock held(meeting->lock);
  for (;;) {
    // Cancellation is looked at first: a cancelled pass never answers anything else.
    if (token.cancelled()) return std::unexpected(ProviderError::cancelled());
    if (meeting->result) return std::move(*meeting->result);
    // Nothing signals `done` on a cancel, so the wait ends after about 20 ms to look at the token
    // again. It lets go of the lock meanwhile, which the worker needs to store its result.
    meeting->done.wait_for(held, 20ms);
  }
}

}  // namespace providers
