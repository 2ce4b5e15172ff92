// The setup handler and the start-up retention thread.
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "core/app_core.h"
#include "core/data_lock.h"
#include "core/launch_flags.h"
#include "base/paths.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "models/engine.h"
#include "notes/notes.h"
#include "notes/pending_deletions.h"
#include "notes/retention.h"
#include "recordings/retention.h"
#include "recordings/store.h"
#include "platform/shell.h"
#include "service/app_reports.h"
#include "settings/read.h"
#include "settings/window_cache.h"
#include "shell/actions.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/webview_health.h"
#include "shell/window_mode.h"
#include "shell/wm.h"
#include "shell/window_state.h"
#include "shell/spellcheck.h"
#include "models/transport.h"
#include "writing/completion.h"
#include "writing/local_llm.h"
#include "writing/provider_table.h"

namespace app_core {
namespace {

constexpr std::string_view kTarget = "murrelet_lib";

// The optional-value form the start-up line uses: Some("x11") or None.
std::string optional_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return "None";
  return fmt::format("Some(\"{}\")", value);
}

void startup_retention(AppContext& app) {
  const settings::Settings record = settings::load_settings(app);
  // Recordings first, then History; a failure in one leaves the other to run.
  if (auto dir = paths::data_dir(); !dir) {
    logging::error(kTarget, "audio retention: could not resolve the data directory: {}", dir.error());
  } else {
    audio::recording::sweep_temp_files(*dir);
    auto counts = audio::recording::enforce_retention_from_settings(*dir, record, {});
    if (counts.removed > 0 && app.events) {
      try {
        app.events->emit("recordings-changed", nullptr);
      } catch (...) {
        // A page that cannot be told changes nothing here.
      }
    }
  }
  retention::history_at_launch(app);
}

// Test only: MURRELET_E2E_PROVIDER_URL and MURRELET_E2E_MODEL_URL lead the
// providers' completions and the models' downloads to a loopback service of
// the end-to-end tests (a model's "https://host/path" becomes "<url>/host/path").
std::optional<std::string> test_service_url(const char* name) {
  const char* url = e2e::enabled() ? std::getenv(name) : nullptr;
  if (!url || !*url) return std::nullopt;
  return std::string(url);
}

void use_test_provider_service() {
  auto url = test_service_url("MURRELET_E2E_PROVIDER_URL");
  if (!url) return;
  platform::http::ClientConfig config;
  config.max_redirects = 0;
  for (const auto& provider : providers::table()) config.test_base_urls.emplace_back(provider.api_base, *url);
  providers::configure_client_for_tests(std::move(config));
}

models::EngineOptions models_options() {
  models::EngineOptions options;
  if (auto url = test_service_url("MURRELET_E2E_MODEL_URL")) {
    options.http = models::transport::HttpTransport::default_config();
    options.http->test_base_urls.emplace_back("https://", *url + "/");
  }
  return options;
}

}  // namespace

void setup(AppContext& app) {
  restart::forget_launch_actions();
  const bool test_mode = e2e::enabled();
  if (!test_mode) data_lock::hold_or_exit();

  app.window_state = window_state::StateStore::load(app);
  settings::watch_window_settings(app);
  app.pending_deletions = std::make_shared<pending_deletions::PendingDeletions>();
  // The tray's "hide" item follows the notes folder becoming ready.
  notes::set_ready_listener([](AppContext& ready) {
    tray::refresh_hide_item(ready, window_mode::store(ready)->get().mode == window_state::WindowMode::expanded);
  });
  notes::init(app);
  use_test_provider_service();
  if (auto engine = models::ModelsEngine::create(models_options())) {
    app.models = std::move(*engine);
    // Deleting the repair model first stops the helper that may have it open.
    if (app.local_llm) local_llm::guard_model_deletion(*app.models, app.local_llm);
  } else {
    logging::error(kTarget, "could not build the models engine: {}", engine.error());
  }

  if (auto built = spellcheck::build_main_window(); !built) {
    logging::error(kTarget, "could not build the main window: {}", built.error());
  }
  if (shell::has_main_window()) {
    if (auto clear = shell::set_transparent_background(); !clear)
      logging::warn(kTarget, "could not set a transparent webview background: {}", clear.error());
    corners::imp::own();
    gestures::decline_os_arrangement();
    webview_health::keep_network_process_alive();
    webview_health::watch();
  }

  logging::info(kTarget, "GDK display {} (GDK_BACKEND={}, XDG_SESSION_TYPE={})", shell::display_type_name(),
                optional_env("GDK_BACKEND"), optional_env("XDG_SESSION_TYPE"));

  tray::watch_host(app);
  if (shell::has_main_window()) window_mode::restore_on_startup(app);
  // The page's first settings load applies the window settings (on top, hidden to the tray).
  settings::set_window_settings_applier(window_mode::apply_loaded_settings);
  if (shell::has_main_window()) system_changes::watch(app);

  if (!test_mode) {
    shortcut::register_default(app);
    shortcut::keep_trying_unclaimed(app);
    if (auto action = restart::first_launch_action(app.args)) {
      logging::info("murrelet_lib::shortcut", "launched with {}", restart::action_name(*action));
      shortcut::dispatch(app, restart::dispatch_name(*action));
    }
    if (auto built = tray::build(app); !built) logging::error(kTarget, "could not build the tray icon: {}", built.error());
  }

  if (auto started = runtime::spawn_named("retention-startup", [&app] { startup_retention(app); }); !started)
    logging::warn(kTarget, "could not start the startup retention thread: {}", started.error());

  if (!test_mode) {
    retention::spawn_periodic(app);
    report::start_outbox_flusher(app);
  }
  logging::info(kTarget, "murrelet ready");
}

}  // namespace app_core
