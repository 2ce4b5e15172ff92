/*
 * Runs the models engine against a scripted local server, a temporary data directory and a small
 * two-model catalogue, and compares listings, errors and events as exact JSON text. The fixture
 * points MURRELET_DATA_DIR at the temporary directory, so the engine's commands and the tests'
 * direct writes through the storage functions reach the same files. Downloads block their caller,
 * so the tests that cancel or delete one in flight run it on a second thread and first wait for
 * its progress entry. The registry, the progress reporter and the error's JSON form are also
 * tested on their own, without a server.
 */
#include "models/engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "models/storage.h"
#include "models/test_server.h"
#include "models/test_support.h"

namespace models {
namespace {

using namespace std::chrono_literals;
using nlohmann::ordered_json;
using testing::Behaviour;
using testing::Script;

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  // Copies the old value, because the pointer getenv returns may not survive the setenv that
  // follows. The name is kept as a bare pointer, so it must outlive the object; the tests pass
  // string literals.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    // A null value unsets the variable, which is not the same as setting it to an empty string;
    // the listing test needs both.
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  // Objects for the same variable must go in reverse order of creation, which scopes ensure: each
  // one puts back what it found, so the outermost restores the real value.
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Every kind as the page receives it: keys in byte order of their names.
TEST(ModelErrorForm, KeysInByteOrderOfTheirNames) {
  const std::pair<ModelError, std::string_view> cases[] = {
      {ModelError::not_found(), R"({"kind":"notFound"})"},
      {ModelError::offline(), R"({"kind":"offline"})"},
      {ModelError::already_downloading(), R"({"kind":"alreadyDownloading"})"},
      {ModelError::corrupt(), R"({"kind":"corrupt"})"},
      {ModelError::storage("disk gone"), R"({"detail":"disk gone","kind":"storage"})"},
      {ModelError::no_space(10, 3), R"({"freeBytes":3,"kind":"noSpace","neededBytes":10})"},
      {ModelError::cancelled(), R"({"kind":"cancelled"})"},
      {ModelError::unknown("odd"), R"({"detail":"odd","kind":"unknown"})"},
  };
  // Compared as text, not as parsed JSON, so a change in the order of the keys fails too.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.to_json().dump(), text);
}

// Member order matters here: the server and the directory are built before the code that uses
// them, and the variable is restored before the directory object is destroyed.
class Engine : public ::testing::Test {
 protected:
  Engine() : data_env("MURRELET_DATA_DIR", dir.path.c_str()) {
    speech = testing::pattern(400'000, 1);
    repair = "GGUF" + testing::pattern(50'000 - 4, 2);  // a GGUF file's signature, then anything
    // Both addresses of each file serve the same bytes, so a test that scripts trouble on the /p/
    // route leaves the /m/ one as it was.
    for (const char* name : {"/p/speech.bin", "/m/speech.bin"}) server.route(name, speech);
    for (const char* name : {"/p/fixer.gguf", "/m/fixer.gguf"}) server.route(name, repair);
  }

  std::string catalogue_text() const {
    // Size and hash come from the very content the server sends, so an undisturbed download passes
    // its checks. Changing the content needs no other edit here, though several tests spell out
    // 400000 and 50000.
    auto file = [&](const std::string& name, const std::string& content) {
      return ordered_json{{"filename", name},
                          {"bytes", content.size()},
                          {"sha256", testing::sha256_of(content)},
                          {"primaryUrl", server.url("/p/" + name + "?rev1")},
                          {"mirrorUrl", server.url("/m/" + name + "?rev1")}};
    };
    auto model = [&](const std::string& id, const std::string& name, const std::string& content) {
      // In this JSON library a braced list that is not made of key and value pairs becomes an
      // array, so {"en"} is written as ["en"].
      return ordered_json{{"id", id},       {"displayName", id + " model"}, {"languages", {"en"}},
                          {"streaming", false}, {"revision", "rev1"},          {"licence", "MIT"},
                          {"attribution", "Made for the tests."}, {"totalBytes", content.size()},
                          {"files", {file(name, content)}}};
    };
    // The repair model is marked twice, by its purpose here and by the catalogue's "repairModel"
    // key below.
    ordered_json fixer = model("fixer", "fixer.gguf", repair);
    fixer["purpose"] = "repair";
    return ordered_json{{"models", {model("speech", "speech.bin", speech), fixer}},
                        {"languageModes", {{"english", "speech"}}},
                        {"repairModel", "fixer"}}
        .dump();
  }

  // Replaces the catalogue text and the two tuning values whatever the caller passed; other
  // options, such as free_space, go through unchanged.
  std::shared_ptr<ModelsEngine> engine(EngineOptions options = {}) {
    options.catalogue_text = catalogue_text();
    options.tuning.chunk_wait = 2s;
    options.tuning.backoff_base = 5ms;
    auto made = ModelsEngine::create(std::move(options));
    EXPECT_TRUE(made);
    return *made;
  }

  std::string listing_states(ModelsEngine& e) {
    auto rows = e.catalogue_entries();
    EXPECT_TRUE(rows);
    std::string out;
    for (const auto& row : *rows) out += row.state.to_json().dump() + ";";
    return out;
  }

  // Waits until the listing shows the model as downloading.
  static bool wait_downloading(ModelsEngine& e, const std::string& id) {
    // Polls the progress table, not the listing itself, and gives up after 1000 rounds of 5 ms,
    // about five seconds.
    for (int i = 0; i < 1000; ++i) {
      if (e.progress()->get(id)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  testing::ScriptedServer server;
  testing::TempDir dir;
  ScopedEnv data_env;
  std::string speech, repair;
};

TEST_F(Engine, ListsEachModelWithItsStateInCatalogueOrder) {
  auto e = engine();
  const auto& speech_model = e->models().at(0);
  EXPECT_EQ(e->entry_for(dir.path, speech_model).to_json().dump(),
            R"({"id":"speech","displayName":"speech model","languages":["en"],"streaming":false,)"
            R"("purpose":"transcription","totalBytes":400000,"state":{"state":"absent"}})");
  EXPECT_EQ(listing_states(*e), R"({"state":"absent"};{"state":"absent"};)");

  // A partial file alone makes the model paused at 1234 bytes. The repair file is complete, yet
  // without a manifest it too is only paused, at 50000 of 50000.
  testing::write_bytes(storage::part_path(dir.path, "speech", "speech.bin"), std::string(1234, 'x'));
  testing::write_bytes(storage::file_path(dir.path, "fixer", "fixer.gguf"), repair);
  EXPECT_EQ(listing_states(*e),
            R"({"state":"paused","receivedBytes":1234,"totalBytes":400000};)"
            R"({"state":"paused","receivedBytes":50000,"totalBytes":50000};)");

  // The manifest turns the same files into a ready model. The progress entry set by hand wins over
  // the disk: the row shows 5 received bytes, not the 1234 of the partial file.
  ASSERT_TRUE(storage::write_manifest(dir.path, e->models().at(1)));
  e->progress()->set("speech", 5, 400'000);
  EXPECT_EQ(listing_states(*e),
            R"({"state":"downloading","receivedBytes":5,"totalBytes":400000};{"state":"ready"};)");
  e->progress()->clear("speech");

  // Damaged on the disk after its check (its size unchanged): still ready, and said to be damaged, at every
  // listing, so Settings offers to download it again without waiting for a repair to fail to load it.
  for (const std::string& junk : {std::string(50'000, '\0'), std::string(50'000, 'j'), std::string("GGU")}) {
    auto path = storage::file_path(dir.path, "fixer", "fixer.gguf");
    testing::write_bytes(path, junk);
    // Keeps the size the manifest vouches for; with another size the model would be paused instead
    // of damaged. The three bytes "GGU" are padded with zeros to 50,000, so the fourth signature
    // byte is wrong.
    fs::resize_file(path, 50'000);
    EXPECT_EQ(listing_states(*e), R"({"state":"paused","receivedBytes":1234,"totalBytes":400000};)"
                                  R"({"state":"ready","damaged":true};)");
  }
  testing::write_bytes(storage::file_path(dir.path, "fixer", "fixer.gguf"), repair);
  EXPECT_EQ(listing_states(*e), R"({"state":"paused","receivedBytes":1234,"totalBytes":400000};{"state":"ready"};)");

  // An empty MURRELET_DATA_DIR is ignored; with no way to find a data directory the listing fails.
  ScopedEnv empty("MURRELET_DATA_DIR", "");
  // With this and HOME unset as well, no source for a default directory is left. Setting
  // XDG_DATA_HOME again below is enough to make the listing work.
  ScopedEnv xdg("XDG_DATA_HOME", nullptr);
  ScopedEnv home("HOME", nullptr);
  auto none = e->catalogue_entries();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, ModelError::Kind::storage);
  EXPECT_TRUE(none.error().detail.starts_with("no app data directory: ")) << none.error().detail;
  ScopedEnv xdg_set("XDG_DATA_HOME", dir.path.c_str());
  EXPECT_TRUE(e->catalogue_entries());

  EngineOptions broken;
  // A catalogue of the wrong shape does not stop the engine from being created; it ends up with no
  // models, and the listing is empty but succeeds.
  broken.catalogue_text = "{\"models\": 3}";
  auto empty_engine = ModelsEngine::create(broken);
  ASSERT_TRUE(empty_engine);
  EXPECT_TRUE((*empty_engine)->catalogue_entries()->empty());
}

TEST_F(Engine, DownloadsReportProgressAndEndReady) {
  auto e = engine();
  auto events = std::make_shared<events::Recorder>();
  ASSERT_TRUE(e->download("speech", events));
  EXPECT_EQ(listing_states(*e), R"({"state":"ready"};{"state":"absent"};)");
  // The entry must be gone once the download returns, or the listing would go on showing the model
  // as downloading.
  EXPECT_FALSE(e->progress()->get("speech"));
  auto sent = events->sent();
  ASSERT_GE(sent.size(), 2u);
  for (const auto& [name, payload] : sent) EXPECT_EQ(name, "model-download-progress");
  // The payload is compared as an unordered JSON object, so the order of its keys plays no part
  // here.
  EXPECT_EQ(sent.back().second, (nlohmann::json{{"id", "speech"}, {"receivedBytes", 400000}, {"totalBytes", 400000}}));
  EXPECT_GT(sent.front().second["receivedBytes"].get<std::uint64_t>(), 0u);

  auto unknown = e->download("nope", events);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().to_json().dump(), R"({"kind":"notFound"})");
}

TEST_F(Engine, ASecondDownloadOfTheSameModelIsRefusedAndCancelEndsTheFirst) {
  // Slows the transfer so that it is still running when the second call and the cancellation
  // arrive.
  server.route("/p/speech.bin", speech, {{Behaviour::slow, 0, "", 20ms}});
  auto e = engine();
  auto first = std::async(std::launch::async, [&] { return e->download("speech", nullptr); });
  ASSERT_TRUE(wait_downloading(*e, "speech"));
  auto second = e->download("speech", nullptr);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().to_json().dump(), R"({"kind":"alreadyDownloading"})");

  e->cancel_download("fixer");  // not downloading: nothing happens
  e->cancel_download("speech");
  auto ended = first.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().to_json().dump(), R"({"kind":"cancelled"})");
  // Cancelling keeps the partial file, so the model is paused with some bytes received instead of
  // absent.
  auto state = e->catalogue_entries()->at(0).state;
  EXPECT_EQ(state.kind, ModelState::Kind::paused);
  EXPECT_GT(state.received_bytes, 0u);
  server.release();
}

TEST_F(Engine, DeletingAModelThatDownloadsCancelsTheDownloadFirst) {
  server.route("/p/speech.bin", speech, {{Behaviour::slow, 0, "", 20ms}});
  auto e = engine();
  auto download = std::async(std::launch::async, [&] { return e->download("speech", nullptr); });
  ASSERT_TRUE(wait_downloading(*e, "speech"));
  // Succeeds only after the running download has let go of the model; a download still writing
  // could otherwise put files back into the removed folder.
  ASSERT_TRUE(e->delete_model("speech"));
  auto ended = download.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error().kind, ModelError::Kind::cancelled);
  EXPECT_FALSE(fs::exists(storage::model_dir(dir.path, "speech")));
  EXPECT_EQ(listing_states(*e), R"({"state":"absent"};{"state":"absent"};)");

  EXPECT_EQ(e->delete_model("nope").error().to_json().dump(), R"({"kind":"notFound"})");
  EXPECT_TRUE(e->delete_model("speech"));  // nothing left: still fine
  server.release();
}

TEST_F(Engine, OnlyTheRepairModelIsRemovedWithTheHelperStopped) {
  auto e = engine();
  std::vector<std::string> guarded;
  // A guard has to call the removal itself and hand back its result; the engine does not run it a
  // second time, as the single "stopped" entry below shows.
  e->set_repair_helper_guard([&](const std::function<std::expected<void, std::string>()>& removal) {
    guarded.push_back("stopped");
    return removal();
  });
  testing::write_bytes(storage::file_path(dir.path, "fixer", "fixer.gguf"), repair);
  testing::write_bytes(storage::file_path(dir.path, "speech", "speech.bin"), "x");
  ASSERT_TRUE(e->delete_model("speech"));
  EXPECT_TRUE(guarded.empty());
  ASSERT_TRUE(e->delete_model("fixer"));
  EXPECT_EQ(guarded, std::vector<std::string>{"stopped"});
  EXPECT_FALSE(fs::exists(storage::model_dir(dir.path, "fixer")));

  // This guard fails without running the removal. Its text comes back unchanged as the detail of a
  // storage error.
  e->set_repair_helper_guard([](const std::function<std::expected<void, std::string>()>&) {
    return std::expected<void, std::string>(std::unexpected(std::string("Permission denied (os error 13)")));
  });
  EXPECT_EQ(e->delete_model("fixer").error().to_json().dump(),
            R"x({"detail":"Permission denied (os error 13)","kind":"storage"})x");
}

TEST_F(Engine, TheSpaceCheckSeesTheFreeSpaceQuery) {
  EngineOptions options;
  // Reports 1000 free bytes whatever the path, far below what even this small model asks for.
  options.free_space = [](const fs::path&) -> std::expected<std::uint64_t, std::string> { return 1000; };
  auto e = engine(options);
  auto refused = e->download("speech", nullptr);
  ASSERT_FALSE(refused);
  // The need is the model's 400,000 bytes plus 209,715,200 more, 210,115,200 in all. Equality
  // covers every field of the error, so both numbers are checked.
  EXPECT_EQ(refused.error(), ModelError::no_space(400'000 + 209'715'200, 1000));
  // The refusal comes before any request is sent.
  EXPECT_EQ(server.requests(), 0u);
}

TEST(DownloadRegistry, OneRegistrationPerIdAndRemovalsAreNotDownloads) {
  DownloadRegistry registry;
  auto a = registry.start("a");
  ASSERT_TRUE(a);
  EXPECT_FALSE(registry.start("a"));
  ASSERT_TRUE(registry.start("c"));
  EXPECT_TRUE(registry.start_removal("b"));
  EXPECT_FALSE(registry.start_removal("a"));
  // A model being removed has nothing left to fetch: other space checks leave it out.
  EXPECT_EQ(registry.others("a"), std::vector<std::string>{"c"});
  // An id that is not registered excludes nothing, so both downloads are listed and the removal of
  // "b" still is not.
  EXPECT_EQ(registry.others("x"), (std::vector<std::string>{"a", "c"}));
  // Cancelling only marks the token; the id stays registered until release, which is what
  // wait_released looks at.
  registry.cancel("a");
  EXPECT_TRUE(a->cancelled());
  registry.release("a");
  EXPECT_TRUE(registry.wait_released("a", 0ms));
  EXPECT_FALSE(registry.wait_released("c", 10ms));
  auto again = registry.start("a");
  ASSERT_TRUE(again);
  // A restart gets a token of its own, so the earlier cancellation does not carry over.
  EXPECT_FALSE(again->cancelled());
}

TEST(ProgressReporting, SendsTheFirstAndLastAndThrottlesTheRest) {
  auto events = std::make_shared<events::Recorder>();
  auto table = std::make_shared<ProgressTable>();
  // With a total of 10,000, one percent is 100 bytes. The distance counts from the last event
  // sent, not the last report: 101 is 100 past 1 and goes out, though it is only 51 past the quiet
  // 50.
  ProgressReporter reporter(events, "m", 10'000, table);
  reporter.report(1, false);      // first: always
  reporter.report(50, false);     // < 1 % and < 100 ms: quiet
  // The table follows quiet reports as well, so a listing is never held back by the throttle.
  EXPECT_EQ(table->get("m"), (std::pair<std::uint64_t, std::uint64_t>{50, 10'000}));
  reporter.report(101, false);    // 1 % since the last event
  reporter.report(150, false);    // quiet
  std::this_thread::sleep_for(110ms);
  reporter.report(151, false);    // 100 ms passed
  reporter.report(10'000, false); // reached the total
  reporter.report(10'000, true);  // final: always
  std::vector<std::uint64_t> sent;
  for (const auto& [name, payload] : events->sent()) sent.push_back(payload["receivedBytes"].get<std::uint64_t>());
  EXPECT_EQ(sent, (std::vector<std::uint64_t>{1, 101, 151, 10'000, 10'000}));
  EXPECT_EQ((DownloadProgressPayload{"m", 1, 2}.to_json().dump()), R"({"id":"m","receivedBytes":1,"totalBytes":2})");
}

}  // namespace
}  // namespace models
