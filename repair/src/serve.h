#pragma once
// The helper's request loop: a reader thread feeds input lines into a queue;
// the loop takes one line at a time, has the engine serve it while heartbeats
// go out, and writes the response. Only the loop's thread writes the output.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "protocol.h"

namespace serve {

enum class Outcome { IdleLimitReached, InputClosed, WriteFailed };

// Called by the engine whenever it made progress; decides itself whether a
// heartbeat line actually goes out.
using HeartbeatFn = std::function<void()>;
using Handler = std::function<protocol::Result(const protocol::Request&, const HeartbeatFn&)>;

// Unbounded first-in first-out queue of lines from the reader to the loop.
class LineQueue {
 public:
  enum class Wait { Line, TimedOut, Closed };

  // False once the loop has stopped taking lines.
  bool push(std::string line);
  // No more lines will come.
  void close();
  // The loop leaves; later pushes are refused.
  void abandon();
  // Waits for the next line until `deadline` (none: for ever).
  Wait pop(std::string& line, std::optional<std::chrono::steady_clock::time_point> deadline);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool closed_ = false;
  bool abandoned_ = false;
};

// Writes a whole line to `fd`; false when the write failed.
bool write_line(int fd, std::string_view line);

// True when the line holds nothing but white space (Unicode's sense).
bool is_blank(std::string_view line);

// The moment the idle wait ends, or none when the limit is too large to
// add to the clock (the helper then never leaves for idleness).
std::optional<std::chrono::steady_clock::time_point> idle_deadline(std::chrono::steady_clock::time_point now,
                                                                   std::uint64_t idle_secs);

// Heartbeat lines for one request: the first call always writes heartbeat 1,
// later calls write the next number only when 500 ms have passed.
class HeartbeatState {
 public:
  HeartbeatState(std::uint64_t id, int output_fd) : id_(id), fd_(output_fd) {}
  void beat();
  std::uint64_t count() const { return count_; }

 private:
  std::uint64_t id_;
  int fd_;
  std::uint64_t count_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

struct Options {
  int input_fd = 0;
  int output_fd = 1;
  std::uint64_t idle_secs = 90;
  // What to do when the input ends or cannot be read (the program leaves at
  // once with exit code 0, even in the middle of a request).
  std::function<void()> on_input_end;
};

// Runs until the idle limit, the end of input or a failed response write.
// Throws std::system_error when the reader thread cannot be started.
Outcome serve(const Options& options, const Handler& handler);

}  // namespace serve
