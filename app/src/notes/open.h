#pragma once
// Opening a notes folder (lock, format check, older notes brought in, note
// store), choosing it the first time, and showing it in the file manager.
// Opening never fails with an error: every outcome is a status.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "notes/status.h"

struct AppContext;

namespace notes {

// Opens `folder` and installs its store in the notes state; does not publish.
NotesStatus open(AppContext& app, const std::filesystem::path& folder);
// The same; `chosen`: the user chose the folder just now, so its notes are new to
// the retention limits (see notes/retention_hold.h).
NotesStatus open_folder_as(AppContext& app, const std::filesystem::path& folder, bool chosen);

// The open folder's path while the status is ready and MURRELET_NOTES_DIR is
// not set at all; otherwise none. Changes nothing.
std::optional<std::filesystem::path> open_folder(AppContext& app);

// Makes `path` the notes folder (recorded in the settings), opens it and
// publishes the outcome. While a folder is open, answers the current status.
NotesStatus choose_notes_folder(AppContext& app, std::string_view path);

// Shows the folder that goes with the current status in the file manager.
std::expected<void, std::string> open_notes_folder(AppContext& app);

// The desktop's opener: hands a folder to the default file manager without
// waiting. Installed by the desktop shell; without one, showing a folder fails.
using FolderOpener = std::function<std::expected<void, std::string>(const std::string& folder)>;
void set_folder_opener(FolderOpener opener);

// The status an error text of an opening step stands for: "newer" for the
// newer-folder message, "failed" for every other text.
NotesStatus error_status(const std::string& display_path, const std::string& error);

}  // namespace notes
