#pragma once
// Local repair as the rest of the program sees it: the one repair-helper
// client behind a handle, its blocking calls raced against a pass's
// cancellation, the helper's failures as provider errors, the GPU local repair
// would use, and stopping the helper around work that must not run beside it.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "writing/client.h"

struct AppContext;
namespace models { class ModelsEngine; }

namespace local_llm {

// A successful completion's figures; the text is the caller's business.
struct Completion {
  std::uint64_t tokens = 0;
  float seconds = 0;
  float prompt_seconds = 0;
};

// The helper's failure as the page sees it.
providers::ProviderError to_provider_error(const protocol::Failure& failure);

// `Devices { gpu_runtime: true, devices: [...] }` and the like, for log lines and errors.
std::string debug(const protocol::Answer& answer);
std::string debug(const protocol::Failure& failure);

// The first discrete GPU in list order, else the first one, else none.
std::optional<protocol::GpuDevice> choose_gpu(const std::vector<protocol::GpuDevice>& devices);

class LocalLlm {
 public:
  explicit LocalLlm(std::shared_ptr<Client> client = Client::make()) : client_(std::move(client)) {}

  // One request on the blocking pool. With a token the call answers
  // `Cancelled` the moment the pass is cancelled and ends the request's helper.
  Outcome call(const std::optional<std::string>& key, protocol::Op op, Limits limits,
               const std::optional<runtime::CancelToken>& token) const;

  std::expected<Completion, providers::ProviderError> complete(protocol::Op op, Limits limits,
                                                               const std::optional<runtime::CancelToken>& token) const;

  // The GPU local repair would use; the list is asked of the helper once.
  std::expected<std::optional<protocol::GpuDevice>, providers::ProviderError> preferred_gpu() const;

  // Runs `operation` with the helper killed, reaped and kept from starting.
  template <class F>
  auto without_helper(F&& operation) const -> decltype(operation()) {
    using R = decltype(operation());
    if constexpr (std::is_void_v<R>) {
      client_->without_helper([&] { operation(); });
    } else {
      std::optional<R> result;
      client_->without_helper([&] { result.emplace(operation()); });
      return std::move(*result);
    }
  }

  const std::shared_ptr<Client>& client() const { return client_; }

 private:
  std::shared_ptr<Client> client_;
};

// The total limit of one window of a pass: the larger of 180 s and ten times
// the stored seconds per paragraph (when positive and finite), and never more
// than a day, however large the stored figure.
std::chrono::milliseconds window_total_limit(std::optional<float> seconds_per_paragraph);
inline constexpr std::chrono::seconds kWindowLimitCap{24 * 60 * 60};

// Has the models engine delete the repair model only with the helper stopped.
void guard_model_deletion(models::ModelsEngine& engine, std::shared_ptr<LocalLlm> local);

// The repair model's file, when this build offers one and it is downloaded.
std::expected<std::filesystem::path, providers::ProviderError> repair_model_path();

// The machine's memory in whole GiB, rounded to the nearest.
std::uint64_t total_memory_gb();
std::uint64_t memory_gb_from_bytes(double bytes);

}  // namespace local_llm
