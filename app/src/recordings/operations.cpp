/*
 * Carries out the recording operations by resolving the data directory, asking the hooks which
 * recordings are in use, and passing both to the recording store. Errors stop an operation before
 * it touches any recording, so a failing hook blocks listing, clearing and retention alike. Two
 * process-wide values, the usage hooks and the file revealer, each sit behind their own mutex and
 * are copied out before they are called. Deleting and clearing also cancel the matching deferred
 * deletion once the store has been called.
 */
#include "recordings/operations.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "base/context.h"
#include "base/export_destination.h"
#include "base/paths.h"
#include "notes/pending_deletions.h"
#include "platform/runtime.h"
#include "recordings/files.h"
#include "recordings/flac.h"
#include "recordings/in_use.h"
#include "recordings/retention.h"
#include "recordings/wav.h"
#include "recordings/writer.h"
#include "settings/read.h"

namespace audio {
namespace fs = std::filesystem;
namespace {

std::mutex g_revealer_lock;
FileRevealer g_revealer;

// Guards g_users for assignment and copying only. The hooks themselves run on a copy after the
// lock is released, so a slow hook does not hold up the setters.
std::mutex g_users_lock;
RecordingUsers g_users;

// An unset hook counts as a successful answer of "none"; calling an empty std::function would
// throw std::bad_function_call. A failure of the hook is passed on as it is.
std::expected<std::optional<std::string>, std::string> ask(
    const std::function<std::expected<std::optional<std::string>, std::string>()>& hook) {
  if (!hook) return std::optional<std::string>{};
  return hook();
}

std::expected<std::set<std::string>, std::string> exclusions_or_error(AppContext& app) {
  return retention_exclusions(app);
}

// Does nothing when the context has no pending_deletions, so deleting and clearing also work
// without a deferral queue.
void cancel_deferred(AppContext& app, pending_deletions::PendingDeletion deletion) {
  if (app.pending_deletions) app.pending_deletions->cancel(deletion);
}

// Converts seconds to milliseconds without wrapping. The largest input that still fits is
// 18446744073709551, giving 18446744073709551000; one second more returns the maximum instead of a
// small wrapped number, which would move a cut-off far too late.
std::uint64_t saturating_ms(std::uint64_t secs) {
  if (secs > std::numeric_limits<std::uint64_t>::max() / 1000) return std::numeric_limits<std::uint64_t>::max();
  return secs * 1000;
}

}  // namespace

std::expected<fs::path, AudioError> recordings_data_dir() {
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(AudioError::storage(dir.error()));
  return *dir;
}

void set_live_capture_hook(std::function<std::expected<std::optional<std::string>, std::string>()> hook) {
  std::lock_guard held(g_users_lock);
  g_users.live_capture = std::move(hook);
}

void set_cloud_pass_hook(std::function<std::expected<std::optional<std::string>, std::string>()> hook) {
  std::lock_guard held(g_users_lock);
  g_users.cloud_pass = std::move(hook);
}

void set_retranscribing_hook(std::function<std::expected<std::set<std::string>, std::string>()> hook) {
  std::lock_guard held(g_users_lock);
  g_users.retranscribing = std::move(hook);
}

// Returns a copy made under the lock, so the caller sees the three hooks as they stood at one
// moment and can call them without holding it.
RecordingUsers recording_users() {
  std::lock_guard held(g_users_lock);
  return g_users;
}

// Success with an empty optional means that nothing is being captured, while a hook failure
// becomes an AudioError of the unknown kind. Callers must check for the failure first.
std::expected<std::optional<std::string>, AudioError> live_recording(AppContext&) {
  auto live = ask(recording_users().live_capture);
  if (!live) return std::unexpected(AudioError::unknown(live.error()));
  return *live;
}

// Builds the union of the three answers; an id reported twice appears once. The first failing hook
// ends it with an error rather than a partial set, since a missing id would leave a recording in
// use open to removal.
std::expected<std::set<std::string>, std::string> retention_exclusions(AppContext&) {
  std::set<std::string> ids;
  const RecordingUsers users = recording_users();
  auto live = ask(users.live_capture);
  if (!live) return std::unexpected(live.error());
  // The first dereference opens the expected and the second the optional inside it, so an idle
  // capture adds no id.
  if (*live) ids.insert(**live);
  auto cloud = ask(users.cloud_pass);
  if (!cloud) return std::unexpected(cloud.error());
  if (*cloud) ids.insert(**cloud);
  if (users.retranscribing) {
    auto again = users.retranscribing();
    if (!again) return std::unexpected(again.error());
    ids.insert(again->begin(), again->end());
  }
  return ids;
}

void hide_live_capture_session(std::vector<recording::RecordingMeta>& rows, const std::optional<std::string>& live) {
  if (!live) return;
  std::erase_if(rows, [&](const recording::RecordingMeta& row) { return row.id == *live; });
}

std::expected<std::vector<recording::RecordingMeta>, AudioError> list_recordings(AppContext& app) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // A failing capture hook fails the whole listing, so a live recording does not slip into the
  // rows unnoticed.
  auto live = live_recording(app);
  if (!live) return std::unexpected(live.error());
  auto rows = recording::list(*dir);
  hide_live_capture_session(rows, *live);
  return rows;
}

std::expected<std::vector<std::string>, AudioError> search_recordings(AppContext& app, std::string_view query) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto live = live_recording(app);
  if (!live) return std::unexpected(live.error());
  auto ids = recording::search(*dir, query);
  // Search returns bare ids, so the live one is erased by value here instead of through
  // hide_live_capture_session.
  if (*live) std::erase(ids, **live);
  return ids;
}

std::expected<std::string, AudioError> read_recording_transcript(AppContext&, std::string_view id) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::transcript(*dir, id);
}

std::expected<std::vector<std::uint8_t>, AudioError> read_recording_audio(AppContext&, std::string_view id) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::wav_bytes(*dir, id);
}

std::expected<void, AudioError> export_audio(AppContext&, std::string_view id, std::string_view path) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // The destination is checked before the recording is looked up, so a wrong extension is reported
  // even when the id is bad too, and no audio is prepared for a path that cannot be used.
  auto destination = exports::destination(path, {"flac"});
  if (!destination) return std::unexpected(AudioError::storage(destination.error()));
  auto source = recording::audio_for_encoding(*dir, id);
  if (!source) return std::unexpected(source.error());
  auto written = flac::write_flac_from_pcm_file(source->path, *destination, source->sample_rate, source->channels);
  if (!written)
    return std::unexpected(AudioError::storage(fmt::format("could not export the audio to {}: {}", path, written.error())));
  return {};
}

// Blocks the calling thread until the pool task has stored its result in the promise. The task
// captures app by reference, which relies on this wait: app must outlive the task. The id and path
// are moved into the task, so it owns its own strings.
std::expected<void, AudioError> export_recording_audio(AppContext& app, std::string id, std::string path) {
  auto done = std::make_shared<std::promise<std::expected<void, AudioError>>>();
  auto answer = done->get_future();
  runtime::spawn_blocking([&app, done, id = std::move(id), path = std::move(path)] {
    // Exceptions are turned into error results inside the task, because without a stored value the
    // waiting caller would get no answer.
    try {
      done->set_value(export_audio(app, id, path));
    } catch (const std::exception& e) {
      done->set_value(std::unexpected(AudioError::unknown(fmt::format("the export task failed: {}", e.what()))));
    } catch (...) {
      done->set_value(std::unexpected(AudioError::unknown("the export task failed")));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return std::unexpected(AudioError::unknown(fmt::format("the export task ended without a result: {}", e.what())));
  }
}

std::expected<void, AudioError> reveal_recording_file(AppContext&, std::string_view id) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  auto file = recording::audio_file(*dir, id);
  if (!file) return std::unexpected(file.error());
  // The revealer is copied under the lock and called after it, so set_file_revealer is not blocked
  // while a file manager is being opened.
  FileRevealer revealer;
  {
    std::lock_guard held(g_revealer_lock);
    revealer = g_revealer;
  }
  if (!revealer) return std::unexpected(AudioError::storage("could not show the dictation's file: no file manager in this build"));
  std::error_code ec;
  // canonical gives an absolute path with symbolic links resolved, and fails if the file does not
  // exist, so a missing file is reported before the revealer is called.
  fs::path resolved = fs::canonical(*file, ec);
  if (ec) return std::unexpected(AudioError::storage("could not show the dictation's file: " + ec.message()));
  if (auto shown = revealer(resolved); !shown)
    return std::unexpected(AudioError::storage("could not show the dictation's file: " + shown.error()));
  return {};
}

std::expected<void, AudioError> set_recording_label(AppContext&, std::string_view id, std::optional<std::string> label) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::set_label(*dir, id, std::move(label));
}

std::expected<void, AudioError> set_recording_pinned(AppContext&, std::string_view id, bool pinned) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::set_pinned(*dir, id, pinned);
}

std::expected<void, AudioError> discard_recording(AppContext&, std::string_view id) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::discard(*dir, id);
}

std::expected<void, AudioError> delete_recording(AppContext& app, std::string_view id) {
  // The outcome is kept aside and returned whatever happens to the deferral. A refusal for another
  // reason, such as a malformed id, still cancels the deferred deletion, so it is not retried
  // later.
  auto outcome = discard_recording(app, id);
  // A recording still being written keeps its deferred deletion, so the
  // deletion is not forgotten once the recording ends.
  if (recording::is_being_written(id)) return outcome;
  cancel_deferred(app, pending_deletions::PendingDeletion{pending_deletions::PendingDeletion::Recording{std::string(id)}});
  return outcome;
}

// Gives the earliest start time to clear, in milliseconds. With now at 5000, a window of 3 seconds
// gives 5000 - 3000 = 2000, and 10 seconds gives 0 because the span exceeds now. Zero or negative
// windows leave the cut-off at now.
std::uint64_t clear_cutoff(std::uint64_t now, std::int64_t within_secs) {
  std::uint64_t span = within_secs > 0 ? saturating_ms(static_cast<std::uint64_t>(within_secs)) : 0;
  return span > now ? 0 : now - span;
}

std::expected<std::vector<std::string>, AudioError> recordings_to_clear(AppContext& app,
                                                                       std::optional<std::int64_t> within_secs) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Stays empty when no window is given, which hands the store no time limit at all.
  std::optional<std::uint64_t> cutoff;
  // Measured from the newest start when the clock is behind it: new recordings start after it.
  if (within_secs) cutoff = clear_cutoff(std::max(recording::now_ms(), recording::newest_start(*dir)), *within_secs);
  auto excluded = exclusions_or_error(app);
  if (!excluded) return std::unexpected(AudioError::unknown(excluded.error()));
  return recording::ids_since(*dir, cutoff, *excluded);
}

std::expected<std::uint32_t, AudioError> clear_recordings(AppContext& app, const std::vector<std::string>& ids,
                                                          bool audio_only) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Usage is asked for again at the moment of clearing, since a recording may have come into use
  // after the ids were collected.
  auto excluded = exclusions_or_error(app);
  if (!excluded) return std::unexpected(AudioError::unknown(excluded.error()));
  std::uint32_t cleared = recording::clear_ids(*dir, ids, audio_only, *excluded);
  // The deferral is identified by the ids in the order given together with the flag, so the caller
  // must pass the same list and flag that were deferred.
  cancel_deferred(app, pending_deletions::PendingDeletion{pending_deletions::PendingDeletion::RecordingsClear{ids, audio_only}});
  return cleared;
}

std::expected<std::vector<recording::RecoveredRecording>, AudioError> recovered_recordings(AppContext&) {
  auto dir = recordings_data_dir();
  if (!dir) return std::unexpected(dir.error());
  return recording::recovered(*dir);
}

std::expected<std::uint32_t, std::string> apply_recordings_retention(AppContext& app) {
  auto excluded = retention_exclusions(app);
  if (!excluded) return std::unexpected(excluded.error());
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Settings are loaded on each run, after the exclusions and the directory are known, so a
  // failure in either of those ends the run first.
  settings::Settings record = settings::load_settings(app);
  return recording::enforce_retention_from_settings(*dir, record, *excluded).removed;
}

std::expected<std::uint32_t, std::string> preview_recordings_retention(AppContext& app, std::uint32_t count,
                                                                       std::uint32_t keep_days, bool off) {
  auto excluded = retention_exclusions(app);
  if (!excluded) return std::unexpected(excluded.error());
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(dir.error());
  // Deferred deletions are handed over separately from the recordings in use, so that the count
  // shown leaves out recordings already due to go.
  std::set<std::string> deferred;
  if (app.pending_deletions) {
    auto ids = app.pending_deletions->recording_ids();
    deferred.insert(ids.begin(), ids.end());
  }
  // Switching off overrides both limits, as in apply_confirmed_recordings_retention, where it
  // passes a count of 0 whatever the arguments say.
  if (off) count = 0, keep_days = 0;
  return recording::doomed_recordings(*dir, count, keep_days, *excluded, deferred);
}

// Applies exactly one rule: off comes first, then age if keep_days is not zero, and count
// otherwise. With count 5 and keep_days 30, the age rule runs and the 5 is ignored. Deferred
// deletions are not consulted here, so the number removed can be higher than the preview.
std::expected<std::uint32_t, std::string> apply_confirmed_recordings_retention(AppContext& app, std::uint32_t count,
                                                                               std::uint32_t keep_days, bool off) {
  auto excluded = retention_exclusions(app);
  if (!excluded) return std::unexpected(excluded.error());
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(dir.error());
  if (off) return recording::enforce_retention(*dir, 0, *excluded).removed;
  if (keep_days == 0) return recording::enforce_retention(*dir, count, *excluded).removed;
  return recording::enforce_retention_by_age(*dir, keep_days, *excluded, recording::now_ms()).removed;
}

// Replaces the earlier revealer; passing an empty one makes reveal_recording_file fail with its
// "no file manager" text.
void set_file_revealer(FileRevealer revealer) {
  std::lock_guard held(g_revealer_lock);
  g_revealer = std::move(revealer);
}

}  // namespace audio
