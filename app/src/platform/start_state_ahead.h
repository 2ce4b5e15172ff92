// The page's start state, read as soon as a navigation to the document is
// decided rather than when the engine asks for the document a millisecond or
// two later. Main thread only; the read itself runs wherever its caller puts it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace shell::start_state {

using Clock = std::chrono::steady_clock;
using Serve = std::function<void(const std::string&)>;

// One read begun ahead of the document's request.
struct Read {
  Clock::time_point asked;
  std::optional<std::string> state;  // once read and not yet taken
  Serve waiting;                     // the request come before the read
};

class ReadAhead {
 public:
  explicit ReadAhead(std::chrono::milliseconds fresh) : fresh_(fresh) {}

  // A navigation to the document is decided: a read begins, replacing any
  // other; `finish` hands its state over once read.
  std::shared_ptr<Read> begin(Clock::time_point now);

  // The read is done: the request waiting for it is served, else the state is kept for it.
  static void finish(const std::shared_ptr<Read>& read, std::string state);

  // The document's request: true when the read begun ahead serves it through
  // `serve` (at once, or once read). Each read serves one request at most, and
  // none older than `fresh`: the pad may have changed since.
  bool take(Clock::time_point now, Serve serve);

 private:
  std::chrono::milliseconds fresh_;
  std::shared_ptr<Read> pending_;
};

}  // namespace shell::start_state
