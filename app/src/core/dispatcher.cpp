/*
 * Maps each command name the page can call to its handler and the kind of thread it runs on, then
 * runs it and delivers one answer. dispatch() looks the name up in a constant table, packs the
 * arguments and callbacks into a closure, and runs that closure in place or hands it to the
 * runtime. The closure builds the Call and answers through the JSON or the bytes callback,
 * depending on which handler the entry has. The table is never modified, so lookups need no lock
 * and pointers to its entries stay valid for the life of the process.
 */
#include "core/dispatcher.h"

#include <array>

#include "audio/commands.h"
#include "core/core_commands.h"
#include "notes/commands.h"
#include "recordings/commands.h"
#include "store/commands.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "service/commands.h"
#include "settings/commands.h"
#include "shell/commands.h"
#include "models/commands.h"
#include "writing/commands.h"
#include "transcribe/commands.h"

namespace dispatcher {
namespace {

using enum Thread;

// `blocking` marks every command that may take long: it runs on the blocking
// pool, which grows a thread for it, so the workers stay free for the pad and
// History however many downloads, cloud passes or repair windows are waiting.
constexpr std::array kTable = {
    // Application core
    Entry{"open_microphone_settings", main, core_commands::open_microphone_settings},
    Entry{"direct_import_offer", task, core_commands::direct_import_offer},
    Entry{"direct_import_decline", task, core_commands::direct_import_decline},
    Entry{"direct_import_copy", task, core_commands::direct_import_copy},
    Entry{"page_log", task, core_commands::page_log},
    // Settings
    Entry{"save_settings_over_failed_read", task, settings::commands::save_settings_over_failed_read},
    Entry{"load_settings_retrying", task, settings::commands::load_settings_retrying},
    Entry{"confirm_retention", task, settings::commands::confirm_retention},
    Entry{"update_settings", task, settings::commands::update_settings},
    Entry{"save_settings", task, settings::commands::save_settings},
    Entry{"load_settings", task, settings::commands::load_settings},
    // Note store
    Entry{"clear_history_entries", task, store::commands::clear_history_entries},
    Entry{"history_to_clear", task, store::commands::history_to_clear},
    Entry{"clear_history", task, store::commands::clear_history},
    Entry{"delete_history_entry", task, store::commands::delete_history_entry},
    Entry{"export_history_entry", task, store::commands::export_history_entry},
    Entry{"reveal_history_entry_file", main, store::commands::reveal_history_entry_file},
    Entry{"set_history_label", task, store::commands::set_history_label},
    Entry{"set_history_pinned", task, store::commands::set_history_pinned},
    Entry{"forget_pad_origin", task, store::commands::forget_pad_origin},
    Entry{"restore_history_entry", task, store::commands::restore_history_entry},
    Entry{"search_history", task, store::commands::search_history},
    Entry{"read_history_entry", task, store::commands::read_history_entry},
    Entry{"list_history", task, store::commands::list_history},
    Entry{"commit_text_now", task, store::commands::commit_text_now},
    Entry{"commit_pad", task, store::commands::commit_pad},
    Entry{"write_pad", task, store::commands::write_pad},
    Entry{"acknowledge_pad_set_aside", task, store::commands::acknowledge_pad_set_aside},
    Entry{"read_pad", task, store::commands::read_pad},
    // Notes folder, retention and dictionary
    Entry{"apply_retention", task, notes::commands::apply_retention},
    Entry{"retention_preview", task, notes::commands::retention_preview},
    Entry{"older_notes_left_behind", task, notes::commands::older_notes_left_behind},
    Entry{"defer_deletion", main, notes::commands::defer_deletion},
    Entry{"cancel_deferred_deletion", main, notes::commands::cancel_deferred_deletion},
    Entry{"open_notes_folder", main, notes::commands::open_notes_folder},
    Entry{"recheck_notes", task, notes::commands::recheck_notes},
    // Only copies the status settled before the window was built, so the page's
    // first render never waits behind the worker pool's start-up work.
    Entry{"notes_status", main, notes::commands::notes_status},
    Entry{"choose_notes_folder", task, notes::commands::choose_notes_folder},
    Entry{"read_dictionary", task, notes::commands::read_dictionary},
    Entry{"add_word", task, notes::commands::add_word},
    Entry{"remove_word", task, notes::commands::remove_word},
    // Speech and repair models
    Entry{"model_catalogue", task, models::model_catalogue},
    Entry{"model_download", blocking, models::model_download},
    Entry{"model_cancel_download", main, models::model_cancel_download},
    Entry{"model_delete", blocking, models::model_delete},
    // Speech recognition
    Entry{"dictation_model_id", main, transcribe::commands::dictation_model_id},
    Entry{"retranscribe_recording", task, transcribe::commands::retranscribe_recording},
    Entry{"cloud_transcribe_recording", blocking, transcribe::commands::cloud_transcribe_recording},
    // Audio capture and dictation
    Entry{"audio_devices", task, audio::commands::audio_devices},
    Entry{"dictation_start", task, audio::commands::dictation_start},
    Entry{"dictation_stop", task, audio::commands::dictation_stop},
    Entry{"dictation_cancel", task, audio::commands::dictation_cancel},
    Entry{"dictation_ready_cue", task, audio::commands::dictation_ready_cue},
    Entry{"dictation_retry_cloud", task, audio::commands::dictation_retry_cloud},
    Entry{"dictation_monitor_start", task, audio::commands::dictation_monitor_start},
    Entry{"dictation_monitor_stop", task, audio::commands::dictation_monitor_stop},
    // Recordings
    Entry{"list_recordings", task, recordings::commands::list_recordings},
    Entry{"recovered_recordings", task, recordings::commands::recovered_recordings},
    Entry{"search_recordings", task, recordings::commands::search_recordings},
    Entry{"recordings_to_clear", task, recordings::commands::recordings_to_clear},
    Entry{"read_recording_transcript", task, recordings::commands::read_recording_transcript},
    Entry{"read_recording_audio", task, nullptr, recordings::commands::read_recording_audio},
    Entry{"set_recording_label", task, recordings::commands::set_recording_label},
    Entry{"set_recording_pinned", task, recordings::commands::set_recording_pinned},
    Entry{"delete_recording", task, recordings::commands::delete_recording},
    Entry{"discard_recording", task, recordings::commands::discard_recording},
    Entry{"clear_recordings", task, recordings::commands::clear_recordings},
    Entry{"export_recording_audio", task, recordings::commands::export_recording_audio},
    Entry{"reveal_recording_file", main, recordings::commands::reveal_recording_file},
    // Writing help
    Entry{"list_providers", main, writing::commands::list_providers},
    Entry{"provider_complete", blocking, writing::commands::provider_complete},
    Entry{"provider_cancel", main, writing::commands::provider_cancel},
    Entry{"provider_release", main, writing::commands::provider_release},
    Entry{"local_complete", blocking, writing::commands::local_complete},
    Entry{"local_repair_status", blocking, writing::commands::local_repair_status},
    Entry{"local_repair_benchmark", blocking, writing::commands::local_repair_benchmark},
    Entry{"local_repair_warm", task, writing::commands::local_repair_warm},
    Entry{"secret_backend", blocking, writing::commands::secret_backend},
    Entry{"has_provider_key", blocking, writing::commands::has_provider_key},
    Entry{"set_provider_key", blocking, writing::commands::set_provider_key},
    Entry{"clear_provider_key", blocking, writing::commands::clear_provider_key},
    // Desktop shell
    Entry{"set_mode", main, shell::commands::set_mode},
    Entry{"toggle_mode", main, shell::commands::toggle_mode},
    Entry{"get_window_state", main, shell::commands::get_window_state},
    Entry{"restore_default_size", main, shell::commands::restore_default_size},
    Entry{"is_cursor_in_window", main, shell::commands::is_cursor_in_window},
    Entry{"set_dock_corner", main, shell::commands::set_dock_corner},
    Entry{"set_always_on_top", main, shell::commands::set_always_on_top},
    Entry{"set_snap_enabled", main, shell::commands::set_snap_enabled},
    Entry{"set_dictation_active", main, shell::commands::set_dictation_active},
    Entry{"set_native_labels", main, shell::commands::set_native_labels},
    Entry{"sync_dictate_shortcut", main, shell::commands::sync_dictate_shortcut},
    Entry{"rebind_shortcut", main, shell::commands::rebind_shortcut},
    Entry{"shortcut_notices", main, shell::commands::shortcut_notices},
    Entry{"shortcuts_need_focus", task, shell::commands::shortcuts_need_focus},
    Entry{"webview_listening", task, shell::commands::webview_listening},
    Entry{"tray_available", task, shell::commands::tray_available},
    Entry{"webview_render_failed", task, shell::commands::webview_render_failed},
    Entry{"set_native_spellcheck", task, shell::commands::set_native_spellcheck},
    Entry{"spelling_guesses", task, shell::commands::spelling_guesses},
    Entry{"restart_for_spelling", main, shell::commands::restart_for_spelling},
    Entry{"open_language_settings", main, shell::commands::open_language_settings},
    Entry{"login_item_state", task, shell::commands::login_item_state},
    Entry{"set_login_item", task, shell::commands::set_login_item},
    // Diagnostic reports and updates
    Entry{"report_context", task, service::commands::report_context},
    Entry{"report_send", blocking, service::commands::report_send},
    Entry{"update_check", blocking, service::commands::update_check},
    Entry{"update_download", blocking, service::commands::update_download},
    Entry{"update_install", blocking, service::commands::update_install},
};
// The array takes its size from its initialisers, so adding or removing an entry stops the build
// until this number is changed too. Only the count is checked: names must be kept unique by hand,
// because find() returns the first match and a second entry of the same name would never be
// reached.
static_assert(kTable.size() == 109);

}  // namespace

// A view of the table itself, not a copy. It has static storage, so the span may be kept, and its
// order is the order written above.
std::span<const Entry> table() { return kTable; }

// Returns a pointer into the table, which the caller must not free, or null for an unknown name.
// The comparison is exact and by case, so "Page_log" does not find "page_log".
const Entry* find(std::string_view name) {
  // A linear scan is enough for a table this small, and it lets entries stay grouped by subsystem
  // instead of sorted by name.
  for (const auto& entry : kTable)
    if (entry.name == name) return &entry;
  return nullptr;
}

// Returns false only for an unknown name, and then neither callback is called, so the caller must
// answer the page itself. True means that the command was found, not that it succeeded: its errors
// arrive through the callback. For a main command the answer comes before this returns; for the
// others it may come before or after, on another thread. Whatever the callbacks refer to must
// therefore last until the answer, as in dispatch_test::call, which waits on its future before its
// promise goes out of scope.
bool dispatch(AppContext& app, std::string_view name, const command::json& payload,
              std::function<void(command::Result)> respond,
              std::function<void(command::BytesResult)> respond_bytes) {
  const Entry* entry = find(name);
  if (!entry) return false;
  // The closure can outlive this call, so it owns what it needs: the name is copied out of its
  // string_view, the payload is copied and the callbacks are moved in. A captured view or payload
  // reference could dangle by the time a worker runs. Two captures are not owned: entry points
  // into the static table, and app is a reference, so the context must outlive all queued
  // commands.
  auto run = [entry, &app, name = std::string(name), payload, respond = std::move(respond),
              respond_bytes = std::move(respond_bytes)]() mutable {
    // Built when the command runs, from the closure's own copies, so the handler reads its
    // arguments on the thread it was assigned to. The name goes in twice, once for the call and
    // once for its arguments.
    command::Call call{name, command::Args(name, payload), app};
    // The bytes handler decides the route. read_recording_audio has a null JSON handler and a
    // bytes handler, so it must take this branch; page_log gives no bytes handler and takes the
    // other. An entry with both would use only the bytes one.
    if (entry->bytes_handler) {
      // Failures of a bytes command come back here as well, inside the BytesResult, so respond is
      // not called for it. A caller has to handle errors in both callbacks.
      respond_bytes(command::guarded([&] { return entry->bytes_handler(call); }));
    } else {
      // Only the handler runs inside guarded(); the callback is called with its result afterwards,
      // so an exception thrown by respond itself is not covered.
      respond(command::guarded([&] { return entry->handler(call); }));
    }
  };
  // There is no default case, so a new Thread value needs its own case here. Without one the
  // closure would be dropped and dispatch() would still return true, leaving the caller waiting
  // for an answer that never comes.
  switch (entry->thread) {
    // Runs on the calling thread without switching to another, so dispatch() has to be called from
    // the main thread for these entries to run there. A slow handler here holds up the caller
    // until it is done.
    case Thread::main: run(); break;
    // The closure is moved, not copied, so the payload and the callbacks are handed over and must
    // not be used here afterwards.
    case Thread::task: runtime::spawn(std::move(run)); break;
    // Keeps long work apart from the commands that control it: model_download waits here while
    // model_cancel_download runs on the main thread, so a cancel does not queue behind the
    // download it is meant to stop.
    case Thread::blocking: runtime::spawn_blocking(std::move(run)); break;
  }
  return true;
}

}  // namespace dispatcher
