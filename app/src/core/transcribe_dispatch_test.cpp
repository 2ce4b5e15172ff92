#include "transcribe/commands.h"

#include <future>

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/dispatcher.h"
#include "testing/support.h"
#include "transcribe/resident.h"
#include "writing/in_flight.h"

namespace transcribe::commands {
namespace {

using nlohmann::json;

command::Result call(AppContext& app, std::string_view name, const json& payload) {
  std::promise<command::Result> answer;
  auto got = answer.get_future();
  bool known = dispatcher::dispatch(
      app, name, payload, [&](command::Result r) { answer.set_value(std::move(r)); },
      [&](command::BytesResult) { answer.set_value(std::unexpected(command::json("bytes"))); });
  EXPECT_TRUE(known) << name;
  return got.get();
}

TEST(TranscribeCommands, AnswerThroughTheDispatcher) {
  test_support::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  AppContext app;
  app.in_flight = std::make_shared<providers::InFlight>();
  app.resident_model = resident::ResidentModel::create();

  auto id = call(app, "dictation_model_id", json{{"language", "english"}});
  ASSERT_TRUE(id) << id.error().dump();
  EXPECT_EQ(json(*id), json("parakeet-unified-0.6b-int8-en"));
  auto bad = call(app, "dictation_model_id", json{{"language", "klingon"}});
  ASSERT_FALSE(bad);
  EXPECT_NE(json(bad.error()).get<std::string>().find("invalid args `language`"), std::string::npos);

  EXPECT_EQ(json(call(app, "retranscribe_recording", json{{"recordingId", "a/b"}}).error()),
            json::parse(R"({"detail":"not a recording id: a/b","kind":"unknown"})"));
  EXPECT_EQ(json(call(app, "retranscribe_recording", json{{"recordingId", "r1"}}).error()),
            json::parse(R"({"detail":"no such dictation","kind":"unknown"})"));

  auto cloud = call(app, "cloud_transcribe_recording",
                    json{{"provider", "xai"}, {"recordingId", "r1"}, {"language", nullptr}, {"pass", "p"}});
  EXPECT_EQ(json(cloud.error()), json::parse(R"({"kind":"noTranscriptionEndpoint"})"));
  cloud = call(app, "cloud_transcribe_recording",
               json{{"provider", "openai"}, {"recordingId", "r1"}, {"language", "en"}, {"pass", "p"}});
  EXPECT_EQ(json(cloud.error()), json::parse(R"({"kind":"noKey"})"));
  ::unsetenv("MURRELET_DATA_DIR");
}

}  // namespace
}  // namespace transcribe::commands
