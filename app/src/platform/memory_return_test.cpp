// Returning free memory: only after a full quiet time since the last activity,
// once for each burst, whichever thread was busy.
#include <gtest/gtest.h>
#include <glib.h>

#include <chrono>
#include <thread>
#include <vector>

#include "platform/memory_return.h"
#include "platform/shell.h"

namespace shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void run_loop_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(2ms);
  }
}

TEST(MemoryReturn, OnceABurstHasBeenQuietForTheWholeQuietTime) {
  std::vector<Clock::time_point> returned;
  memory_return::set_for_test(100ms, [&] { returned.push_back(Clock::now()); });
  const int before = memory_return::returns_so_far();

  // A burst: activity now and 50 ms later, the second from another thread.
  memory_return::note_activity();
  run_loop_for(50ms);
  const auto last = Clock::now();
  std::thread([] { memory_return::note_activity(); }).join();
  run_loop_for(400ms);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_GE(returned[0] - last, 100ms);

  // Quiet stays quiet: no more returns without activity.
  run_loop_for(250ms);
  EXPECT_EQ(returned.size(), 1u);

  // The next burst gets its own.
  memory_return::note_activity();
  run_loop_for(400ms);
  EXPECT_EQ(returned.size(), 2u);
  EXPECT_EQ(memory_return::returns_so_far() - before, 2);
}

}  // namespace
}  // namespace shell
