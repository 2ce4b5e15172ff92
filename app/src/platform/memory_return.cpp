#include "platform/memory_return.h"

#include <malloc.h>

#include <atomic>

#include "platform/shell.h"

namespace shell::memory_return {
namespace {

using Clock = std::chrono::steady_clock;

// Long enough that a run of commands (the page's start, typing with autosave)
// counts as one burst; short enough that an idle program is lean soon after.
std::chrono::milliseconds quiet_time{3000};
std::function<void()> give_back = [] { malloc_trim(0); };

std::atomic<Clock::rep> last_activity{0};
std::atomic<bool> armed{false};
std::atomic<int> returns{0};

void check_quiet() {
  const auto since = Clock::now() - Clock::time_point(Clock::duration(last_activity.load()));
  if (since < quiet_time) {
    after(std::chrono::ceil<std::chrono::milliseconds>(quiet_time - since), check_quiet);
    return;
  }
  const auto seen = last_activity.load();
  give_back();
  returns.fetch_add(1);
  armed.store(false);
  // Activity that came while the check ran found it armed and left it to us.
  if (last_activity.load() != seen && !armed.exchange(true)) after(quiet_time, check_quiet);
}

}  // namespace

void note_activity() {
  last_activity.store(Clock::now().time_since_epoch().count());
  if (!armed.exchange(true)) post_to_main([] { after(quiet_time, check_quiet); });
}

void set_for_test(std::chrono::milliseconds quiet, std::function<void()> give) {
  quiet_time = quiet;
  give_back = std::move(give);
}

int returns_so_far() { return returns.load(); }

}  // namespace shell::memory_return
