// What the program does on the events of the process, the window and the page,
// and when a later launch hands its arguments over.
#include "audio/dictation.h"
#include "audio/engine.h"
#include "core/app_core.h"
#include "core/launch_flags.h"
#include "notes/exit_deletions.h"
#include "models/engine.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "shell/actions.h"
#include "shell/listening.h"
#include "shell/shortcuts.h"
#include "shell/snap.h"
#include "shell/tray.h"
#include "shell/webview_health.h"
#include "shell/window_mode.h"
#include "shell/window_state.h"
#include "writing/in_flight.h"
#include "writing/keyring.h"
#include "writing/local_llm.h"

namespace app_core {
namespace {
constexpr std::string_view kTarget = "murrelet_lib";
}  // namespace

void on_run_event(AppContext& app, shell::RunEvent event) {
  switch (event) {
    case shell::RunEvent::exit_requested:
      before_exit(app);
      break;
    case shell::RunEvent::exit:
      logging::info(kTarget, "exiting");
      before_exit(app);
      break;
  }
}

void before_exit(AppContext& app) {
  // Each step must be safe to repeat: an ordinary quit runs this twice.
  // The microphone monitor and the repair helper join here as their owners arrive.
  // The window's place and mode, written whole; a second write repeats the first.
  if (app.window_state) app.window_state->save_now();
  // Deletions the page deferred and never committed; only the first run finds any.
  pending_deletions::carry_out_at_exit(app);
  // The level monitor closes its device; a dictation still running is kept as a recording.
  if (app.audio) audio::before_exit(*app.audio);
  // Keyring calls still waiting (an unlock prompt nobody answers) are cancelled
  // and their callers answered at once: quitting never waits on the keyring.
  secrets::keyring::stop();
  // Long jobs end now: provider and cloud passes, downloads (and any started
  // from here on, born cancelled).
  if (app.in_flight) app.in_flight->cancel_all();
  if (app.models) app.models->cancel_all_downloads();
  // No repair helper outlives the program: killed and reaped (up to 10 s).
  if (app.local_llm) app.local_llm->without_helper([] {});
  // The cancelled jobs answer within moments; waiting for them keeps them from
  // running into the process's teardown. A job that cannot be cancelled (a
  // local re-transcription) ends with the process.
  if (auto quiet = runtime::wait_for_blocking_work(std::chrono::seconds(3)); !quiet)
    logging::warn(kTarget, "{} long job(s) still running at exit", quiet.error());
}

void on_window_event(AppContext& app, std::string_view label, shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::resized:
      if (label == "main") window_mode::note_minimised(app);
      snap::on_resized(app);
      break;
    case shell::WindowEvent::moved:
      snap::on_moved(app);
      break;
    case shell::WindowEvent::focus_gained:
      shortcut::retry_unclaimed(app);
      break;
    case shell::WindowEvent::focus_lost:
      if (label == "main") tray::note_blur();
      break;
    case shell::WindowEvent::destroyed:
      if (app.window_state) app.window_state->save_now();
      break;
    case shell::WindowEvent::scale_changed:
      window_mode::replace(app, "after a scale change");
      break;
    default:
      break;
  }
}

void on_page_load(AppContext& app, shell::PageLoad event) {
  switch (event) {
    case shell::PageLoad::started:
      shortcut::webview_loading(app);
      webview_health::page_started(app);
      break;
    case shell::PageLoad::finished:
      webview_health::page_finished();
      break;
  }
}

void install_reload_stop(AppContext& app) {
  std::weak_ptr<audio::AudioEngine> engine = app.audio;
  webview_health::set_dictation_guard({
      .in_use = [engine] {
        auto held = engine.lock();
        return held && held->in_use();
      },
      // Runs on the async runtime, never in the page-load handler itself.
      .stop = [&app, engine]() -> std::expected<void, std::string> {
        auto held = engine.lock();
        if (!held) return std::unexpected(std::string("the audio engine is gone"));
        auto summary = audio::dictation_stop(app, *held);
        if (!summary) return std::unexpected(summary.error().message());
        return {};
      },
      .live_recording = [engine]() -> std::optional<std::string> {
        auto held = engine.lock();
        return held ? held->live_recording_id() : std::nullopt;
      },
  });
}

void on_second_launch(AppContext& app, const std::vector<std::string>& args) {
  if (auto action = restart::first_launch_action(args)) {
    logging::info("murrelet_lib::shortcut", "asked from the command line: {}", restart::action_name(*action));
    // The actions hand their window work to the main thread themselves.
    shortcut::dispatch(app, restart::dispatch_name(*action));
    return;
  }
  shell::post_to_main([&app] { window_mode::surface_on_second_launch(app); });
}

}  // namespace app_core

namespace restart {

void forget_launch_actions() {
  auto remembered = shell::remembered_args();
  auto filtered = without_launch_actions(remembered);
  if (filtered.size() != remembered.size()) shell::set_remembered_args(std::move(filtered));
}

void restart_app(std::string_view reason) {
  logging::info("murrelet_lib::restart", "restarting murrelet: {}", reason);
  shell::request_restart();
}

}  // namespace restart
