/*
 * The shared Read links finish and take: for a fresh read, whichever comes second calls the serve
 * function.
 */
#include "platform/start_state_ahead.h"

#include <utility>

namespace shell::start_state {

std::shared_ptr<Read> ReadAhead::begin(Clock::time_point now) {
  pending_ = std::make_shared<Read>();
  pending_->asked = now;
  return pending_;
}

void ReadAhead::finish(const std::shared_ptr<Read>& read, std::string state) {
  if (auto serve = std::exchange(read->waiting, nullptr)) {
    serve(state);
    return;
  }
  read->state = std::move(state);
}

bool ReadAhead::take(Clock::time_point now, Serve serve) {
  // Emptied before the age check, so a read refused as too old is not offered again.
  auto read = std::exchange(pending_, nullptr);
  // With fresh_ at 250ms, an age of exactly 250ms is refused.
  if (!read || now - read->asked >= fresh_) return false;
  if (read->state) {
    serve(*read->state);
    read->state.reset();
  } else {
    read->waiting = std::move(serve);
  }
  return true;
}

}  // namespace shell::start_state
