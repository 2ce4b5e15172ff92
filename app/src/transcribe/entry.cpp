/*
 * Gathers from the application context what a dictation needs and hands it to the local session or
 * the cloud pass. The local path cannot do without the resident model and fails when it is absent,
 * while the cloud path makes do with a registry of its own.
 */
#include "transcribe/entry.h"

#include "base/context.h"
#include "base/paths.h"
#include "settings/settings.h"
#include "transcribe/cloud_session.h"
#include "transcribe/links.h"
#include "transcribe/recognizer.h"
#include "transcribe/resident.h"

namespace transcribe {

// Calls the overload that takes a language, not itself.
std::expected<std::string, TranscribeError> resolve_model_id() {
  return resolve_model_id(settings::DictationLanguage::english);
}

std::expected<session::FrameSender, std::string> start_recognition(AppContext& app,
                                                                   const std::filesystem::path& data_dir,
                                                                   const std::string& model_id,
                                                                   const std::string& recording_id,
                                                                   std::shared_ptr<session::CueGate> gate) {
  if (!app.resident_model) return std::unexpected(std::string("speech recognition is not running"));
  return session::start(default_links(app), data_dir, app.resident_model, model_id, recording_id, std::move(gate));
}

void run_cloud_pass(AppContext& app, const std::string& provider, const std::string& recording_id,
                    std::optional<std::string> language) {
  // Without the program's registry (a context not set up by start-up) the pass
  // still runs; it just cannot be cancelled from elsewhere.
  auto in_flight = app.in_flight ? app.in_flight : std::make_shared<providers::InFlight>();
  // The data folder is passed on unchecked, error included; the pass tests it before it stores or
  // drops anything. The named fields must keep the order in which Pass declares them.
  cloud_session::run(cloud_session::Pass{
      .links = default_links(app),
      .data_dir = paths::data_dir(),
      .in_flight = std::move(in_flight),
      .provider_id = provider,
      .recording_id = recording_id,
      .language = std::move(language),
      .cloud = cloud::program_options(),
  });
}

}  // namespace transcribe
