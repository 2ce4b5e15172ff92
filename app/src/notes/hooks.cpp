/*
 * Connects the store's commands and the settings' History limits to the notes state without either
 * side calling it directly. The callbacks and the route object keep no state: each call looks up
 * the open store or the pending deletions in the AppContext it is given, and copes with their
 * absence.
 */
#include "notes/hooks.h"

#include "base/context.h"
#include "notes/notes.h"
#include "notes/open.h"
#include "notes/pending_deletions.h"
#include "settings/history_route.h"
#include "store/folder.h"
#include "store/notes_access.h"

namespace notes {
namespace {

using pending_deletions::PendingDeletion;

// Hands out the store without checking that its folder still exists, unlike notes::store, which
// may close it and publish a new status.
std::shared_ptr<::store::Store> current_of(AppContext& app) { return app.notes ? app.notes->current() : nullptr; }

class FolderHistoryRoute final : public settings::HistoryLimitsRoute {
 public:
  std::optional<std::filesystem::path> open_folder(AppContext& app) override { return notes::open_folder(app); }

  settings::FolderHistory folder_history(AppContext& app) override {
    auto open = current_of(app);
    if (!open) return {};
    const auto recorded = ::store::folder::history(open->folder());
    switch (recorded.kind) {
      case ::store::folder::Recorded::Kind::None:
        return {settings::FolderHistory::State::none, {}};
      case ::store::folder::Recorded::Kind::Unreadable:
        return {settings::FolderHistory::State::unreadable, {}};
      case ::store::folder::Recorded::Kind::Limits: {
        const auto& l = recorded.limit;
        return {settings::FolderHistory::State::recorded, {l.count, l.keep_days, l.forever, l.off}};
      }
    }
    // Reached when kind holds none of the enumerators above; the answer is then the same as with
    // no open store.
    return {};
  }

  std::expected<void, std::string> set_folder_history(AppContext& app, const settings::HistoryLimits& limits) override {
    auto open = current_of(app);
    if (!open) return std::unexpected(std::string("the notes are not open yet"));
    // Both limit structures are filled by position here and in folder_history, so a reordered or
    // added field must be matched in both places.
    return open->set_history_limits({limits.limit, limits.keepDays, limits.forever, limits.off});
  }
};

}  // namespace

// Called by init before the folder is evaluated, so the hooks are in place by the time a store can
// be opened.
void install_hooks() {
  ::store::NotesHooks hooks;
  hooks.store = [](AppContext& app) { return notes::store(app); };
  hooks.current = [](AppContext& app) { return current_of(app); };
  hooks.deferred_history_ids = [](AppContext& app) -> std::vector<std::string> {
    if (!app.pending_deletions) return {};
    return app.pending_deletions->history_ids();
  };
  hooks.cancel_entry_deletion = [](AppContext& app, std::string_view id) {
    if (app.pending_deletions) app.pending_deletions->cancel({PendingDeletion::HistoryEntry{std::string(id)}});
  };
  hooks.cancel_clear_deletion = [](AppContext& app, const std::vector<std::string>& ids) {
    if (app.pending_deletions) app.pending_deletions->cancel({PendingDeletion::HistoryClear{ids}});
  };
  ::store::set_notes_hooks(std::move(hooks));
  settings::set_history_route(std::make_shared<FolderHistoryRoute>());
}

}  // namespace notes
