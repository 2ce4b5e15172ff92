/*
 * Fills the report code's inputs from the running program: where data lives, the endpoint, which
 * folder names to scrub and which models dictation uses. The environment and the log tail share
 * one lookup for the notes folder, which tries the open store first and the settings second.
 */
#include "service/app_reports.h"

#include "base/paths.h"
#include "models/catalogue.h"
#include "notes/notes.h"
#include "platform/log.h"
#include "service/flusher.h"
#include "service/scrub.h"
#include "settings/read.h"
#include "store/store.h"

namespace report {
namespace {

// The open notes folder, else the one the settings name; empty when neither.
std::string notes_folder(AppContext& app, const settings::Settings* record) {
  if (app.notes)
    if (auto store = app.notes->current()) return store->folder().string();
  // A caller that has already loaded the settings passes them in, which spares a second load; null
  // means they are loaded here.
  if (record) return record->notesFolder.value_or("");
  return settings::load_settings(app).notesFolder.value_or("");
}

DictationLookups dictation_lookups() {
  DictationLookups lookups;
  lookups.local_model = []() -> std::expected<std::string, std::string> {
    auto loaded = models::catalogue::load_all();
    auto it = loaded.language_modes.find("english");
    // report_dictation turns this error into an empty model name.
    if (it == loaded.language_modes.end()) return std::unexpected(std::string("the catalogue names no English model"));
    return it->second;
  };
  // Of the built-in cloud providers only OpenAI transcribes.
  lookups.cloud_model = [](std::string_view provider) -> std::optional<std::string> {
    if (provider == "openai") return std::string("gpt-transcribe");
    return std::nullopt;
  };
  return lookups;
}

}  // namespace

Environment environment_for(AppContext& app) {
  Environment env;
  env.data_dir = paths::data_dir_or_cwd();
  env.endpoint = endpoint();
  env.configured = endpoint_configured();
  // Notes stand before home, the same order log_tail uses.
  env.scrub = {{notes_folder(app, nullptr), std::string(kNotesPlaceholder)}, {home_dir(), "~"}};
  return env;
}

ReportContext collect_context(AppContext& app) {
  ReportContext context;
  context.device = device_info();
  // One load serves both the notes folder and the dictation block.
  const settings::Settings record = settings::load_settings(app);
  context.log = log_tail(logging::default_directory(), home_dir(), notes_folder(app, &record));
  context.dictation = report_dictation(record.transcriptionProvider, record.transcriptionLanguage, dictation_lookups());
  return context;
}

void start_outbox_flusher(AppContext& app) {
  // The lambda holds app by reference, so app must outlive it; each call builds a fresh
  // environment.
  spawn_outbox_flusher([&app] { return environment_for(app); });
}

}  // namespace report
