#pragma once
// The application context: every shared state object of the running program,
// created once at start-up in a fixed order and handed to command handlers and
// event handlers by reference. A member stays empty until its subsystem exists
// or when it could not be built; handlers check before use.
#include <memory>
#include <string>
#include <vector>

#include "base/events.h"

namespace settings { class WindowSettingsCache; }
namespace notes { class Notes; }
namespace pending_deletions { class PendingDeletions; }
namespace models { class ModelsEngine; }
namespace window_state { class StateStore; }
namespace audio { class AudioEngine; }
namespace providers { class InFlight; }
namespace local_llm { class LocalLlm; }
namespace transcribe::resident { class ResidentModel; }
namespace updates::imp { class Updates; }

struct AppContext {
  // How events reach the page; a Recorder until the shell provides the real one.
  std::shared_ptr<events::Emitter> events = std::make_shared<events::Recorder>();

  // The process's own command line, program path first (restarts use a filtered copy).
  std::vector<std::string> args;

  // Created in run, before the event loop (subsystems not built yet stay empty).
  // shortcut::ActiveShortcut, shortcut::LaunchShortcuts, shortcut::DictateClaim,
  // shortcut::WebviewListening, providers::InFlight, local_llm::LocalLlm,
  // audio::AudioEngine, transcribe::resident::ResidentModel,
  // window_mode::DictationPill
  std::shared_ptr<providers::InFlight> in_flight;
  std::shared_ptr<local_llm::LocalLlm> local_llm;
  std::shared_ptr<updates::imp::Updates> updates;

  // Created by the setup handler, in this order.
  std::shared_ptr<window_state::StateStore> window_state;
  std::shared_ptr<settings::WindowSettingsCache> window_settings;
  std::shared_ptr<pending_deletions::PendingDeletions> pending_deletions;
  std::shared_ptr<notes::Notes> notes;
  std::shared_ptr<models::ModelsEngine> models;
  // Created in run before the event loop: capture slot, cloud-pass mark, level monitor.
  std::shared_ptr<audio::AudioEngine> audio;
  std::shared_ptr<transcribe::resident::ResidentModel> resident_model;
};
