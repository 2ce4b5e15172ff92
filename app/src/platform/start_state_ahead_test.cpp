#include "platform/start_state_ahead.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using shell::start_state::Clock;
using shell::start_state::ReadAhead;
using namespace std::chrono_literals;

TEST(StartStateAhead, ServesOneRequestWithTheStateReadForItsNavigationOnly) {
  const Clock::time_point t0{};
  struct Case {
    const char* what;
    bool read_first;                  // the read finishes before the request comes
    std::chrono::milliseconds after;  // the request's time after the navigation
    bool taken;
  };
  const Case cases[] = {
      {"the state read before the request", true, 2ms, true},
      {"the request before the read", false, 2ms, true},
      {"a read older than it may be", true, 250ms, false},
      {"a request long after its navigation, before the read", false, 300ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadAhead ahead(250ms);
    auto read = ahead.begin(t0);
    if (c.read_first) ReadAhead::finish(read, R"({"pad":"milk"})");
    std::vector<std::string> served;
    EXPECT_EQ(ahead.take(t0 + c.after, [&](const std::string& s) { served.push_back(s); }), c.taken);
    if (!c.read_first) {
      EXPECT_TRUE(served.empty());
      ReadAhead::finish(read, R"({"pad":"milk"})");
    }
    EXPECT_EQ(served, c.taken ? std::vector<std::string>{R"({"pad":"milk"})"} : std::vector<std::string>{});
    // Each read serves one request: the next (a fetch, another reload) reads for itself.
    EXPECT_FALSE(ahead.take(t0 + c.after, [](const std::string&) { FAIL() << "served twice"; }));
  }
}

TEST(StartStateAhead, ANewNavigationsReadReplacesTheOneBefore) {
  const Clock::time_point t0{};
  ReadAhead ahead(250ms);
  auto first = ahead.begin(t0);
  auto second = ahead.begin(t0 + 1ms);
  std::string served;
  ASSERT_TRUE(ahead.take(t0 + 2ms, [&](const std::string& s) { served = s; }));
  // The older read, finishing late, is not taken for the newer navigation's request.
  ReadAhead::finish(first, "old");
  EXPECT_EQ(served, "");
  ReadAhead::finish(second, "new");
  EXPECT_EQ(served, "new");
}

}  // namespace
