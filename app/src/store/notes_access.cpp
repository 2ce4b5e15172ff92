#include "store/notes_access.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/paths.h"
#include "platform/log.h"
#include "store/files.h"

namespace store {
namespace {

// Not recursive: code that holds it must not call a function here that locks it again.
std::mutex g_lock;
NotesHooks g_hooks;
FileRevealer g_revealer;

// The stand-in for the notes state: one store on a folder chosen by a test or by
// MURRELET_NOTES_DIR in the end-to-end test mode.
struct StandIn {
  std::optional<std::filesystem::path> folder;
  std::filesystem::path data_dir;
  std::shared_ptr<Store> store;
  bool tried = false;
};
StandIn g_stand_in;

// The caller must hold g_lock. A folder given by a test wins over the environment, whatever the
// mode; `data_dir` is written only when a folder is returned.
std::optional<std::filesystem::path> stand_in_folder(std::filesystem::path& data_dir) {
  if (g_stand_in.folder) {
    data_dir = g_stand_in.data_dir;
    return g_stand_in.folder;
  }
  if (!e2e::enabled()) return std::nullopt;
  const char* dir = std::getenv("MURRELET_NOTES_DIR");
  if (!dir || dir[0] == '\0') return std::nullopt;
  auto data = paths::data_dir();
  if (!data) return std::nullopt;
  data_dir = *data;
  return std::filesystem::path(dir);
}

std::expected<std::shared_ptr<Store>, std::string> stand_in_store() {
  std::lock_guard held(g_lock);
  std::filesystem::path data_dir;
  auto folder = stand_in_folder(data_dir);
  if (!folder) return std::unexpected(std::string("the notes are not open yet"));
  if (!g_stand_in.store) {
    // Neither a missing folder nor a failed open is remembered, so the next call tries again.
    if (!files::is_dir(*folder)) return std::unexpected(fmt::format("Your murrelet folder is not there: {}", folder->string()));
    auto opened = Store::open_in(*folder, data_dir);
    if (!opened) return std::unexpected(opened.error());
    if (auto headers = (*opened)->write_headers(); !headers)
      logging::warn("murrelet_lib::notes", "notes: could not write pending headers: {}", headers.error());
    g_stand_in.store = *opened;
  }
  if (!files::is_dir(g_stand_in.store->folder())) {
    // The path is copied first because the log line and the error still need it after the reset.
    // Dropping the store lets a later call open a new one once the folder is back.
    const auto path = g_stand_in.store->folder();
    g_stand_in.store.reset();
    logging::warn("murrelet_lib::notes", "notes: {} has gone while open", path.string());
    return std::unexpected(fmt::format("Your murrelet folder is not there: {}", path.string()));
  }
  return g_stand_in.store;
}

// Returns a copy so that the lock is free while a hook runs; a hook that called back into these
// functions would otherwise deadlock.
NotesHooks hooks() {
  std::lock_guard held(g_lock);
  return g_hooks;
}

}  // namespace

void set_notes_hooks(NotesHooks hooks) {
  std::lock_guard held(g_lock);
  g_hooks = std::move(hooks);
}

void reset_notes_hooks() { set_notes_hooks({}); }

std::expected<std::shared_ptr<Store>, std::string> open_store(AppContext& app) {
  if (auto h = hooks(); h.store) return h.store(app);
  return stand_in_store();
}

// Without a hook this never opens anything: the result is null until open_store has succeeded.
std::shared_ptr<Store> current_store(AppContext& app) {
  if (auto h = hooks(); h.current) return h.current(app);
  std::lock_guard held(g_lock);
  return g_stand_in.store;
}

std::vector<std::string> deferred_history_ids(AppContext& app) {
  if (auto h = hooks(); h.deferred_history_ids) return h.deferred_history_ids(app);
  return {};
}

void cancel_entry_deletion(AppContext& app, std::string_view id) {
  if (auto h = hooks(); h.cancel_entry_deletion) h.cancel_entry_deletion(app, id);
}

void cancel_clear_deletion(AppContext& app, const std::vector<std::string>& ids) {
  if (auto h = hooks(); h.cancel_clear_deletion) h.cancel_clear_deletion(app, ids);
}

void use_notes_folder_for_tests(const std::filesystem::path& folder, const std::filesystem::path& data_dir) {
  std::lock_guard held(g_lock);
  g_stand_in = StandIn{folder, data_dir, nullptr, false};
}

void forget_notes_folder_for_tests() {
  std::lock_guard held(g_lock);
  g_stand_in = StandIn{};
}

void set_file_revealer(FileRevealer revealer) {
  std::lock_guard held(g_lock);
  g_revealer = std::move(revealer);
}

std::expected<void, std::string> reveal_file(const std::filesystem::path& path) {
  FileRevealer revealer;
  {
    std::lock_guard held(g_lock);
    revealer = g_revealer;
  }
  if (!revealer) return std::unexpected(std::string("no file manager is available"));
  return revealer(path);
}

}  // namespace store
