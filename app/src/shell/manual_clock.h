#pragma once
// A clock for the desktop shell's tests: time stands still until the test
// advances it, and the tasks that fall due run in order on the test's thread.
#include <cstdint>
#include <map>
#include <utility>

#include "shell/timers.h"

namespace shell_test {

class ManualClock final : public timers::Clock {
 public:
  ManualClock() { timers::set_clock(this); }
  ~ManualClock() override { timers::set_clock(nullptr); }

  std::uint64_t now_ms() override { return now_; }
  void after(std::uint64_t delay_ms, timers::Task task) override {
    queue_.emplace(std::pair{now_ + delay_ms, next_++}, std::move(task));
  }
  void on_main(timers::Task task) override { after(0, std::move(task)); }

  // Runs every task due within the next `ms` milliseconds, in time order.
  void advance(std::uint64_t ms) {
    const std::uint64_t until = now_ + ms;
    while (!queue_.empty() && queue_.begin()->first.first <= until) {
      auto node = queue_.extract(queue_.begin());
      now_ = node.key().first;
      node.mapped()();
    }
    now_ = until;
  }
  std::size_t pending() const { return queue_.size(); }

 private:
  std::uint64_t now_ = 1000;
  std::uint64_t next_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, timers::Task> queue_;
};

}  // namespace shell_test
