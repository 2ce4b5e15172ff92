/*
 * Drives the transcription commands through the dispatcher and calls the recording entry points
 * directly, checking the JSON answers, errors and events that come back. Both tests point
 * MURRELET_DATA_DIR at a temporary directory before they build an AppContext, fill in the shared
 * parts they need, and unset the variable at the end. Command errors are mostly compared as whole
 * JSON values, so a changed kind or detail fails the test.
 */
#include "transcribe/commands.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/dispatch_test_support.h"
#include "testing/files.h"
#include "transcribe/entry.h"
#include "transcribe/resident.h"
#include "writing/in_flight.h"

namespace transcribe::commands {
namespace {

using nlohmann::json;
using dispatch_test::call;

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

  // The slash makes "a/b" unfit as an id, so it is refused with its own detail. "r1" below is well
  // formed and fails later, because the new data directory holds no dictation of that name.
  EXPECT_EQ(json(call(app, "retranscribe_recording", json{{"recordingId", "a/b"}}).error()),
            json::parse(R"({"detail":"not a recording id: a/b","kind":"unknown"})"));
  EXPECT_EQ(json(call(app, "retranscribe_recording", json{{"recordingId", "r1"}}).error()),
            json::parse(R"({"detail":"no such dictation","kind":"unknown"})"));

  // Recording r1 does not exist in either cloud call, yet the errors name the endpoint and the
  // key: a problem with the provider is reported ahead of a missing recording.
  auto cloud = call(app, "cloud_transcribe_recording",
                    json{{"provider", "xai"}, {"recordingId", "r1"}, {"language", nullptr}, {"pass", "p"}});
  EXPECT_EQ(json(cloud.error()), json::parse(R"({"kind":"noTranscriptionEndpoint"})"));
  cloud = call(app, "cloud_transcribe_recording",
               json{{"provider", "openai"}, {"recordingId", "r1"}, {"language", "en"}, {"pass", "p"}});
  EXPECT_EQ(json(cloud.error()), json::parse(R"({"kind":"noKey"})"));
  ::unsetenv("MURRELET_DATA_DIR");
}

// What the audio engine calls when a dictation starts and stops.
TEST(TranscribeEntryPoints, AnswerWhatTheAudioEngineNeeds) {
  test_support::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  auto recorder = std::make_shared<events::Recorder>();
  AppContext app;
  app.events = recorder;

  auto id = resolve_model_id();
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, "parakeet-unified-0.6b-int8-en");

  // Before start-up has made the resident model, a dictation learns why it has no recognition.
  auto refused = start_recognition(app, dir.path(), *id, "r1", nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "speech recognition is not running");

  // A cloud pass ends with the page told, in order, even when the provider has no transcription service.
  app.in_flight = std::make_shared<providers::InFlight>();
  run_cloud_pass(app, "xai", "r1", std::nullopt);
  // The events may arrive after run_cloud_pass has returned, so the test looks every 10 ms for up
  // to 20 seconds. On a timeout the size check below fails instead of the test hanging.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorder->sent().size() < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto sent = recorder->sent();
  // This check must be fatal, since the lines below index both events.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "dictation-failed");
  EXPECT_EQ(sent[0].second.value("kind", ""), "noTranscriptionEndpoint");
  EXPECT_EQ(sent[0].second.value("recordingId", ""), "r1");
  EXPECT_EQ(sent[1].first, "dictation-complete");
  ::unsetenv("MURRELET_DATA_DIR");
}

}  // namespace
}  // namespace transcribe::commands
