// The runtime's pools: the blocking pool never keeps a job waiting behind
// long ones, its idle threads end, and the fixed pool finishes what it queued.
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <latch>

namespace {

using namespace std::chrono_literals;

// Holds every job that enters until `open` is called, counting who got in.
struct Gate {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t inside = 0;
  bool opened = false;

  void enter() {
    std::unique_lock held(lock);
    ++inside;
    changed.notify_all();
    changed.wait(held, [&] { return opened; });
  }
  bool wait_inside(std::size_t n) {
    std::unique_lock held(lock);
    return changed.wait_for(held, 30s, [&] { return inside >= n; });
  }
  void open() {
    std::lock_guard held(lock);
    opened = true;
    changed.notify_all();
  }
};

template <class F>
bool eventually(F done) {
  const auto give_up = std::chrono::steady_clock::now() + 30s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

TEST(BlockingPool, EveryJobStartsWhileEarlierOnesStillWait) {
  // Far more held jobs than processors: each must be running at once, and a
  // short job posted after them runs before any of them ends.
  const std::size_t held = 4 * runtime::worker_count() + 3;
  Gate gate;
  std::latch short_job(1);
  {
    runtime::Pool pool("test-block", runtime::Pool::Elastic{10s});
    for (std::size_t i = 0; i < held; ++i) pool.post([&] { gate.enter(); });
    ASSERT_TRUE(gate.wait_inside(held)) << "only " << gate.inside << " of " << held << " jobs started";
    pool.post([&] { short_job.count_down(); });
    EXPECT_TRUE(eventually([&] { return short_job.try_wait(); }));
    EXPECT_TRUE(eventually([&] { return pool.running() == held; }));
    gate.open();
  }  // the pool waits for all its threads to end
}

TEST(BlockingPool, IdleThreadsEndAndNewJobsStillRun) {
  Gate gate;
  std::latch ran(1);
  runtime::Pool pool("test-block", runtime::Pool::Elastic{50ms});
  for (int i = 0; i < 6; ++i) pool.post([&] { gate.enter(); });
  ASSERT_TRUE(gate.wait_inside(6));
  EXPECT_EQ(pool.threads(), 6u);
  gate.open();
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
  pool.post([&] { ran.count_down(); });
  EXPECT_TRUE(eventually([&] { return ran.try_wait(); }));
}

TEST(FixedPool, FinishesQueuedWorkAndOutlivesAThrowingJob) {
  std::atomic<int> done = 0;
  {
    runtime::Pool pool("test-task", 2);
    pool.post([] { throw std::runtime_error("a failing job"); });
    for (int i = 0; i < 50; ++i) pool.post([&] { ++done; });
    EXPECT_EQ(pool.threads(), 2u);
  }
  EXPECT_EQ(done.load(), 50);
}

TEST(Workers, AtLeastFour) { EXPECT_GE(runtime::worker_count(), 4u); }

}  // namespace
