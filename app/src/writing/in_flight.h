#pragma once
// The in-flight registry: a pass id chosen by the caller (for repair, by the
// page, one id for a whole pass over many text windows) mapped to the
// cancellation token every request of that pass shares.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/runtime.h"

namespace providers {

class InFlight {
 public:
  // Beyond this many entries, the one named least recently that is neither
  // cancelled nor held by a running request is forgotten, so a caller that
  // never releases its passes cannot grow the registry forever. Forgetting
  // such a pass changes nothing a caller sees; a cancelled pass stays until
  // it is released, however many others come.
  static constexpr std::size_t kMaxPasses = 1024;

  explicit InFlight(std::size_t max_passes = kMaxPasses) : max_passes_(max_passes) {}

  // Registers the pass when new; every request of one pass gets the same
  // token. A cancelled pass stays cancelled until it is released.
  runtime::CancelToken token(const std::string& pass);
  // Cancels the pass, registering it first when unknown (so a cancel that
  // arrives before the first request still counts).
  void cancel(const std::string& pass);
  // Forgets the pass; running requests keep their (possibly cancelled) token.
  void release(const std::string& pass);
  // At exit: cancels every pass, and every pass named from now on is born cancelled.
  void cancel_all();

  std::size_t size() const;

 private:
  struct Entry {
    runtime::CancelToken token;
    std::uint64_t last_named = 0;
  };
  Entry& touch(const std::string& pass);

  mutable std::mutex lock_;
  std::unordered_map<std::string, Entry> passes_;
  std::uint64_t clock_ = 0;
  bool closing_ = false;
  std::size_t max_passes_;
};

}  // namespace providers
