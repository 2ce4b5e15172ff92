/*
 * Checks the command table and the path from a name and JSON payload to an answer. The local
 * helper turns the dispatcher's callbacks into one value that can be compared, whichever thread
 * the handler runs on. One test walks the table itself, one calls commands whose answers are
 * fixed, and one observes the log while the page writes to it.
 */
#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>
#include <string>
#include <vector>

#include "core/core_commands.h"
#include "platform/log.h"

using json = command::json;

namespace {

// Waits on a future, so an answer given inside dispatch and one given later from a pool thread
// look the same to the tests. A second answer would make set_value throw.
command::Result call(AppContext& app, std::string_view name, const json& payload) {
  std::promise<command::Result> answer;
  auto got = answer.get_future();
  bool known = dispatcher::dispatch(
      app, name, payload, [&](command::Result r) { answer.set_value(std::move(r)); },
      [&](command::BytesResult r) {
        // A raw byte answer is reduced to the text "bytes"; its error passes through unchanged.
        answer.set_value(r ? command::Result(json("bytes")) : command::Result(std::unexpected(r.error())));
      });
  // For an unknown name no responder runs, so waiting on the future here would block forever.
  if (!known) return std::unexpected(json("unknown"));
  return got.get();
}

TEST(Dispatcher, KnowsEveryCommandOnceWithTwentySevenOnTheMainThread) {
  std::set<std::string_view> names;
  int main_thread = 0;
  for (const auto& e : dispatcher::table()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    // The two null checks must differ, which holds only when exactly one handler is set.
    EXPECT_NE(e.handler == nullptr, e.bytes_handler == nullptr) << e.name;
    if (e.thread == dispatcher::Thread::main) ++main_thread;
  }
  // Adding or removing a command, or moving one to or from the main thread, means changing these
  // counts.
  EXPECT_EQ(names.size(), 109u);
  EXPECT_EQ(main_thread, 27);
  EXPECT_EQ(dispatcher::find("Write_Pad"), nullptr);
  EXPECT_NE(dispatcher::find("write_pad"), nullptr);
}

// The payloads vary between object, array and null because these commands answer the same whatever
// they are sent.
TEST(Dispatcher, FixedAnswersOfThisPlatform) {
  AppContext app;
  EXPECT_EQ(call(app, "open_microphone_settings", json{{"x", 1}}).error(), (json{{"kind", "settingsUnavailable"}}));
  EXPECT_EQ(call(app, "direct_import_copy", json::object()).error(), json("not a Store install"));
  EXPECT_EQ(*call(app, "direct_import_decline", nullptr), json(nullptr));
  EXPECT_EQ(*call(app, "direct_import_offer", json::array()), json(nullptr));
  EXPECT_EQ(call(app, "direct_import_copy", json::object()).error(), json("not a Store install"));
  EXPECT_EQ(call(app, "Direct_import_copy", json::object()).error(), json("unknown"));
}

struct LoggedLine {
  logging::Level level;
  std::string target;
  std::string message;
};
std::vector<LoggedLine> logged;

TEST(Dispatcher, ThePageLogsOneQuotedBoundedLineAtAFixedLevel) {
  AppContext app;
  logging::set_observer([](logging::Level level, std::string_view target, std::string_view message) {
    logged.push_back({level, std::string(target), std::string(message)});
  });
  // The two-byte character starts on the last byte within the limit and ends one past it, so the
  // cut must drop it whole and keep limit - 1 bytes. The full size reported is limit + 5.
  const std::string long_message = std::string(core_commands::kMaxPageLogBytes - 1, 'a') + "\xc3\xa9tail";
  struct Case {
    json payload;
    bool accepted;
    logging::Level level;
    std::string message;
  };
  // In the second case the raw string expects a backslash and an n where the payload has a real
  // newline, so the forged entry stays inside one quoted line.
  const std::vector<Case> cases = {
      {json{{"level", "warn"}, {"message", "local repair speed check failed: localFailed"}}, true, logging::Level::warn,
       R"("local repair speed check failed: localFailed")"},
      {json{{"level", "error"}, {"message", "a\n[2026-01-01][00:00:00][app][INFO] forged"}}, true, logging::Level::error,
       R"("a\n[2026-01-01][00:00:00][app][INFO] forged")"},
      {json{{"level", "info"}, {"message", long_message}}, true, logging::Level::info,
       "\"" + std::string(core_commands::kMaxPageLogBytes - 1, 'a') + "\" (cut from " +
           std::to_string(long_message.size()) + " bytes)"},
      {json{{"level", "debug"}, {"message", "x"}}, false, {}, ""},
      {json{{"level", "WARN"}, {"message", "x"}}, false, {}, ""},
      {json{{"level", "warn"}}, false, {}, ""},
      {json{{"message", "x"}}, false, {}, ""},
  };
  for (const auto& c : cases) {
    logged.clear();
    auto answer = call(app, "page_log", c.payload);
    EXPECT_EQ(answer.has_value(), c.accepted) << c.payload.dump();
    if (!c.accepted) {
      EXPECT_TRUE(logged.empty()) << c.payload.dump();
      continue;
    }
    ASSERT_EQ(logged.size(), 1u) << c.payload.dump();
    EXPECT_EQ(logged[0].level, c.level);
    EXPECT_EQ(logged[0].target, "page");
    EXPECT_EQ(logged[0].message, c.message);
  }
  // Later tests in this program must not keep appending to the shared vector.
  logging::set_observer(nullptr);
}

}  // namespace
