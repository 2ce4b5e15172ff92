#include "notes/open.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/context.h"
#include "notes/bring_notes.h"
#include "notes/dictionary.h"
#include "notes/files.h"
#include "notes/lock_file.h"
#include "notes/notes.h"
#include "notes/retention_hold.h"
#include "platform/log.h"
#include "settings/read.h"
#include "settings/window_cache.h"
#include "settings/write.h"
#include "store/folder.h"
#include "store/history.h"
#include "store/store.h"

namespace notes {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::notes";

std::mutex g_opener_lock;
FolderOpener g_opener;

// Anything there, or no telling: only a path that is plainly absent is not.
bool exists_at(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The nearest of `folder` and its parents that exists but is not a folder, if any:
// a folder cannot be made there, and "File exists" would not say why.
std::optional<fs::path> file_in_the_way(const fs::path& folder) {
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return std::nullopt;
      return at;
    }
    if (at == at.parent_path()) break;
  }
  return std::nullopt;
}

// Brings older notes in when there are some elsewhere than `folder`.
// Answers how many files came, or the bring-in's error; 0 when nothing had to be brought.
std::expected<std::size_t, std::string> bring_older_notes(AppContext& app, const fs::path& folder,
                                                          bool set_aside_after) {
  auto old = old_notes(app);
  if (!old || same_location(*old, folder)) return 0;
  auto brought = bring_notes(*old, folder);
  if (!brought) return std::unexpected(brought.error());
  logging::info(kTarget, "notes: brought {} files from {} to {}", *brought, files::display(*old),
                files::display(folder));
  if (set_aside_after) set_aside(*old);
  return *brought;
}

// Records the chosen folder in settings.json. A file that cannot be read for
// good is the user's way out of the gate: once a byte copy of it is kept beside
// it, the reader's record (defaults, retention held back) with the chosen folder
// replaces it, so the program works from then on.
std::expected<void, std::string> record_choice(const fs::path& settings_file, const std::string& folder) {
  std::lock_guard held(settings::settings_file_lock());
  auto record = settings::read_settings_retrying(settings_file);
  // Readable, or a failure that may pass: the merge records the folder or says why not.
  if (!record.readFailed || record.readRetryable)
    return settings::update_settings_at(settings_file, settings::json{{"notesFolder", folder}});
  if (!settings::keep_bad_copy(settings_file))
    return std::unexpected(
        std::string("settings.json could not be read and no copy of it could be kept beside it, so it was left as it is"));
  record.notesFolder = folder;
  record.readFailed = false;
  record.readRetryable = false;
  if (auto written = settings::write_settings_atomic(settings_file, record); !written) return written;
  logging::info(kTarget, "notes: settings.json could not be read; kept it as {}.bad and started it afresh with the chosen folder",
                files::display(settings_file));
  return {};
}

}  // namespace

NotesStatus error_status(const std::string& display_path, const std::string& error) {
  if (error == ::store::folder::kNewerFolder) return {NotesStatus::Newer{display_path}};
  return {NotesStatus::Failed{display_path, error}};
}

NotesStatus open(AppContext& app, const fs::path& folder) { return open_folder_as(app, folder, false); }

NotesStatus open_folder_as(AppContext& app, const fs::path& folder, bool chosen) {
  const std::string shown = files::display(folder);
  auto held = hold(folder);
  if (!held) return error_status(shown, held.error());
  if (!*held) return {NotesStatus::InUse{shown}};
  LockFile lock = std::move(**held);  // released on every early return below

  auto dir = data_dir();
  if (!dir) return error_status(shown, dir.error());
  if (auto checked = ::store::folder::check(folder); !checked) return error_status(shown, checked.error());

  const auto settings_file = *dir / "settings.json";
  const bool settings_existed = exists_at(settings_file);
  std::size_t brought_in = 0;
  if (auto brought = bring_older_notes(app, folder, true); !brought)
    logging::warn(kTarget, "notes: could not bring the notes in app data across yet: {}", brought.error());
  else
    brought_in = *brought;

  auto opened = ::store::Store::open_in(folder, *dir);
  if (!opened) return error_status(shown, opened.error());
  auto store = *opened;
  if (auto headers = store->write_headers(); !headers)
    logging::warn(kTarget, "notes: could not write the entries' headers yet: {}", headers.error());

  // Before the folder adopts any limits: notes the user never saw retention for
  // hold retention back until the user confirms it.
  {
    const auto before = settings::settings_from_read(settings_file, settings::read_text(settings_file));
    const auto named = before.readFailed ? std::optional<std::string>{} : before.notesFolder;
    const auto arrival = retention::arrival_of(chosen, settings_existed, brought_in, named, shown);
    retention::hold_if_unseen(app, settings_file, arrival, store.get());
  }

  const auto record = settings::settings_from_read(settings_file, settings::read_text(settings_file));
  settings::window_settings_cache()->saw(settings_file, record);
  std::optional<::store::history::RetentionLimit> limits;
  if (record.readInFull) limits = ::store::history::RetentionLimit::from_settings(record);
  store->adopt_history_limits(limits);

  if (app.notes) app.notes->install(std::move(lock), std::move(store));
  return {NotesStatus::Ready{shown}};
}

std::optional<fs::path> open_folder(AppContext& app) {
  if (!app.notes || !app.notes->current()) return std::nullopt;
  if (std::getenv("MURRELET_NOTES_DIR")) return std::nullopt;
  auto status = app.notes->status();
  if (!status) return std::nullopt;
  if (auto ready = status->as<NotesStatus::Ready>()) return fs::path(ready->path);
  return std::nullopt;
}

NotesStatus choose_notes_folder(AppContext& app, std::string_view path) {
  if (app.notes && app.notes->current()) return notes_status(app);
  const fs::path folder{std::string(dictionary::trim(path))};
  const std::string shown = files::display(folder);

  auto chosen = [&]() -> std::expected<void, std::string> {
    if (!folder.is_absolute()) return std::unexpected(fmt::format("{} is not a full path", shown));
    if (auto file = file_in_the_way(folder))
      return std::unexpected(fmt::format("{} is not a folder", files::display(*file)));
    if (is_dir(folder))
      if (auto checked = ::store::folder::check(folder); !checked) return checked;
    if (auto brought = bring_older_notes(app, folder, false); !brought) return std::unexpected(brought.error());
    if (auto made = files::create_dirs(folder, 0777); !made)
      return std::unexpected(fmt::format("cannot create {}: {}", shown, made.error()));
    auto dir = data_dir();
    if (!dir) return std::unexpected(dir.error());
    return record_choice(*dir / "settings.json", shown);
  }();

  NotesStatus status;
  if (!chosen) {
    status = error_status(shown, chosen.error());
  } else {
    // Set aside only now that the choice is recorded: an interruption before
    // this leaves the old notes where the next opening finds them again.
    if (auto old = old_notes(app); old && !same_location(*old, folder)) set_aside(*old);
    status = open_folder_as(app, folder, true);
  }
  return settle(app, std::move(status));
}

void set_folder_opener(FolderOpener opener) {
  std::lock_guard lock(g_opener_lock);
  g_opener = std::move(opener);
}

std::expected<void, std::string> open_notes_folder(AppContext& app) {
  const NotesStatus status = notes_status(app);
  std::string folder;
  if (auto choose = status.as<NotesStatus::Choose>()) {
    if (!choose->existing) return std::unexpected(std::string("there are no notes yet"));
    folder = *choose->existing;
  } else if (auto missing = status.as<NotesStatus::Missing>()) {
    folder = fs::path(missing->path).parent_path().string();
  } else if (status.is<NotesStatus::SettingsUnreadable>()) {
    return std::unexpected(std::string("there is no folder to show"));
  } else if (auto ready = status.as<NotesStatus::Ready>()) {
    folder = ready->path;
  } else if (auto in_use = status.as<NotesStatus::InUse>()) {
    folder = in_use->path;
  } else if (auto newer = status.as<NotesStatus::Newer>()) {
    folder = newer->path;
  } else if (auto failed = status.as<NotesStatus::Failed>()) {
    folder = failed->path;
  }
  FolderOpener opener;
  {
    std::lock_guard lock(g_opener_lock);
    opener = g_opener;
  }
  auto shown = opener ? opener(folder) : std::unexpected(std::string("no file manager is available"));
  if (!shown) return std::unexpected(fmt::format("could not show the notes folder: {}", shown.error()));
  return {};
}

}  // namespace notes
