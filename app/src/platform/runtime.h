#pragma once
// The async runtime of the program: the worker pool for short command tasks,
// the blocking pool for long work, cancellation tokens and named threads.
//
// Where work runs (the one rule; the dispatcher's table follows it):
// - `spawn`: the workers, max(4, processors this process may use) threads.
//   Only short work: reading and writing the user's files and settings. Work
//   here never waits on the network, a child process, a model, a device, the
//   keyring or another thread's long work, so every command queued behind it
//   (the pad, History) answers within a second whatever else runs.
// - `spawn_blocking`: everything that may take long (downloads, cloud passes,
//   the repair helper, re-transcription, waits on a peer). The pool grows a
//   thread whenever a job finds none idle, so no job ever waits behind another;
//   a thread idle for a while ends. It has no cap on purpose: a long job may
//   wait on a helper job of its own, and a cap could make both wait for ever.
// - `spawn_named`: a thread that lives as long as one job (a dictation, the
//   level monitor, a recording writer).
// Long jobs end when cancelled; quitting cancels them (see `before_exit`).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace runtime {

class Pool {
 public:
  // A fixed pool: `threads` threads, started at once.
  Pool(std::string name, std::size_t threads);
  // An elastic pool: no thread at first, a new one for every job that finds
  // none idle; a thread idle for `idle_exit` ends.
  struct Elastic {
    std::chrono::milliseconds idle_exit;
  };
  Pool(std::string name, Elastic elastic);
  ~Pool();  // finishes queued work, then waits for every thread to end
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void post(std::function<void()> work);

  // Threads alive now, and jobs running now (for tests and the exit log).
  std::size_t threads() const;
  std::size_t running() const;
  // Waits until no job runs or waits; false when `limit` passed first.
  bool wait_quiet(std::chrono::milliseconds limit) const;

 private:
  void start_thread();  // with lock_ held
  void loop();
  std::string name_;
  std::optional<std::chrono::milliseconds> idle_exit_;  // set for an elastic pool
  mutable std::mutex lock_;
  std::condition_variable wake_;
  mutable std::condition_variable ended_;  // a thread or a job ended
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::size_t live_ = 0, idle_ = 0, running_ = 0;
};

// The number of workers `spawn` uses: max(4, processors this process may run on).
std::size_t worker_count();

// Command tasks (short work) and long or blocking work; see the rule above.
void spawn(std::function<void()> work);
void spawn_blocking(std::function<void()> work);
// At exit, once long jobs are cancelled: waits until the blocking pool has
// nothing left to run; false (and the count still running) when `limit` passed first.
std::expected<void, std::size_t> wait_for_blocking_work(std::chrono::milliseconds limit);

// A cancellation flag shared between the canceller and the work.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { state_->store(true); }
  bool cancelled() const { return state_->load(); }
  // Whether another clone than this one is alive (a request still holds it).
  bool shared() const { return state_.use_count() > 1; }

 private:
  std::shared_ptr<std::atomic<bool>> state_;
};

// Starts a detached thread with the given name (at most 15 bytes are kept by the OS).
// Fails with the system's error text when the thread cannot be started.
std::expected<void, std::string> spawn_named(std::string name, std::function<void()> work,
                                             std::size_t stack_bytes = 0);

// A bounded channel with timed receive, for one or more producers and consumers.
template <class T>
class Channel {
 public:
  explicit Channel(std::size_t capacity) : capacity_(capacity) {}

  // Waits while full; false once the channel is closed.
  bool send(T value) {
    std::unique_lock lock(lock_);
    space_.wait(lock, [&] { return closed_ || items_.size() < capacity_; });
    if (closed_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  // Never waits; false when full or closed.
  bool try_send(T value) {
    std::lock_guard lock(lock_);
    if (closed_ || items_.size() >= capacity_) return false;
    items_.push_back(std::move(value));
    ready_.notify_one();
    return true;
  }
  // An item, or nothing when the wait ran out or the channel closed and drained.
  std::optional<T> receive_for(std::chrono::milliseconds wait) {
    std::unique_lock lock(lock_);
    ready_.wait_for(lock, wait, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    space_.notify_one();
    return value;
  }
  std::optional<T> receive() {
    std::unique_lock lock(lock_);
    ready_.wait(lock, [&] { return closed_ || !items_.empty(); });
    if (items_.empty()) return std::nullopt;
    T value = std::move(items_.front());
    items_.pop_front();
    space_.notify_one();
    return value;
  }
  void close() {
    std::lock_guard lock(lock_);
    closed_ = true;
    ready_.notify_all();
    space_.notify_all();
  }
  bool closed() const {
    std::lock_guard lock(lock_);
    return closed_;
  }
  // Closes the channel and hands back what was still queued. A thread that
  // ends calls it last, so a request that came in just before the close is
  // answered (or dropped, which wakes its sender's reply) instead of lost.
  std::deque<T> close_and_take() {
    std::lock_guard lock(lock_);
    closed_ = true;
    ready_.notify_all();
    space_.notify_all();
    return std::exchange(items_, {});
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_, space_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace runtime
