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

// Runs the loop until `count` returns have run, or 5 s (a loaded machine fires timers late).
void run_loop_until(const std::vector<Clock::time_point>& returned, std::size_t count) {
  const auto end = Clock::now() + 5s;
  while (returned.size() < count && Clock::now() < end) run_loop_for(10ms);
}

TEST(MemoryReturn, OnceABurstHasBeenQuietForTheWholeQuietTime) {
  std::vector<Clock::time_point> returned;
  memory_return::set_for_test(300ms, [&] { returned.push_back(Clock::now()); });
  const int before = memory_return::returns_so_far();

  // A burst: activity now and 50 ms later, the second from another thread.
  memory_return::note_activity();
  run_loop_for(50ms);
  const auto last = Clock::now();
  std::thread([] { memory_return::note_activity(); }).join();
  run_loop_until(returned, 1);
  ASSERT_EQ(returned.size(), 1u);
  EXPECT_GE(returned[0] - last, 300ms);

  // Quiet stays quiet: no more returns without activity.
  run_loop_for(600ms);
  EXPECT_EQ(returned.size(), 1u);

  // The next burst gets its own.
  memory_return::note_activity();
  run_loop_until(returned, 2);
  EXPECT_EQ(returned.size(), 2u);
  EXPECT_EQ(memory_return::returns_so_far() - before, 2);
  // Nothing later in this process may reach the list above.
  memory_return::set_for_test(3000ms, [] {});
}

}  // namespace
}  // namespace shell
