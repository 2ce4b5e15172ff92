#pragma once
// A channel for exactly one value, whose two ends each know when the other is
// gone: a reply that will never come, or a starter that stopped listening.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace audio::oneshot {

template <class T>
struct State {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
};

template <class T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
  Sender(Sender&&) noexcept = default;
  Sender& operator=(Sender&&) noexcept = default;
  Sender(const Sender&) = delete;
  ~Sender() { drop(); }

  // False when the receiver is gone (or a value was already sent).
  bool send(T value) {
    if (!state_) return false;
    std::lock_guard guard(state_->lock);
    if (state_->receiver_gone || state_->value) return false;
    state_->value = std::move(value);
    state_->changed.notify_all();
    return true;
  }
  void drop() {
    if (!state_) return;
    {
      std::lock_guard guard(state_->lock);
      state_->sender_gone = true;
      state_->changed.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<State<T>> state_;
};

template <class T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&&) noexcept = default;
  Receiver(const Receiver&) = delete;
  ~Receiver() {
    if (!state_) return;
    std::lock_guard guard(state_->lock);
    state_->receiver_gone = true;
  }

  enum class Outcome { value, closed, timed_out };

  // Waits without a limit: the value, or none when the sender went away without one.
  std::optional<T> wait() {
    std::unique_lock guard(state_->lock);
    state_->changed.wait(guard, [&] { return state_->value || state_->sender_gone; });
    return take(guard);
  }
  // Waits up to `limit`.
  std::pair<Outcome, std::optional<T>> wait_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock guard(state_->lock);
    if (!state_->changed.wait_for(guard, limit, [&] { return state_->value || state_->sender_gone; }))
      return {Outcome::timed_out, std::nullopt};
    auto value = take(guard);
    return {value ? Outcome::value : Outcome::closed, std::move(value)};
  }

 private:
  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (!state_->value) return std::nullopt;
    std::optional<T> out = std::move(state_->value);
    state_->value.reset();
    return out;
  }
  std::shared_ptr<State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make() {
  auto state = std::make_shared<State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace audio::oneshot
