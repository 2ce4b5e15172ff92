// Local repair with the real murrelet-repair (linked beside this test as the
// program would find it) and the tiny GGUF models written at build time.
// There is no GPU here: Mesa's lavapipe made visible with
// GGML_VK_VISIBLE_DEVICES=0 stands in for one, and an empty value hides it.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/dispatch_test_support.h"
#include "models/catalogue.h"
#include "models/engine.h"
#include "models/storage.h"
#include "testing/files.h"
#include "platform/log_capture.h"
#include "writing/in_flight.h"
#include "writing/local_llm.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json = command::json;

command::Result call(AppContext& app, std::string_view name, const json& payload) {
  return dispatch_test::call(app, name, payload);
}

std::string gguf(const char* variant) { return std::string(REPAIR_GGUF_DIR) + "/tiny-" + variant + ".gguf"; }

// A data directory whose repair model is "downloaded": the tiny model padded
// (sparsely) to the catalogue's size, with its manifest.
class Installed {
 public:
  explicit Installed(const char* variant) {
    ::setenv("MURRELET_DATA_DIR", dir_.path().c_str(), 1);
    // Takes the entry from the built-in catalogue, so the id, file name and size follow the
    // catalogue. The entry's first file is the one put in place.
    auto entry = models::catalogue::repair_model();
    EXPECT_TRUE(entry);
    const auto& file = entry->files.at(0);
    path_ = models::storage::file_path(dir_.path(), entry->id, file.filename);
    fs::create_directories(path_.parent_path());
    fs::copy_file(gguf(variant), path_);
    fs::resize_file(path_, file.bytes);
    EXPECT_TRUE(models::storage::write_manifest(dir_.path(), *entry));
    // A failure here means the set-up is wrong, which is easier to read than a later refusal to
    // repair.
    EXPECT_TRUE(models::storage::disk_state(dir_.path(), *entry).ready);
  }
  // The body runs before dir_ is destroyed, so the variable no longer names the directory by the
  // time its owner goes.
  ~Installed() { ::unsetenv("MURRELET_DATA_DIR"); }
  const fs::path& model() const { return path_; }

 private:
  test_support::TempDir dir_{"murrelet-local"};
  fs::path path_;
};

// Gives every app its own InFlight and LocalLlm, so these objects carry nothing from one test into
// the next.
AppContext fresh_app() {
  AppContext app;
  app.in_flight = std::make_shared<providers::InFlight>();
  app.local_llm = std::make_shared<local_llm::LocalLlm>();
  return app;
}

// Finds the pid in the captured log. The searched prefix is 34 characters long, so substr(34)
// starts at the first digit and stoi stops at the first character that is not one. With several
// helpers the last one logged wins; with none the result is 0.
pid_t helper_pid(const test_support::LogCapture& log) {
  pid_t pid = 0;
  for (auto& m : log.messages())
    if (m.starts_with("local repair: helper started (pid ")) pid = std::stoi(m.substr(34));
  return pid;
}

// Signal 0 delivers nothing and just asks whether the pid exists. An exited child that nobody has
// waited for still exists, so ESRCH shows that it was reaped, not merely that it ended. The test
// comes before the deadline check, so a limit of 0 ms still looks exactly once.
bool reaped_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// The variable is process-wide and keeps the value an earlier test gave it, so the tests here set
// it themselves before they make an app.
TEST(LocalRepairWithTheRealHelper, StatusSaysNoGpuWithoutAVulkanDevice) {
  ::setenv("GGML_VK_VISIBLE_DEVICES", "", 1);
  auto app = fresh_app();
  auto status = call(app, "local_repair_status", json::object());
  ASSERT_TRUE(status) << status.error().dump();
  // Being offered and being supported are separate answers: without a GPU the status still says
  // offered and gives the reason under unsupported.
  EXPECT_EQ((*status)["offered"], json(true));
  EXPECT_TRUE((*status)["gpu"].is_null());
  EXPECT_EQ((*status)["unsupported"], json("noGpu"));
}

TEST(LocalRepairWithTheRealHelper, StatusNamesLavapipeWhenItIsVisible) {
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  auto app = fresh_app();
  auto status = call(app, "local_repair_status", json::object());
  ASSERT_TRUE(status) << status.error().dump();
  ASSERT_TRUE((*status)["gpu"].is_object()) << status->dump();
  EXPECT_NE((*status)["gpu"]["description"].get<std::string>().find("llvmpipe"), std::string::npos) << status->dump();
  // The expected answer depends on the machine running the test. With 4 GB it is
  // {"lowMemory":{"memoryGb":4}}; with 8 or more it is null.
  const auto memory = local_llm::total_memory_gb();
  if (memory < 8)
    EXPECT_EQ((*status)["unsupported"], (json{{"lowMemory", {{"memoryGb", memory}}}}));
  else
    EXPECT_TRUE((*status)["unsupported"].is_null());
}

TEST(LocalRepairWithTheRealHelper, CompletesAWindowThroughTheDispatcher) {
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  Installed installed("hello");
  auto app = fresh_app();
  // The capture has to exist before the first window, because helper_pid later reads the start
  // line from it.
  test_support::LogCapture log;
  auto text = call(app, "local_complete", json{{"system", "Repair."}, {"user", "hello there"}, {"pass", "p1"}});
  ASSERT_TRUE(text) << text.error().dump();
  // The last two bytes are one character, é, in UTF-8, and the leading space belongs to the
  // answer.
  EXPECT_EQ(*text, json(" Hello\xC3\xA9"));
  EXPECT_TRUE(log.has(logging::Level::info, "local repair: window answered in "));
  EXPECT_TRUE(log.has(logging::Level::info, "murrelet-repair: loaded "));

  // A cancelled pass is answered at once and sends nothing.
  ASSERT_TRUE(call(app, "provider_cancel", json{{"pass", "p2"}}));
  // The cancel came before any window of p2, so it must be remembered by the pass name.
  auto cancelled = call(app, "local_complete", json{{"system", "s"}, {"user", "u"}, {"pass", "p2"}});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error(), (json{{"kind", "cancelled"}}));

  // Quitting stops the helper and reaps it.
  const pid_t pid = helper_pid(log);
  // A pid of 0 would make kill address the test's own process group, which exists, so the check
  // below would mean nothing.
  ASSERT_GT(pid, 0);
  // The callback is empty because the stop that goes with this call is what is wanted.
  app.local_llm->without_helper([] {});
  EXPECT_TRUE(reaped_within(pid, 1s));
}

TEST(LocalRepairWithTheRealHelper, DeletingTheRepairModelStopsTheHelperFirst) {
  ::setenv("GGML_VK_VISIBLE_DEVICES", "0", 1);
  Installed installed("endless");
  auto app = fresh_app();
  auto engine = models::ModelsEngine::create();
  ASSERT_TRUE(engine);
  app.models = *engine;
  // Ties deletion in the models engine to the helper, so it has to be in place before model_delete
  // is called.
  local_llm::guard_model_deletion(*app.models, app.local_llm);
  test_support::LogCapture log;

  // The call blocks until its window is answered, so it runs on another thread while this one
  // deletes the model.
  auto window = std::async(std::launch::async, [&] {
    return call(app, "local_complete", json{{"system", "s"}, {"user", std::string(200, 'a')}, {"pass", "p"}});
  });
  // Wait until the helper has the model open and is generating.
  for (int i = 0; i < 2400 && !log.has("murrelet-repair: loaded "); ++i) std::this_thread::sleep_for(50ms);
  // The loop above gives up after 2400 waits of 50 ms, two minutes; this tells a loaded model from
  // a timeout.
  ASSERT_TRUE(log.has("murrelet-repair: loaded "));
  const pid_t pid = helper_pid(log);

  auto deleted = call(app, "model_delete", json{{"id", models::catalogue::repair_model()->id}});
  ASSERT_TRUE(deleted) << deleted.error().dump();
  // With a limit of 0 ms there is no waiting: the helper must already be gone when model_delete
  // returns.
  EXPECT_TRUE(reaped_within(pid, 0ms)) << "the helper was still there after the model was deleted";
  EXPECT_FALSE(fs::exists(installed.model()));

  auto answered = window.get();
  ASSERT_FALSE(answered);
  // Nobody cancelled pass p, so the interrupted window must report a failure, not "cancelled".
  EXPECT_EQ(answered.error()["kind"], "localFailed") << answered.error().dump();
}

}  // namespace
