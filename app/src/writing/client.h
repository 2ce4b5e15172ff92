#pragma once
// The desktop program's side of murrelet-repair: one helper process at a
// time, started beside our own executable, sent one request at a time, its
// heartbeats followed by a watchdog, its standard error copied into our log,
// and a short memory of failures so a failed pass is answered at once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/runtime.h"
#include "protocol.h"
#include "writing/child_process.h"
#include "writing/provider_error.h"

namespace local_llm {

namespace protocol = ::protocol;

inline constexpr std::string_view kTarget = "murrelet_lib::local_llm";
inline constexpr std::string_view kHelperName = "murrelet-repair";

using Clock = std::chrono::steady_clock;

// The longest time without a heartbeat, and for the whole request.
struct Limits {
  std::chrono::milliseconds quiet{30'000};
  std::chrono::milliseconds total{30'000};
};

// What a request ends with: our own error, or the helper's answer or failure.
using Outcome = std::expected<protocol::Result, providers::ProviderError>;

// `LocalFailed` with `text` as its detail.
providers::ProviderError failed(std::string text);

// One running helper process.
struct Helper {
  Clock::time_point last_use;
  std::unique_ptr<LineReader> output;
  ProcessHandle process;
  std::uint64_t next_id = 0;
  Fd input;

  // The message for a helper whose pipe failed with `error`, with its exit
  // status when it is seen to have ended within half a second.
  static std::string gone(const ProcessHandle& process, std::string_view error);
};

// The request being written or awaited, so that other threads can end its
// helper without the helper slot.
struct Running {
  ProcessHandle process;
  std::uint64_t ticket = 0;
  bool own = false;  // a request of the program's own (no pass token)
};

// Kills the process until it is seen to have ended, for at most `limit`;
// false when it was still there at the end.
bool end_and_wait(const ProcessHandle& process, std::chrono::milliseconds limit);

// Recent failures by key (a pass id).
class Poisoned {
 public:
  explicit Poisoned(std::chrono::milliseconds lifetime) : lifetime_(lifetime) {}
  void mark(const std::optional<std::string>& key, const providers::ProviderError& error);
  // A copy of the key's error when it failed less than the lifetime ago.
  std::optional<providers::ProviderError> recent(const std::string& key) const;

 private:
  std::chrono::milliseconds lifetime_;
  mutable std::mutex lock_;
  std::unordered_map<std::string, std::pair<Clock::time_point, providers::ProviderError>> entries_;
};

// Starts a named thread; tests replace it to see what happens when one cannot start.
using ThreadStarter = std::function<std::expected<void, std::string>(std::string name, std::function<void()> work)>;

struct ClientOptions {
  // A helper last used this long ago or longer is replaced (it leaves by
  // itself after 90 idle seconds; the margin keeps us clear of that).
  std::chrono::milliseconds reuse_within{85'000};
  std::chrono::milliseconds remember_failures_for{600'000};
  ThreadStarter start_thread;  // empty: runtime::spawn_named
};

class Client {
 public:
  static std::shared_ptr<Client> make(ClientOptions options = {});
  explicit Client(ClientOptions options);

  // Blocks until the request is over; for the blocking-task pool only.
  Outcome call_blocking(std::uint64_t ticket, const protocol::Op& op, const std::optional<runtime::CancelToken>& token,
                        Limits limits, const std::optional<std::string>& key);

  // Ends the helper of the request in flight when it is this ticket's, or a
  // request of the program's own.
  void interrupt(std::uint64_t ticket);

  // Hands out the tickets of LocalLlm::call.
  std::uint64_t next_ticket() { return calls_.fetch_add(1); }

  // Kills the helper (the one in flight first), waits for it to leave, and
  // runs `operation` while no request can start another.
  void without_helper(const std::function<void()>& operation);

  std::mutex& device_lock() { return device_lock_; }
  std::optional<std::vector<protocol::GpuDevice>>& device_cache() { return devices_; }

 private:
  std::expected<void, std::string> start_thread(std::string name, std::function<void()> work);
  std::expected<Helper, std::string> spawn_helper();
  // Takes a helper out of service: a "repair-helper-stop" thread kills and
  // reaps it, then its pipes close.
  void stop(Helper helper);

  ClientOptions options_;
  std::mutex helper_lock_;
  std::optional<Helper> helper_;
  std::mutex running_lock_;
  std::optional<Running> running_;
  std::mutex device_lock_;
  std::optional<std::vector<protocol::GpuDevice>> devices_;
  std::atomic<std::uint64_t> calls_{0};
  Poisoned failures_;
};

}  // namespace local_llm
