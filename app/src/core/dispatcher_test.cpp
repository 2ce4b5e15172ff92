#include "core/dispatcher.h"

#include <gtest/gtest.h>

#include <future>
#include <set>

using json = command::json;

namespace {

command::Result call(AppContext& app, std::string_view name, const json& payload) {
  std::promise<command::Result> answer;
  auto got = answer.get_future();
  bool known = dispatcher::dispatch(
      app, name, payload, [&](command::Result r) { answer.set_value(std::move(r)); },
      [&](command::BytesResult r) {
        answer.set_value(r ? command::Result(json("bytes")) : command::Result(std::unexpected(r.error())));
      });
  if (!known) return std::unexpected(json("unknown"));
  return got.get();
}

TEST(Dispatcher, KnowsEveryCommandOnceWithTwentySevenOnTheMainThread) {
  std::set<std::string_view> names;
  int main_thread = 0;
  for (const auto& e : dispatcher::table()) {
    EXPECT_TRUE(names.insert(e.name).second) << e.name;
    EXPECT_NE(e.handler == nullptr, e.bytes_handler == nullptr) << e.name;
    if (e.thread == dispatcher::Thread::main) ++main_thread;
  }
  EXPECT_EQ(names.size(), 106u);
  EXPECT_EQ(main_thread, 27);
  EXPECT_EQ(dispatcher::find("Write_Pad"), nullptr);
  EXPECT_NE(dispatcher::find("write_pad"), nullptr);
}

TEST(Dispatcher, FixedAnswersOfThisPlatform) {
  AppContext app;
  EXPECT_EQ(call(app, "open_microphone_settings", json{{"x", 1}}).error(), (json{{"kind", "settingsUnavailable"}}));
  EXPECT_EQ(call(app, "direct_import_copy", json::object()).error(), json("not a Store install"));
  EXPECT_EQ(*call(app, "direct_import_decline", nullptr), json(nullptr));
  EXPECT_EQ(*call(app, "direct_import_offer", json::array()), json(nullptr));
  EXPECT_EQ(call(app, "direct_import_copy", json::object()).error(), json("not a Store install"));
  EXPECT_EQ(call(app, "Direct_import_copy", json::object()).error(), json("unknown"));
}

}  // namespace
