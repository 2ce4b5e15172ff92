#pragma once
// The notes state: which notes folder is in use, its status as the page sees
// it, the folder's lock and, while the folder is open, its note store, which
// every pad, History and retention command obtains through `notes::store`.
#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "notes/lock_file.h"
#include "notes/status.h"

struct AppContext;
namespace store { class Store; }

namespace notes {

class Notes {
 public:
  // Logs the status, keeps it and sends it to the page as "notes-status".
  void set(AppContext& app, const NotesStatus& status);
  // The open store as a new shared reference, or none.
  std::shared_ptr<::store::Store> current() const;
  // The last status published, or none before the first evaluation.
  std::optional<NotesStatus> status() const;

  // Keeps the lock handle and then the store of a folder that opened (the
  // handle held before, if any, is closed first).
  void install(LockFile lock, std::shared_ptr<::store::Store> opened);
  // Takes the store out (none when there is none).
  std::shared_ptr<::store::Store> take_store();
  // Closes the held lock handle, which releases the folder's lock file.
  void release_lock();
  // Whether the folder lock is held by this state (for tests).
  bool holds_lock() const;

  void mark_gone_while_open() { gone_while_open_.store(true); }
  bool take_gone_while_open() { return gone_while_open_.exchange(false); }
  void mark_ready_once() { ready_once_.store(true); }
  // Set the first time a ready status was reached; the desktop shell reads it
  // for the tray's "hide" item.
  bool ready_once() const { return ready_once_.load(); }

 private:
  mutable std::mutex status_lock_;
  std::optional<NotesStatus> status_;
  mutable std::mutex store_lock_;
  std::shared_ptr<::store::Store> store_;
  mutable std::mutex lock_file_lock_;
  std::optional<LockFile> lock_file_;
  std::atomic<bool> gone_while_open_{false};
  std::atomic<bool> ready_once_{false};
};

// A copy of the status; "failed" with "the notes were never looked for" before
// the first evaluation.
NotesStatus notes_status(AppContext& app);

// The open store, or "the notes are not open yet" /
// "Your murrelet folder is not there: {}". Closes a store whose folder vanished.
std::expected<std::shared_ptr<::store::Store>, std::string> store(AppContext& app);

// Decides which folder to open and opens it.
NotesStatus evaluate(AppContext& app);

// Start-up, on the main thread: registers the state (and the note store's and
// the settings' ways of reaching it), evaluates and publishes.
void init(AppContext& app);

// Publishes a status produced by a page request and applies its side effects.
NotesStatus settle(AppContext& app, NotesStatus status);

// The current status while a store is open; otherwise evaluates again.
NotesStatus recheck_notes(AppContext& app);

// Called after every ready status that `settle` publishes; the desktop shell
// installs it to update the tray's "hide" item. Must not block.
void set_ready_listener(std::function<void(AppContext&)> listener);

// The data directory of the notes folder's rules: MURRELET_DATA_DIR when set
// and not empty, else the per-user directory; its failure text otherwise.
std::expected<std::filesystem::path, std::string> data_dir();

// The folder suggested when none is configured: "murrelet" in the home folder.
std::filesystem::path suggested_folder();

}  // namespace notes
