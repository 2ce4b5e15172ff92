/*
 * Sends requests to the local repair helper from a blocking pool and turns what comes back into a
 * value or a ProviderError. complete and preferred_gpu both go through call, which waits on a
 * shared Rendezvous for the worker's outcome. That outcome has two layers, a ProviderError from
 * the call itself and a protocol::Failure from the helper, and both callers unwrap them in that
 * order before checking which answer arrived. The GPU list is kept in the client's cache, read and
 * written under its device lock. The remaining functions derive the model path, memory size and
 * time limit without a request, and tie model deletion to a stopped helper.
 */
#include "writing/local_llm.h"

#include <sys/sysinfo.h>

#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/paths.h"
#include "models/catalogue.h"
#include "models/engine.h"
#include "models/storage.h"
#include "platform/log.h"

namespace local_llm {
namespace {

using providers::ProviderError;
using namespace std::chrono_literals;

// Indent -1 keeps the text on one line, and the replace handler puts U+FFFD in place of invalid
// UTF-8, where the default handler would throw while an error is being described.
std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Where a blocking request hands its outcome to the task that waits for it.
struct Rendezvous {
  // Guards outcome; the worker stores under it and the waiter reads under it.
  std::mutex lock;
  std::condition_variable done;
  // Empty until the worker has finished, which is what the waiter tests for, so a wakeup without a
  // result does no harm.
  std::optional<Outcome> outcome;
};

}  // namespace

ProviderError to_provider_error(const protocol::Failure& failure) {
  using protocol::FailureKind;
  // Kinds that break out of the switch end as local_failed below. The detail is kept in every
  // case, so folding two kinds into one loses only the distinction between them.
  switch (failure.kind) {
    case FailureKind::ModelLoadFailed: return ProviderError::local_model_load_failed(failure.detail);
    case FailureKind::BadResponse:
    case FailureKind::Protocol: return ProviderError::bad_response(failure.detail);
    case FailureKind::Truncated: return ProviderError::truncated(failure.detail);
    case FailureKind::TooLong: return ProviderError::too_long(failure.detail);
    case FailureKind::Unavailable:
    case FailureKind::Unknown: break;
  }
  return ProviderError::local_failed(failure.detail);
}

std::string debug(const protocol::Answer& answer) {
  // std::visit needs an overload for each alternative of Answer, so a new answer type does not
  // compile until it is given a form here.
  struct Visitor {
    std::string operator()(const protocol::answer::Devices& d) const {
      std::string list;
      for (const auto& g : d.devices) {
        if (!list.empty()) list += ", ";
        list += fmt::format("GpuDevice {{ index: {}, name: {}, description: {}, memory_total: {}, integrated: {} }}",
                            g.index, json_quoted(g.name), json_quoted(g.description), g.memory_total, g.integrated);
      }
      return fmt::format("Devices {{ gpu_runtime: {}, devices: [{}] }}", d.gpu_runtime, list);
    }
    std::string operator()(const protocol::answer::Loaded& l) const {
      return fmt::format("Loaded {{ device: {}, seconds: {} }}", json_quoted(l.device), protocol::format_seconds(l.seconds));
    }
    std::string operator()(const protocol::answer::Completed& c) const {
      return fmt::format("Completed {{ text: {}, tokens: {}, seconds: {}, prompt_seconds: {} }}", json_quoted(c.text),
                         c.tokens, protocol::format_seconds(c.seconds), protocol::format_seconds(c.prompt_seconds));
    }
  };
  return std::visit(Visitor{}, answer);
}

std::string debug(const protocol::Failure& failure) {
  // Indexed by the numeric value of FailureKind, so the order must follow that enum's declaration.
  static constexpr std::string_view kVariants[] = {"Unavailable", "ModelLoadFailed", "BadResponse", "Truncated",
                                                   "TooLong",     "Protocol",        "Unknown"};
  return fmt::format("Failure {{ kind: {}, detail: {} }}", kVariants[static_cast<int>(failure.kind)],
                     json_quoted(failure.detail));
}

std::optional<protocol::GpuDevice> choose_gpu(const std::vector<protocol::GpuDevice>& devices) {
  for (const auto& d : devices)
    if (!d.integrated) return d;
  if (!devices.empty()) return devices.front();
  return std::nullopt;
}

// Taking the ticket before the work is queued lets the waiting side name the request to interrupt
// even if the worker has not started it yet.
Outcome LocalLlm::call(const std::optional<std::string>& key, protocol::Op op, Limits limits,
                       const std::optional<runtime::CancelToken>& token) const {
  const std::uint64_t ticket = client_->next_ticket();
  // Shared ownership, because a cancelled call returns while the worker may still be running and
  // will later store its outcome here. The lambda copies its other inputs for the same reason.
  auto meeting = std::make_shared<Rendezvous>();
  runtime::spawn_blocking([client = client_, meeting, ticket, op = std::move(op), token, limits, key] {
    // Exceptions become outcomes here because the waiter is released only by a stored outcome;
    // without one, a call that has no token would wait forever.
    Outcome outcome = [&]() -> Outcome {
      try {
        return client->call_blocking(ticket, op, token, limits, key);
      } catch (const std::exception& e) {
        return std::unexpected(ProviderError::bad_response(fmt::format("the local repair task failed: {}", e.what())));
      } catch (...) {
        return std::unexpected(ProviderError::bad_response("the local repair task failed"));
      }
    }();
    {
      std::lock_guard held(meeting->lock);
      meeting->outcome = std::move(outcome);
    }
    meeting->done.notify_all();
  });

  std::unique_lock held(meeting->lock);
  if (!token) {
    // The predicate also covers a worker that finished before this wait began, whose notification
    // nobody heard.
    meeting->done.wait(held, [&] { return meeting->outcome.has_value(); });
    return std::move(*meeting->outcome);
  }
  // The token has no waiters of its own; a short poll notices a cancel at once
  // as far as the page can tell.
  for (;;) {
    // Cancellation is tested before the outcome, so a cancelled pass gets Cancelled even when its
    // result has just arrived.
    if (token->cancelled()) {
      // Released first so the worker can store its late outcome while interrupt runs.
      held.unlock();
      client_->interrupt(ticket);
      return std::unexpected(ProviderError::cancelled());
    }
    if (meeting->outcome) return std::move(*meeting->outcome);
    // A finished worker ends this sleep early; the 20 ms only bound how long a cancel can go
    // unseen.
    meeting->done.wait_for(held, 20ms);
  }
}

std::expected<Completion, ProviderError> LocalLlm::complete(protocol::Op op, Limits limits,
                                                            const std::optional<runtime::CancelToken>& token) const {
  auto outcome = call(std::nullopt, std::move(op), limits, token);
  if (!outcome) return std::unexpected(outcome.error());
  if (!outcome->has_value()) return std::unexpected(to_provider_error(outcome->error()));
  // The first dereference opens the call's layer and the second the helper's, leaving the answer
  // variant. Any alternative but Completed is reported as a bad response.
  if (auto* c = std::get_if<protocol::answer::Completed>(&**outcome))
    return Completion{c->tokens, c->seconds, c->prompt_seconds};
  return std::unexpected(ProviderError::bad_response(fmt::format("the repair helper answered {}", debug(**outcome))));
}

std::expected<std::optional<protocol::GpuDevice>, ProviderError> LocalLlm::preferred_gpu() const {
  std::optional<std::vector<protocol::GpuDevice>> devices;
  {
    // Held only for the copy, not across the request below, which may take up to its 30 s limits.
    std::lock_guard held(client_->device_lock());
    devices = client_->device_cache();
  }
  if (!devices) {
    auto outcome = call(std::nullopt, protocol::op::Devices{}, Limits{30s, 30s}, std::nullopt);
    if (!outcome) return std::unexpected(outcome.error());
    if (!outcome->has_value()) return std::unexpected(to_provider_error(outcome->error()));
    auto* listed = std::get_if<protocol::answer::Devices>(&**outcome);
    if (!listed) return std::unexpected(ProviderError::bad_response(fmt::format("asked for GPUs, got {}", debug(**outcome))));
    if (!listed->gpu_runtime) logging::info(kTarget, "local repair: no GPU runtime on this machine");
    devices = listed->devices;
    std::lock_guard held(client_->device_lock());
    // Reached only after a proper Devices answer, so a failure is not cached and the next call
    // asks again. An empty list is cached like any other.
    client_->device_cache() = devices;
  }
  return choose_gpu(*devices);
}

std::expected<std::filesystem::path, ProviderError> repair_model_path() {
  auto entry = models::catalogue::repair_model();
  if (!entry) return std::unexpected(failed("this build offers no local repair model"));
  auto data = paths::data_dir();
  if (!data) return std::unexpected(failed(data.error()));
  if (!models::storage::disk_state(*data, *entry).ready) return std::unexpected(failed("the repair model is not downloaded"));
  // front() on an empty list is undefined, hence this check even after the storage state says
  // ready.
  if (entry->files.empty()) return std::unexpected(failed("the repair model has no files"));
  return models::storage::file_path(*data, entry->id, entry->files.front().filename);
}

std::uint64_t memory_gb_from_bytes(double bytes) {
  const double gib = std::round(bytes / 1073741824.0);
  // Written as a negated comparison so that NaN also gives 0, along with zero and negative sizes.
  if (!(gib > 0)) return 0;
  // The literal rounds to 2^64 as a double, one past the largest result, and converting such a
  // value to the integer type would be undefined.
  if (gib >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(gib);
}

std::uint64_t total_memory_gb() {
  struct sysinfo info {};
  if (::sysinfo(&info) != 0) return 0;
  // totalram counts blocks of mem_unit bytes; multiplying as doubles avoids integer overflow.
  return memory_gb_from_bytes(static_cast<double>(info.totalram) * static_cast<double>(info.mem_unit));
}

}  // namespace local_llm

namespace local_llm {

std::chrono::milliseconds window_total_limit(std::optional<float> seconds_per_paragraph) {
  constexpr std::chrono::milliseconds floor{180'000};
  // A missing, NaN, infinite, zero or negative figure falls back to 180 s.
  if (!seconds_per_paragraph || !std::isfinite(*seconds_per_paragraph) || !(*seconds_per_paragraph > 0)) return floor;
  const float ten_times = 10.0f * *seconds_per_paragraph;  // single precision, as stored
  const double cap_seconds = static_cast<double>(kWindowLimitCap.count());
  // A large finite figure can overflow to infinity when multiplied, so that case takes the cap
  // too. Capping before the conversion keeps the milliseconds within 64 bits. A stored 25 gives
  // 250 s, while 12.5 gives 125 s and is raised to the floor below.
  const double seconds = std::isfinite(ten_times) ? std::min(static_cast<double>(ten_times), cap_seconds) : cap_seconds;
  const auto limit = std::chrono::milliseconds(static_cast<std::int64_t>(std::llround(seconds * 1000.0)));
  return std::max(floor, limit);
}

}  // namespace local_llm

namespace local_llm {

void guard_model_deletion(models::ModelsEngine& engine, std::shared_ptr<LocalLlm> local) {
  // The guard owns a share of local, keeping it alive as long as the engine holds the guard. The
  // removal's own result is passed back to the engine.
  engine.set_repair_helper_guard(
      [local = std::move(local)](const std::function<std::expected<void, std::string>()>& removal) {
        return local->without_helper(removal);
      });
}

}  // namespace local_llm
