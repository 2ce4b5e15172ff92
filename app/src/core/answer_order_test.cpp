// The exact text of answers and events as the page receives them: keys in the
// order their records declare, through the real dispatcher table.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/dispatch_test_support.h"
#include "models/engine.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "settings/read.h"
#include "shell/fake_host.h"
#include "shell/window_state.h"
#include "store/notes_access.h"
#include "testing/files.h"

namespace {

namespace fs = std::filesystem;
using json = command::json;

using dispatch_test::call;

// The compact text the bridge puts on the wire.
std::string wire(const command::Result& result) {
  // An error is marked with a prefix, so a failed call shows its content in the comparison instead
  // of passing for an answer.
  return result ? result->dump() : "error: " + result.error().dump();
}

// Each test gets a new folder and an empty AppContext, and fills in only the parts its commands
// need. Since app is declared after dir, it is destroyed first.
class AnswerOrder : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir.path() / "data");
    fs::create_directories(dir.path() / "notes");
    ::setenv("MURRELET_DATA_DIR", (dir.path() / "data").c_str(), 1);
  }
  // The notes folder is set through a function that takes no AppContext, and the variable belongs
  // to the process, so both must be undone here or they would reach the next test.
  void TearDown() override {
    store::forget_notes_folder_for_tests();
    ::unsetenv("MURRELET_DATA_DIR");
  }
  test_support::TempDir dir{"murrelet-order"};
  AppContext app;
};

TEST_F(AnswerOrder, PadAndNotesStatus) {
  store::use_notes_folder_for_tests(dir.path() / "notes", dir.path() / "data");
  // An empty pad still carries both keys, with null written out rather than the key left out.
  EXPECT_EQ(wire(call(app, "read_pad", json::object())), R"({"text":"","setAside":null})");
  ASSERT_TRUE(call(app, "write_pad", json{{"text", "zebra\napple"}}));
  // The line break in the stored text travels as an escape, so the answer stays on one line.
  EXPECT_EQ(wire(call(app, "read_pad", json::object())), R"({"text":"zebra\napple","setAside":null})");

  // No notes state was ever built: the status says why, "state" first.
  EXPECT_EQ(wire(call(app, "notes_status", json::object())),
            R"({"state":"failed","path":"","reason":"the notes were never looked for"})");
}

TEST_F(AnswerOrder, ModelCatalogueRow) {
  auto engine = models::ModelsEngine::create();
  ASSERT_TRUE(engine);
  app.models = *engine;
  auto rows = call(app, "model_catalogue", json::object());
  ASSERT_TRUE(rows) << rows.error().dump();
  // The whole first row is compared, so a change to the first model, its size or the order of keys
  // has to be repeated here. The nested state is an object of its own, with absent for a model
  // that has not been downloaded.
  EXPECT_EQ((*rows)[0].dump(),
            R"j({"id":"parakeet-unified-0.6b-int8-en","displayName":"Parakeet Unified 0.6B (English, int8)",)j"
            R"j("languages":["en"],"streaming":false,"purpose":"transcription","totalBytes":663043117,)j"
            R"j("state":{"state":"absent"}})j");
}

TEST_F(AnswerOrder, ModeChangedPayload) {
  shell_test::FakeHost host;
  host.install();
  host.window->rect = {1712, 992, 200, 40};
  host.window->visible = true;
  auto cache = settings::window_settings_cache();
  cache->watch(settings::settings_path());
  // The cache is handed the default settings directly; the test writes no settings file.
  cache->saw(settings::settings_path(), settings::Settings::defaults());
  // Held here as well as in app, so that the events sent can be read back after the command.
  auto recorder = std::make_shared<events::Recorder>();
  app.events = recorder;
  app.window_state = window_state::StateStore::load_from(dir.path() / "data" / "window.json");

  ASSERT_TRUE(call(app, "set_mode", json{{"mode", "expanded"}, {"activate", false}}));
  std::vector<std::string> payloads;
  for (const auto& [name, payload] : recorder->sent())
    if (name == "mode-changed") payloads.push_back(payload.dump());
  // Other events are passed over, but comparing the whole list also requires that the mode change
  // was announced exactly once, with mode before corner.
  EXPECT_EQ(payloads, std::vector<std::string>{R"({"mode":"expanded","corner":"bottomRight"})"});
}

}  // namespace
