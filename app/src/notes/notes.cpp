/*
 * Works out which notes folder is in use and keeps the resulting status, the open store and the
 * folder's lock in one state object. evaluate derives a status from the settings and opens a
 * configured folder that exists; init and settle publish the result. Commands then ask store,
 * which checks on each call that the folder is still there and otherwise closes it and publishes
 * that it is missing. Status, store and lock file have a mutex each, and no two of these are held
 * at once.
 */
#include "notes/notes.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/context.h"
#include "base/paths.h"
#include "notes/bring_notes.h"
#include "notes/dictionary.h"
#include "notes/files.h"
#include "notes/hooks.h"
#include "notes/open.h"
#include "notes/retention_hold.h"
#include "platform/log.h"
#include "settings/read.h"
#include "store/store.h"

namespace notes {
namespace {

namespace fs = std::filesystem;
constexpr std::string_view kTarget = "murrelet_lib::notes";
constexpr std::string_view kNotOpenYet = "the notes are not open yet";

std::mutex g_listener_lock;
std::function<void(AppContext&)> g_ready_listener;

bool is_dir(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string not_there(const std::string& path) { return fmt::format("Your murrelet folder is not there: {}", path); }

bool only_whitespace(const std::string& text) { return dictionary::trim(text).empty(); }

// The gate names the file and the copy of it the reader kept (when one holds its bytes).
NotesStatus::SettingsUnreadable unreadable_settings(const fs::path& file) {
  auto copy = file;
  copy += ".bad";
  auto bytes = files::read_whole(file);
  auto kept = files::read_whole(copy);
  // A copy may stem from an earlier broken file, so it is named only when both files can be read
  // and match byte for byte.
  const bool holds = bytes && kept && *kept == *bytes;
  return {files::display(file), holds ? std::optional<std::string>(files::display(copy)) : std::nullopt};
}

}  // namespace

void Notes::set(AppContext& app, const NotesStatus& status) {
  logging::info(kTarget, "notes: {}", log_form(status));
  {
    // The status is kept before the event goes out, so a page that reacts by asking gets the new
    // one, and the mutex is free again by then.
    std::lock_guard lock(status_lock_);
    status_ = status;
  }
  try {
    app.events->emit("notes-status", to_json(status));
  } catch (...) {
    // A page that cannot be told now reads the status when it asks.
  }
}

std::shared_ptr<::store::Store> Notes::current() const {
  std::lock_guard lock(store_lock_);
  return store_;
}

std::optional<NotesStatus> Notes::status() const {
  std::lock_guard lock(status_lock_);
  return status_;
}

void Notes::install(LockFile lock, std::shared_ptr<::store::Store> opened) {
  {
    std::lock_guard held(lock_file_lock_);
    lock_file_.reset();
    lock_file_.emplace(std::move(lock));
  }
  // The store follows the lock, so whoever gets the new store from current finds the lock handle
  // already kept.
  std::lock_guard held(store_lock_);
  store_ = std::move(opened);
}

std::shared_ptr<::store::Store> Notes::take_store() {
  std::lock_guard lock(store_lock_);
  return std::exchange(store_, nullptr);
}

void Notes::release_lock() {
  std::lock_guard lock(lock_file_lock_);
  lock_file_.reset();
}

bool Notes::holds_lock() const {
  std::lock_guard lock(lock_file_lock_);
  return lock_file_.has_value();
}

std::expected<fs::path, std::string> data_dir() { return paths::data_dir(); }

fs::path suggested_folder() {
  const char* home = std::getenv("HOME");
  if (home && home[0] != '\0') return fs::path(home) / "murrelet";
  // Used when HOME is unset or empty. If the user database gives no home either, the suggestion is
  // a path relative to the working directory.
  if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir && entry->pw_dir[0] != '\0')
    return fs::path(entry->pw_dir) / "murrelet";
  return "murrelet";
}

NotesStatus notes_status(AppContext& app) {
  if (app.notes)
    if (auto status = app.notes->status()) return *status;
  return {NotesStatus::Failed{"", "the notes were never looked for"}};
}

std::expected<std::shared_ptr<::store::Store>, std::string> store(AppContext& app) {
  if (!app.notes) return std::unexpected(std::string(kNotOpenYet));
  Notes& notes = *app.notes;
  if (auto open = notes.current()) {
    if (is_dir(open->folder())) return open;
    const auto folder = open->folder();
    // Drops this call's own reference, so that, if no other caller holds one, the store is
    // destroyed as the reference taken out below goes away, before the lock is released.
    open.reset();
    // Only the caller that took the store out closes the folder and tells the page.
    if (notes.take_store()) {
      logging::warn(kTarget, "notes: {} has gone while open", files::display(folder));
      notes.release_lock();
      // Remembered until settle next publishes a ready status, which then also announces changed
      // history.
      notes.mark_gone_while_open();
      notes.set(app, {NotesStatus::Missing{files::display(folder)}});
    }
    return std::unexpected(not_there(files::display(folder)));
  }
  // Callers that come after the store was closed get the same text as the one that closed it,
  // rebuilt from the published status.
  const NotesStatus status = notes_status(app);
  if (auto missing = status.as<NotesStatus::Missing>()) return std::unexpected(not_there(missing->path));
  return std::unexpected(std::string(kNotOpenYet));
}

NotesStatus evaluate(AppContext& app) {
  std::optional<fs::path> folder;
  // In end-to-end mode a folder from the environment wins, and settings.json is not consulted here
  // at all.
  if (e2e::enabled()) {
    if (const char* dir = std::getenv("MURRELET_NOTES_DIR"); dir && dir[0] != '\0') folder = fs::path(dir);
  }
  if (!folder) {
    auto dir = data_dir();
    if (!dir) return {NotesStatus::Failed{"", dir.error()}};
    const auto file = *dir / "settings.json";
    const auto record = settings::read_settings_retrying(file);
    if (record.readFailed) return {unreadable_settings(file)};
    // A blank value counts as no folder, but any other text is used untrimmed: " /n" is looked up
    // with its leading space.
    if (record.notesFolder && !only_whitespace(*record.notesFolder)) folder = fs::path(*record.notesFolder);
  }
  if (folder) {
    if (!is_dir(*folder)) return {NotesStatus::Missing{files::display(*folder)}};
    return open(app, *folder);
  }
  auto existing = old_notes(app);
  return {NotesStatus::Choose{files::display(suggested_folder()),
                              existing ? std::optional<std::string>(files::display(*existing)) : std::nullopt}};
}

void init(AppContext& app) {
  app.notes = std::make_shared<Notes>();
  install_hooks();
  // On a fresh install the recordings wait for the user's confirmation like the
  // notes do; an opening judges both itself, the gate judges the recordings here.
  auto dir = data_dir();
  std::error_code unknown;
  // Taken before the evaluation, so it describes the directory as found at launch. exists also
  // returns false on an error; checking unknown keeps that from passing as a fresh install.
  const bool fresh = dir && !fs::exists(*dir / "settings.json", unknown) && !unknown;
  NotesStatus status = evaluate(app);
  if (fresh && !status.is<NotesStatus::Ready>())
    retention::hold_if_unseen(app, *dir / "settings.json", retention::Arrival::fresh_install, nullptr);
  if (status.is<NotesStatus::Ready>()) app.notes->mark_ready_once();
  app.notes->set(app, status);
}

NotesStatus settle(AppContext& app, NotesStatus status) {
  if (!app.notes) return status;
  app.notes->set(app, status);
  if (status.is<NotesStatus::Ready>()) {
    app.notes->mark_ready_once();
    std::function<void(AppContext&)> listener;
    {
      std::lock_guard lock(g_listener_lock);
      // Copied out so the listener runs without the mutex held and may itself call
      // set_ready_listener without a deadlock.
      listener = g_ready_listener;
    }
    if (listener) listener(app);
    // Reading the flag clears it, so one disappearance leads to one "history-changed", sent after
    // the ready status.
    if (app.notes->take_gone_while_open()) {
      try {
        app.events->emit("history-changed", nullptr);
      } catch (...) {
      }
    }
  }
  return status;
}

NotesStatus recheck_notes(AppContext& app) {
  // With a store open the published status stands; evaluating again could meet the very lock this
  // state holds.
  if (app.notes && app.notes->current()) return notes_status(app);
  return settle(app, evaluate(app));
}

void set_ready_listener(std::function<void(AppContext&)> listener) {
  std::lock_guard lock(g_listener_lock);
  g_ready_listener = std::move(listener);
}

}  // namespace notes
