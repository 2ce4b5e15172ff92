/*
 * Drives the model commands through the dispatcher against a real engine whose data directory is a
 * temporary one. The steps build on each other: the catalogue is read with nothing on disk, then
 * with a partial file, and the model is then deleted. A second context without an engine shows the
 * error path.
 */
#include "models/commands.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dispatch_test_support.h"
#include "models/engine.h"
#include "models/test_support.h"

namespace models {
namespace {

using json = command::json;

using dispatch_test::call;

TEST(ModelCommands, AnswerThroughTheDispatcher) {
  testing::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path.c_str(), 1);
  AppContext app;
  EngineOptions options;
  options.transport = std::make_shared<transport::HttpTransport>(*platform::http::Client::create());
  auto engine = ModelsEngine::create(options);
  ASSERT_TRUE(engine);
  app.models = *engine;

  auto listed = call(app, "model_catalogue", json::object());
  ASSERT_TRUE(listed) << listed.error().dump();
  // Stops the test here on a wrong size, since entries up to index 4 are read below.
  ASSERT_EQ(listed->size(), 5u);
  EXPECT_EQ((*listed)[0], json::parse(R"x({"id":"parakeet-unified-0.6b-int8-en",
      "displayName":"Parakeet Unified 0.6B (English, int8)","languages":["en"],"streaming":false,
      "purpose":"transcription","totalBytes":663043117,"state":{"state":"absent"}})x"));
  EXPECT_EQ((*listed)[4]["purpose"], "repair");
  EXPECT_EQ((*listed)[2]["languages"].size(), 25u);

  // A 100-byte part file alone turns the state from absent to paused with 100 bytes received, so
  // the next catalogue call has to reflect what is on disk now.
  testing::write_bytes(dir.path / "models" / "moonshine-tiny-en-int8" / "tokens.txt.part", std::string(100, 't'));
  listed = call(app, "model_catalogue", nullptr);
  EXPECT_EQ((*listed)[3]["state"], json::parse(R"({"state":"paused","receivedBytes":100,"totalBytes":123967539})"));

  // No download is running, and cancelling still answers null rather than an error.
  EXPECT_EQ(*call(app, "model_cancel_download", json{{"id", "moonshine-tiny-en-int8"}}), json(nullptr));
  EXPECT_EQ(call(app, "model_download", json{{"id", "nope"}}).error(), json::parse(R"({"kind":"notFound"})"));
  EXPECT_EQ(*call(app, "model_delete", json{{"id", "moonshine-tiny-en-int8"}}), json(nullptr));
  // Deleting takes the whole model folder, including the unfinished part file.
  EXPECT_FALSE(fs::exists(dir.path / "models" / "moonshine-tiny-en-int8"));
  EXPECT_EQ(call(app, "model_delete", json::object()).error(),
            json("invalid args `id` for command `model_delete`: command model_delete missing required key id"));

  // The engine pointer is left unset here, and the commands must answer with an error object
  // instead of using it.
  AppContext without_engine;
  const auto no_engine = json::parse(R"({"detail":"the models engine is not available","kind":"unknown"})");
  EXPECT_EQ(call(without_engine, "model_catalogue", json::object()).error(), no_engine);
  // Nothing can be cancelled without an engine; saying so beats a silent success.
  EXPECT_EQ(call(without_engine, "model_cancel_download", json{{"id", "x"}}).error(), no_engine);
  ::unsetenv("MURRELET_DATA_DIR");
}

}  // namespace
}  // namespace models
