#pragma once
// The async runtime of the program: a pool of worker threads for command tasks,
// a separate pool for blocking work, cancellation tokens and named threads.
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
#include <vector>

namespace runtime {

class Pool {
 public:
  Pool(std::string name, std::size_t threads);
  ~Pool();  // finishes queued work, then joins
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void post(std::function<void()> work);

 private:
  void loop();
  std::mutex lock_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Command tasks (several workers) and blocking file or network work.
void spawn(std::function<void()> work);
void spawn_blocking(std::function<void()> work);

// A cancellation flag shared between the canceller and the work.
class CancelToken {
 public:
  CancelToken() : state_(std::make_shared<std::atomic<bool>>(false)) {}
  void cancel() const { state_->store(true); }
  bool cancelled() const { return state_->load(); }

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

 private:
  mutable std::mutex lock_;
  std::condition_variable ready_, space_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace runtime
