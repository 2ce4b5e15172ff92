#pragma once
// The pad and History commands: thin functions over the open note store, and the
// dispatcher's handlers that read their arguments and shape their answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/command.h"
#include "settings/settings.h"
#include "store/history.h"
#include "store/store.h"

struct AppContext;

namespace store {

// The History limit in force for the notes folder (none open: the settings'
// alone): the folder's own, else the settings'; nothing is removed while the
// settings are not read in full (unreadable, or retention not confirmed).
history::RetentionLimit limit_in_force(const std::optional<std::filesystem::path>& folder,
                                       const settings::Settings& record);
// `limit_in_force` for the open folder and the settings as they read now.
history::RetentionLimit history_retention(AppContext& app);
std::expected<std::size_t, std::string> apply_history_retention(AppContext& app);

std::expected<std::vector<history::HistoryEntryMeta>, std::string> list_history(AppContext& app);
std::expected<std::vector<std::string>, std::string> search_history(AppContext& app, const std::string& query);
std::expected<std::string, std::string> read_history_entry(AppContext& app, const std::string& id);
std::expected<std::vector<std::string>, std::string> history_to_clear(AppContext& app,
                                                                      std::optional<std::int64_t> within_secs);
std::expected<void, std::string> set_history_label(AppContext& app, const std::string& id,
                                                   const std::optional<std::string>& label);
std::expected<void, std::string> set_history_pinned(AppContext& app, const std::string& id, bool pinned);
std::expected<void, std::string> delete_history_entry(AppContext& app, const std::string& id);
std::expected<std::size_t, std::string> clear_history_entries(AppContext& app, const std::vector<std::string>& ids);
std::expected<void, std::string> clear_history(AppContext& app);
std::expected<void, std::string> export_history_entry(AppContext& app, const std::string& id, const std::string& path);
std::expected<void, std::string> reveal_history_entry_file(AppContext& app, const std::string& id);
std::expected<PadLoad, std::string> read_pad(AppContext& app);
// Writes pad.md. Text the folder refuses is kept at "unsaved-pad.md" in the data
// directory (the error then ends "What was typed is kept at <path>"); that file
// is removed once a later write succeeds.
std::expected<void, std::string> write_pad(AppContext& app, const std::string& text);
// Writes `text` to the data directory's "unsaved-pad.md"; answers its path.
std::expected<std::filesystem::path, std::string> keep_unsaved_pad(const std::string& text);
std::expected<void, std::string> acknowledge_pad_set_aside(AppContext& app);
std::expected<void, std::string> forget_pad_origin(AppContext& app);
std::expected<std::optional<std::string>, std::string> commit_pad(
    AppContext& app, const std::optional<std::vector<std::string>>& recording_ids);
std::expected<std::optional<std::string>, std::string> commit_text_now(
    AppContext& app, const std::string& text, const std::optional<std::vector<std::string>>& recording_ids,
    std::optional<bool> detached);
std::expected<std::string, std::string> restore_history_entry(
    AppContext& app, const std::string& id, const std::optional<std::string>& text,
    const std::optional<std::vector<std::string>>& recording_ids);

// A History row in the page's form (snake-case keys, "unread" only when set).
command::json row_to_json(const history::HistoryEntryMeta& row);

}  // namespace store

namespace store::commands {

command::Result list_history(command::Call& call);
command::Result search_history(command::Call& call);
command::Result read_history_entry(command::Call& call);
command::Result history_to_clear(command::Call& call);
command::Result set_history_label(command::Call& call);
command::Result set_history_pinned(command::Call& call);
command::Result delete_history_entry(command::Call& call);
command::Result clear_history_entries(command::Call& call);
command::Result clear_history(command::Call& call);
command::Result export_history_entry(command::Call& call);
command::Result reveal_history_entry_file(command::Call& call);
command::Result read_pad(command::Call& call);
command::Result write_pad(command::Call& call);
command::Result acknowledge_pad_set_aside(command::Call& call);
command::Result forget_pad_origin(command::Call& call);
command::Result commit_pad(command::Call& call);
command::Result commit_text_now(command::Call& call);
command::Result restore_history_entry(command::Call& call);

}  // namespace store::commands
