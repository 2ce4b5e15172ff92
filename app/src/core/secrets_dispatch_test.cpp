// Provider keys through the page's commands. ctest runs this program three
// times, each on a private session bus of its own (the back-end is chosen
// once a process): with a gnome-keyring daemon serving the Secret Service
// (Keyring.*), with no Secret Service at all (NoKeyring.*), with one that
// takes every call and never answers (SilentKeyring.*). A locked keyring
// whose unlock prompt nobody answers has its own program (keyring_test.cpp).
#include <gio/gio.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "core/dispatch_test_support.h"
#include "core/speech_links.h"
#include "platform/log_capture.h"
#include "recordings/files.h"
#include "recordings/in_use.h"
#include "testing/files.h"
#include "transcribe/cloud_session.h"
#include "transcribe/links.h"
#include "transcribe/transcription_server.h"
#include "writing/completion.h"
#include "writing/in_flight.h"
#include "writing/keyring.h"
#include "writing/secrets.h"

namespace {

using json = command::json;
using namespace std::chrono_literals;

command::Result call(std::string_view name, const json& payload) {
  static AppContext app = [] {
    AppContext a;
    a.in_flight = std::make_shared<providers::InFlight>();
    return a;
  }();
  return dispatch_test::call(app, name, payload);
}

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 256> buffer{};
  while (std::fgets(buffer.data(), buffer.size(), pipe)) out += buffer.data();
  ::pclose(pipe);
  return out;
}

// What `secrets::read` hands on: the key, nothing, or "<error>".
std::optional<std::string> stored(const std::string& id) {
  auto key = secrets::read(id);
  return key ? *key : std::optional<std::string>("<error>");
}

// The rules every back-end shares.
void check_ids_and_keys() {
  for (const std::string& bad : std::vector<std::string>{"", "OpenAI", "open_ai", std::string(41, 'a')}) {
    EXPECT_EQ(call("has_provider_key", json{{"provider", bad}}).error(), json("badProvider")) << bad;
    EXPECT_EQ(call("set_provider_key", json{{"provider", bad}, {"key", "k"}}).error(), json("badProvider")) << bad;
    EXPECT_EQ(call("clear_provider_key", json{{"provider", bad}}).error(), json("badProvider")) << bad;
    EXPECT_EQ(stored(bad), std::nullopt);
  }
  EXPECT_EQ(call("set_provider_key", json{{"provider", "Bad_Id"}, {"key", " \n\t\u3000"}}).error(), json("emptyKey"));
  EXPECT_EQ(call("has_provider_key", json{{"provider", std::string(40, 'z')}}), json(false));
  EXPECT_EQ(call("clear_provider_key", json{{"provider", "never-stored"}}), json(nullptr));
}

void expect_no_key_in(const test_support::LogCapture& log, std::string_view key) {
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find(key), std::string::npos) << line.message;
}

TEST(Keyring, KeysLiveInTheSecretService) {
  test_support::LogCapture log;
  EXPECT_EQ(call("secret_backend", json::object()), json("osKeyring"));
  check_ids_and_keys();
  ASSERT_EQ(call("set_provider_key", json{{"provider", "openai"}, {"key", "  sk-keyring-123\n"}}), json(nullptr));
  EXPECT_EQ(run("secret-tool lookup service com.fenwright.murrelet username openai target default"), "sk-keyring-123");
  EXPECT_EQ(call("has_provider_key", json{{"provider", "openai"}}), json(true));
  EXPECT_EQ(stored("openai"), "sk-keyring-123");
  ASSERT_EQ(call("set_provider_key", json{{"provider", "openai"}, {"key", "sk-replaced"}}), json(nullptr));
  EXPECT_EQ(run("secret-tool lookup service com.fenwright.murrelet username openai target default"), "sk-replaced");
  ASSERT_EQ(call("clear_provider_key", json{{"provider", "openai"}}), json(nullptr));
  EXPECT_EQ(call("has_provider_key", json{{"provider", "openai"}}), json(false));
  EXPECT_EQ(run("secret-tool lookup service com.fenwright.murrelet username openai target default"), "");

  // Two items with the same look-up attributes: which key is meant cannot be told.
  run("printf one | secret-tool store --label=a service com.fenwright.murrelet username xai target default extra 1");
  run("printf two | secret-tool store --label=b service com.fenwright.murrelet username xai target default extra 2");
  auto twice = call("has_provider_key", json{{"provider", "xai"}});
  ASSERT_FALSE(twice);
  ASSERT_TRUE(twice.error().is_object()) << twice.error().dump();
  EXPECT_TRUE(twice.error()["backend"].get<std::string>().starts_with("Entry is matched by 2 credentials"));
  // A key store that cannot be read gives no key to use (the page, which still
  // sees the item listed, tells the user the store could not be read); the log says why.
  AppContext app;
  auto for_transcription = transcribe::default_links(app).read_key("xai");
  ASSERT_TRUE(for_transcription) << for_transcription.error().debug();
  EXPECT_EQ(*for_transcription, std::nullopt);
  EXPECT_TRUE(log.has(logging::Level::warn, "the key of xai could not be read: Entry is matched by 2 credentials"));
  expect_no_key_in(log, "sk-");
}

TEST(NoKeyring, KeysLiveInTheVaultOfTheDataDirectoryAndTheLogSaysSo) {
  test_support::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  test_support::LogCapture log;
  EXPECT_EQ(call("secret_backend", json::object()), json("encryptedFile"));
  EXPECT_TRUE(log.has(logging::Level::warn, "provider keys are kept in the encrypted file in the data directory"));
  check_ids_and_keys();
  ASSERT_EQ(call("set_provider_key", json{{"provider", "anthropic"}, {"key", "\u00a0sk-vault-456 "}}), json(nullptr));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "secrets.vault"));
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "secrets.key"));
  EXPECT_EQ(call("has_provider_key", json{{"provider", "anthropic"}}), json(true));
  EXPECT_EQ(stored("anthropic"), "sk-vault-456");
  EXPECT_EQ(test_support::read_file(dir.path() / "secrets.vault").find("sk-vault"), std::string::npos);
  // Cloud transcription reads the same store.
  AppContext app;
  auto for_transcription = transcribe::default_links(app).read_key("anthropic");
  ASSERT_TRUE(for_transcription);
  EXPECT_EQ(*for_transcription, std::optional<std::string>("sk-vault-456"));

  // A vault that will not decrypt answers "no key", not an error.
  test_support::write_file(dir.path() / "secrets.vault", std::string(60, 'A'));
  EXPECT_EQ(call("has_provider_key", json{{"provider", "anthropic"}}), json(false));
  EXPECT_EQ(call("clear_provider_key", json{{"provider", "anthropic"}}), json(nullptr));
  EXPECT_EQ(call("secret_backend", json::object()), json("encryptedFile"));
  expect_no_key_in(log, "sk-vault");
  ::unsetenv("MURRELET_DATA_DIR");
}

// A cloud dictation's pass as the program wires it (the recordings on disk, the
// key store): the stored key goes out as the Bearer token, and the answer is
// stored as the recording's transcript.
TEST(NoKeyring, ACloudPassSendsTheStoredKeyAndStoresTheTranscript) {
  test_support::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  ASSERT_EQ(call("set_provider_key", json{{"provider", "openai"}, {"key", "sk-stored-789"}}), json(nullptr));

  namespace rec = audio::recording;
  const std::string id = "spoken";
  const std::string speech = test_support::read_file(std::filesystem::path(SPEECH_AUDIO) / "two_utterances.raw");
  std::filesystem::create_directories(rec::audio_dir(dir.path()));
  test_support::write_file(rec::pcm_path(dir.path(), id), speech);
  rec::Sidecar sidecar;
  sidecar.id = id;
  sidecar.startedAtMs = 1'700'000'000'000;
  sidecar.status = rec::RecordingStatus::completed;
  sidecar.sampleCount = speech.size() / 2;
  sidecar.source = "openai";
  ASSERT_TRUE(rec::write_sidecar_atomic(rec::sidecar_path(dir.path(), id), sidecar));

  transcribe::testing::TranscriptionServer server;
  server.script({{200, R"({"text":" hello world "})"}});
  AppContext app;
  speech_links::install(app);
  transcribe::cloud_session::Pass pass{
      .links = transcribe::default_links(app),
      .data_dir = dir.path(),
      .in_flight = std::make_shared<providers::InFlight>(),
      .provider_id = "openai",
      .recording_id = id,
      .language = std::nullopt,
      .cloud = {},
  };
  pass.cloud.client.test_base_urls = {{"https://api.openai.com", server.base()}};
  transcribe::cloud_session::run_blocking(pass);

  auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].authorization, "Bearer sk-stored-789");
  auto stored_sidecar = rec::read_sidecar(rec::sidecar_path(dir.path(), id));
  ASSERT_TRUE(stored_sidecar) << stored_sidecar.error().text();
  EXPECT_EQ(stored_sidecar->transcript, "hello world");

  // With the key cleared the pass stops at "no key": nothing is sent, the transcript stays.
  ASSERT_EQ(call("clear_provider_key", json{{"provider", "openai"}}), json(nullptr));
  transcribe::cloud_session::run_blocking(pass);
  EXPECT_EQ(server.received().size(), 1u);
  EXPECT_EQ(rec::read_sidecar(rec::sidecar_path(dir.path(), id))->transcript, "hello world");
  transcribe::set_wiring(nullptr);
  audio::set_retranscribing_hook(nullptr);
  ::unsetenv("MURRELET_DATA_DIR");
}

// A Secret Service that owns the name and takes every call without ever
// answering, on a connection and thread of its own.
class SilentSecretService {
 public:
  SilentSecretService() {
    thread_ = std::thread([this] { serve(); });
    std::unique_lock held(lock_);
    ready_.wait(held, [&] { return state_ != State::starting; });
  }
  ~SilentSecretService() {
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool serving() const { return state_ == State::serving; }

 private:
  enum class State { starting, serving, failed };

  void serve() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus =
        address ? g_dbus_connection_new_for_address_sync(
                      address,
                      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                      nullptr, nullptr, &error)
                : nullptr;
    g_free(address);
    static constexpr const char* kXml =
        "<node><interface name='org.freedesktop.Secret.Service'>"
        "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
        "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
        "<method name='SearchItems'><arg type='a{ss}' direction='in'/><arg type='ao' direction='out'/>"
        "<arg type='ao' direction='out'/></method>"
        "</interface></node>";
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
           GDBusMethodInvocation* invocation, gpointer self) {
          static_cast<SilentSecretService*>(self)->held_.push_back(invocation);  // never answered
        },
        nullptr, nullptr, {}};
    bool owned = false;
    if (bus && g_dbus_connection_register_object(bus, "/org/freedesktop/secrets", node->interfaces[0], &vtable, this,
                                                 nullptr, nullptr) > 0) {
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.secrets", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
          nullptr, nullptr);
      if (reply) {
        guint32 code = 0;
        g_variant_get(reply, "(u)", &code);
        owned = code == 1;  // the primary owner
        g_variant_unref(reply);
      }
    }
    if (error) g_error_free(error);
    loop_ = g_main_loop_new(context, FALSE);
    {
      std::lock_guard held(lock_);
      state_ = owned ? State::serving : State::failed;
    }
    ready_.notify_all();
    if (owned) g_main_loop_run(loop_);
    for (auto* invocation : held_)
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "shutting down");
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    g_dbus_node_info_unref(node);
    if (bus) {
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::thread thread_;
  std::mutex lock_;
  std::condition_variable ready_;
  State state_ = State::starting;
  GMainLoop* loop_ = nullptr;
  std::vector<GDBusMethodInvocation*> held_;
};

TEST(SilentKeyring, AKeyringThatNeverAnswersIsGivenUpAfterTheTimeOut) {
  SilentSecretService service;
  ASSERT_TRUE(service.serving());
  secrets::keyring::set_timeouts_for_tests(300ms, 300ms);
  test_support::TempDir dir;
  ::setenv("MURRELET_DATA_DIR", dir.path().c_str(), 1);
  test_support::LogCapture log;

  // Each call ends with "no back-end" instead of waiting on the keyring; the
  // limit checked here is far above the time-out and far below the bus's own.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(secrets::keyring::read("openai"), std::unexpected(secrets::SecretError::no_backend()));
  EXPECT_EQ(secrets::keyring::write("openai", "sk-silent"), std::unexpected(secrets::SecretError::no_backend()));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);

  // The probe gives up the same way and says why it steps down to the vault.
  EXPECT_EQ(call("secret_backend", json::object()), json("encryptedFile"));
  EXPECT_TRUE(log.has(logging::Level::warn, "the OS keyring cannot be used (the Secret Service did not answer in time)"));
  EXPECT_EQ(call("set_provider_key", json{{"provider", "xai"}, {"key", "sk-silent"}}), json(nullptr));
  EXPECT_EQ(stored("xai"), "sk-silent");
  expect_no_key_in(log, "sk-silent");
  ::unsetenv("MURRELET_DATA_DIR");
}

}  // namespace
