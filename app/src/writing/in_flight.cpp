/*
 * Keeps one cancel token for each pass id; token and cancel both go through touch, which registers
 * the id, stamps it from a running counter, drops an old entry when there are too many and must
 * run under the lock.
 */
#include "writing/in_flight.h"

namespace providers {

InFlight::Entry& InFlight::touch(const std::string& pass) {
  auto [it, inserted] = passes_.try_emplace(pass);
  it->second.last_named = ++clock_;
  if (closing_) it->second.token.cancel();
  if (inserted && passes_.size() > max_passes_) {
    auto oldest = passes_.end();
    for (auto e = passes_.begin(); e != passes_.end(); ++e) {
      const Entry& entry = e->second;
      if (e == it || entry.token.cancelled() || entry.token.shared()) continue;
      // Of free entries stamped 4, 7 and 9 the one at 4 goes; with none free, nothing is dropped
      // and the map outgrows max_passes_.
      if (oldest == passes_.end() || entry.last_named < oldest->second.last_named) oldest = e;
    }
    if (oldest != passes_.end()) {
      passes_.erase(oldest);
      it = passes_.find(pass);
    }
  }
  return it->second;
}

runtime::CancelToken InFlight::token(const std::string& pass) {
  std::lock_guard held(lock_);
  return touch(pass).token;
}

void InFlight::cancel(const std::string& pass) {
  std::lock_guard held(lock_);
  touch(pass).token.cancel();
}

void InFlight::release(const std::string& pass) {
  std::lock_guard held(lock_);
  passes_.erase(pass);
}

void InFlight::cancel_all() {
  std::lock_guard held(lock_);
  closing_ = true;
  for (auto& [pass, entry] : passes_) entry.token.cancel();
}

std::size_t InFlight::size() const {
  std::lock_guard held(lock_);
  return passes_.size();
}

}  // namespace providers
