#include "core/run.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "audio/engine.h"
#include "core/app_core.h"
#include "core/audio_links.h"
#include "core/speech_links.h"
#include "core/desktop_services.h"
#include "core/dispatcher.h"
#include "recordings/install.h"
#include "base/paths.h"
#include "platform/config.h"
#include "platform/log.h"
#include "platform/plugins.h"
#include "platform/shell.h"
#include "writing/in_flight.h"
#include "writing/local_llm.h"
#include "transcribe/resident.h"
#include "service/updates.h"
#include "shell/window_mode.h"

namespace run {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

// The build's updater settings; the end-to-end tests may name a loopback
// endpoint and a key made for the test, and only in the test mode.
shell::updater::Settings updater_settings() {
  auto settings = shell::updater::built_in();
  // A package waits on the data directory's disk, never in /tmp, which may be memory.
  settings.download_dir = paths::data_dir_or_cwd();
  if (!e2e::enabled()) return settings;
  if (const char* endpoint = std::getenv("MURRELET_UPDATE_ENDPOINT"); endpoint && *endpoint) settings.endpoints = {endpoint};
  if (const char* key = std::getenv("MURRELET_UPDATE_PUBKEY"); key && *key) settings.public_key = key;
  return settings;
}

struct ContextJob {
  std::optional<GeneratedContext> result;
  bool panicked = false;
};

// Builds the generated context on its own thread with a large stack.
std::optional<GeneratedContext> build_context() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        pthread_setname_np(pthread_self(), "generate-ctx");
        try {
          j->result = inner();
        } catch (const std::exception& e) {
          std::fprintf(stderr, "murrelet: building the generated context failed: %s\n", e.what());
          j->panicked = true;
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  if (job.panicked || !job.result) {
    std::fprintf(stderr, "murrelet: the generated context panicked during creation\n");
    std::exit(101);
  }
  return job.result;
}

}  // namespace

GeneratedContext inner() {
  const auto& config = shell::config::get();
  return GeneratedContext{config.product_name, config.identifier, config.version};
}

int run(std::vector<std::string> args) {
  logging::init({.directory = logging::default_directory()});
  const bool test_mode = e2e::enabled();

  // Shared state lives for the whole process; handlers keep references to it.
  static AppContext app;
  app.args = args;
  app.events = shell::emitter();
  app.audio = std::make_shared<audio::AudioEngine>(audio_links::peers(app));
  app.in_flight = std::make_shared<providers::InFlight>();
  app.local_llm = std::make_shared<local_llm::LocalLlm>();
  app.resident_model = transcribe::resident::ResidentModel::create();
  app.updates = std::make_shared<updates::imp::Updates>(updates::imp::Hooks{
      .build_updater = [] { return shell::updater::Updater::build(updater_settings()); },
      .dictation_active = [] { return window_mode::dictation_pill().active(); },
      .audio_in_use = [] { return app.audio && app.audio->in_use(); },
      .restart = restart::restart_app,
  });

  build_context();
  desktop_services::install();
  audio::install_recordings(app);
  audio_links::install_recording_users(app);
  app_core::install_reload_stop(app);
  speech_links::install(app);

  shell::Handlers handlers;
  handlers.setup = [] { app_core::setup(app); };
  handlers.run_event = [](shell::RunEvent e) { app_core::on_run_event(app, e); };
  handlers.window_event = [](std::string_view label, shell::WindowEvent e) {
    app_core::on_window_event(app, label, e);
  };
  handlers.page_load = [](shell::PageLoad e) { app_core::on_page_load(app, e); };
  handlers.start_state = [] { return app_core::page_start_state(app); };
  handlers.second_launch = [](std::vector<std::string> launch_args, std::string) {
    app_core::on_second_launch(app, launch_args);
  };
  handlers.command = [](shell::CommandCall&& call) {
    return dispatcher::dispatch(app, call.name, call.args, std::move(call.respond), std::move(call.respond_bytes));
  };
  // Test only: MURRELET_E2E_HANDOVER keeps the single-instance hand-over in the
  // test mode, so a test can hand a second launch to the running program.
  const bool handover = !test_mode || e2e::enabled_for(std::getenv("MURRELET_E2E_HANDOVER"));
  return shell::run(shell::Options{.single_instance = handover, .args = std::move(args), .test_mode = test_mode},
                    std::move(handlers));
}

}  // namespace run
