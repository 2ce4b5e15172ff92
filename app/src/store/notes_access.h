#pragma once
// What the pad and History commands need of the notes folder subsystem: the
// open store, the ids whose deletion the user deferred, and cancelling a
// deferred deletion. The notes folder subsystem installs its own hooks; until it
// does, the store is opened on MURRELET_NOTES_DIR in the end-to-end test mode
// (or on a folder a test gives), nothing is deferred and nothing is cancelled.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

struct AppContext;

namespace store {

struct NotesHooks {
  // `notes::store`: the open store, or "the notes are not open yet" /
  // "Your murrelet folder is not there: {}".
  std::function<std::expected<std::shared_ptr<Store>, std::string>(AppContext&)> store;
  // `notes::Notes::current`: the open store when the folder is ready, without side effects.
  std::function<std::shared_ptr<Store>(AppContext&)> current;
  // `pending_deletions::PendingDeletions::history_ids`.
  std::function<std::vector<std::string>(AppContext&)> deferred_history_ids;
  // `pending_deletions::PendingDeletions::cancel` of a history_entry / history_clear deletion.
  std::function<void(AppContext&, std::string_view id)> cancel_entry_deletion;
  std::function<void(AppContext&, const std::vector<std::string>& ids)> cancel_clear_deletion;
};

void set_notes_hooks(NotesHooks hooks);
// Back to the built-in stand-ins (tests).
void reset_notes_hooks();

std::expected<std::shared_ptr<Store>, std::string> open_store(AppContext& app);
std::shared_ptr<Store> current_store(AppContext& app);
std::vector<std::string> deferred_history_ids(AppContext& app);
void cancel_entry_deletion(AppContext& app, std::string_view id);
void cancel_clear_deletion(AppContext& app, const std::vector<std::string>& ids);

// The stand-in's store: a folder given by a test, used in place of MURRELET_NOTES_DIR.
void use_notes_folder_for_tests(const std::filesystem::path& folder, const std::filesystem::path& data_dir);
void forget_notes_folder_for_tests();

// Shows a file selected in the file manager; installed by the desktop shell.
using FileRevealer = std::function<std::expected<void, std::string>(const std::filesystem::path&)>;
void set_file_revealer(FileRevealer revealer);
std::expected<void, std::string> reveal_file(const std::filesystem::path& path);

}  // namespace store
