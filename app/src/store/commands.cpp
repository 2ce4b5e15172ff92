/*
 * Carries out the History and pad commands in two layers. The functions in store open the note
 * store, do the work and return a value or an error text; the handlers in store::commands read the
 * arguments, call those functions and turn the outcome into JSON. Where entries may be removed
 * under a retention limit, the limit is worked out first and passed to the store. Pad text that
 * cannot be written to the notes folder goes to a file in the data directory.
 */
#include "store/commands.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cstdlib>

#include <unistd.h>

#include <fmt/format.h>

#include "base/atomic.h"
#include "base/export_destination.h"
#include "base/paths.h"
#include "platform/log.h"
#include "settings/read.h"
#include "store/clock.h"
#include "store/entry_time.h"
#include "store/folder.h"
#include "store/notes_access.h"

namespace store {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::store";

// The file in the data directory that holds pad text the notes folder refused.
std::expected<std::filesystem::path, std::string> unsaved_pad_path() {
  auto dir = paths::data_dir();
  if (!dir) return std::unexpected(dir.error());
  return *dir / "unsaved-pad.md";
}

// Shared by reading and exporting, for when the store answers without an error but has no text to
// give.
std::string no_longer_on_disk(std::string_view id) {
  return fmt::format("the text for history entry {} is no longer on disk", id);
}

}  // namespace

// The limits recorded in the folder win over the settings' once the settings were read in full.
// With no folder, or a folder that records none, the settings decide; a folder record that is
// unreadable or holds a count of 0 leads to a limit with forever set.
history::RetentionLimit limit_in_force(const std::optional<std::filesystem::path>& folder,
                                       const settings::Settings& record) {
  // Limits the user has not confirmed (settings that could not be read in full,
  // or a folder holding more than they keep that nobody has looked at yet) never
  // remove anything: not the settings' and not the folder's own either.
  if (!record.readInFull) return history::RetentionLimit::from_settings(record);
  if (folder) {
    const auto recorded = folder::history(*folder);
    // A count limit of 0 is out of range (the settings never record one): taken
    // as it stands it would empty the History, so it removes nothing instead.
    if (recorded.kind == folder::Recorded::Kind::Limits && recorded.limit.count >= 1) return recorded.limit;
    // A recorded count of 0 gets its warning here and then enters the next block too, its kind
    // being other than None, so it ends with the same limit as an unreadable record.
    if (recorded.kind == folder::Recorded::Kind::Limits)
      logging::warn(kTarget, "history retention: folder.json holds a History limit of 0; removing nothing");
    if (recorded.kind != folder::Recorded::Kind::None) {
      if (recorded.kind == folder::Recorded::Kind::Unreadable)
        logging::warn(kTarget, "history retention: folder.json could not be read; removing nothing");
      // The other fields still come from the settings; forever alone is changed.
      auto limit = history::RetentionLimit::from_settings(record);
      limit.forever = true;
      return limit;
    }
  }
  return history::RetentionLimit::from_settings(record);
}

// Uses current_store and not open_store, so having no store is not an error: the folder stays
// empty and the settings decide.
history::RetentionLimit history_retention(AppContext& app) {
  std::optional<std::filesystem::path> folder;
  if (auto store = current_store(app)) folder = store->folder();
  return limit_in_force(folder, settings::load_settings(app));
}

std::expected<std::size_t, std::string> apply_history_retention(AppContext& app) {
  // Worked out first: history_retention takes its own hold of the store and drops it before
  // open_store is called. The commit and restore functions keep the same order.
  const auto limit = history_retention(app);
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->apply_retention_now(limit);
}

std::expected<std::vector<history::HistoryEntryMeta>, std::string> list_history(AppContext& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->try_list_entries();
}

std::expected<std::vector<std::string>, std::string> search_history(AppContext& app, const std::string& query) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->search_entries(query);
}

std::expected<std::string, std::string> read_history_entry(AppContext& app, const std::string& id) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  auto text = (*store)->read_entry(id);
  if (!text) return std::unexpected(text.error());
  // Success without a text is an answer of its own from the store; here it becomes an error naming
  // the id.
  if (!*text) return std::unexpected(no_longer_on_disk(id));
  return std::move(**text);
}

// Names the entries and removes none; the ids can then go to clear_history_entries. Without
// within_secs no starting time is passed to ids_since.
std::expected<std::vector<std::string>, std::string> history_to_clear(AppContext& app,
                                                                      std::optional<std::int64_t> within_secs) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  auto index = (*store)->load_index();
  if (!index) return std::unexpected(index.error());
  std::optional<std::int64_t> since;
  if (within_secs) {
    // "Now" as the store stamps it: with the clock behind, what was written in the last
    // hour follows the newest time held, and an hour of the behind clock would take days.
    const auto now = history::entry_time(index->entries, static_cast<std::int64_t>(clock::now_unix())).instant;
    // A negative span counts as 0, which keeps the start from lying after now. With now at
    // 1700000000 and a span of 3600 the start is 1699996400; with the clock 40 days behind, it is
    // 3599 seconds before the newest time held.
    since = now - std::max<std::int64_t>(*within_secs, 0);
  }
  return history::ids_since(index->entries, since);
}

std::expected<void, std::string> set_history_label(AppContext& app, const std::string& id,
                                                   const std::optional<std::string>& label) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->set_entry_label(id, label);
}

std::expected<void, std::string> set_history_pinned(AppContext& app, const std::string& id, bool pinned) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->set_entry_pinned(id, pinned);
}

std::expected<void, std::string> delete_history_entry(AppContext& app, const std::string& id) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  // The result is held while cancel_entry_deletion runs, which it does whether or not the delete
  // succeeded. If the store cannot be opened, the function has already returned and nothing is
  // cancelled.
  auto deleted = (*store)->delete_entry(id);
  cancel_entry_deletion(app, id);
  return deleted;
}

std::expected<std::size_t, std::string> clear_history_entries(AppContext& app, const std::vector<std::string>& ids) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  // As with a single entry, cancel_clear_deletion runs with the full list of ids even when
  // clearing failed.
  auto cleared = (*store)->clear_history_entries(ids);
  cancel_clear_deletion(app, ids);
  return cleared;
}

std::expected<void, std::string> clear_history(AppContext& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->clear_history();
}

std::expected<void, std::string> export_history_entry(AppContext& app, const std::string& id, const std::string& path) {
  auto destination = exports::destination(path, {"md", "txt"});
  if (!destination) return std::unexpected(destination.error());
  std::string text;
  {
    // The store handle lives in this block and is gone before the file is written; the text is
    // moved out for that.
    auto store = open_store(app);
    if (!store) return std::unexpected(store.error());
    auto read = (*store)->read_entry(id);
    if (!read) return std::unexpected(read.error());
    if (!*read) return std::unexpected(no_longer_on_disk(id));
    text = std::move(**read);
  }
  // Through a temporary sibling, so a failed export never leaves a cut-off file
  // where the user's earlier file stood.
  if (auto written = write_atomic(std::filesystem::path(*destination), text, exports::kFileMode); !written) {
    const std::string& why = written.error();
    // Keeps what follows the last colon and space, so the message names the path as it was given
    // and drops what the error put before its reason: "a: b: No space left on device" becomes "No
    // space left on device". Without such a separator the error is used whole.
    const auto at = why.rfind(": ");
    return std::unexpected(
        fmt::format("could not export the text to {}: {}", path, at == std::string::npos ? why : why.substr(at + 2)));
  }
  return {};
}

std::expected<void, std::string> reveal_history_entry_file(AppContext& app, const std::string& id) {
  std::filesystem::path file;
  {
    auto store = open_store(app);
    if (!store) return std::unexpected(store.error());
    auto found = (*store)->entry_file(id);
    if (!found) return std::unexpected(found.error());
    file = std::move(*found);
  }
  // realpath needs room for PATH_MAX bytes in a supplied buffer. It resolves symbolic links and
  // fails when the file does not exist, so a missing file is reported here and does not reach
  // reveal_file.
  char resolved[PATH_MAX];
  if (::realpath(file.c_str(), resolved) == nullptr)
    return std::unexpected(fmt::format("could not show the entry's file: {}", std::strerror(errno)));
  if (auto shown = reveal_file(resolved); !shown)
    return std::unexpected(fmt::format("could not show the entry's file: {}", shown.error()));
  return {};
}

std::expected<PadLoad, std::string> read_pad(AppContext& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  return (*store)->load_pad();
}

// Tries the notes folder first and falls back to a file in the data directory. The call still
// fails when the fallback worked, with the place of the copy in the message, since the folder does
// not hold the text.
std::expected<void, std::string> write_pad(AppContext& app, const std::string& text) {
  // The lambda joins two failures, a store that does not open and a write that is refused, into
  // one result, so both lead to the fallback below.
  auto written = [&]() -> std::expected<void, std::string> {
    auto store = open_store(app);
    if (!store) return std::unexpected(store.error());
    return (*store)->write_pad(text);
  }();
  if (written) {
    // The folder holds the newest text again: an older kept copy would only mislead.
    if (auto kept = unsaved_pad_path(); kept && ::unlink(kept->c_str()) == 0)
      logging::info(kTarget, "the pad is in its folder again; removed {}", kept->string());
    // A failed unlink does not fail the write: it also fails when there was no kept copy.
    return written;
  }
  // Blank text is not kept, so it cannot replace an earlier copy that holds words: the fallback
  // writes to the same file each time.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    logging::warn(kTarget, "could not write the pad: {}", written.error());
    return written;
  }
  auto kept = keep_unsaved_pad(text);
  if (!kept) {
    logging::warn(kTarget, "could not write the pad: {}; nor keep it in the data directory: {}", written.error(),
                  kept.error());
    // The caller gets the folder's error; the fallback's own failure goes to the log alone.
    return written;
  }
  logging::warn(kTarget, "could not write the pad: {}; kept its text at {}", written.error(), kept->string());
  return std::unexpected(fmt::format("{}. What was typed is kept at {}", written.error(), kept->string()));
}

// There is one fixed file, so a later call replaces the text of an earlier one. The directory is
// made before the write, so a first use finds it there.
std::expected<std::filesystem::path, std::string> keep_unsaved_pad(const std::string& text) {
  auto path = unsaved_pad_path();
  if (!path) return path;
  if (auto made = paths::create_private_dirs(path->parent_path()); !made) return std::unexpected(made.error());
  if (auto written = atomic::write_file(*path, text); !written) return std::unexpected(written.error());
  return path;
}

std::expected<void, std::string> acknowledge_pad_set_aside(AppContext& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  (*store)->acknowledge_pad_set_aside();
  return {};
}

// take_origin is called for its effect; the value it returns is dropped.
std::expected<void, std::string> forget_pad_origin(AppContext& app) {
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  (void)(*store)->take_origin();
  return {};
}

// A success may carry no id, which the command layer turns into null. A failure is logged and
// still returned.
std::expected<std::optional<std::string>, std::string> commit_pad(
    AppContext& app, const std::optional<std::vector<std::string>>& recording_ids) {
  const auto limit = history_retention(app);
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  auto committed = (*store)->commit_pad(limit, recording_ids.value_or(std::vector<std::string>{}));
  if (!committed) logging::warn(kTarget, "could not commit the pad to History: {}", committed.error());
  return committed;
}

std::expected<std::optional<std::string>, std::string> commit_text_now(
    AppContext& app, const std::string& text, const std::optional<std::vector<std::string>>& recording_ids,
    std::optional<bool> detached) {
  const auto limit = history_retention(app);
  const auto deferred = deferred_history_ids(app);
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  // The last argument is the reverse of detached, and an absent detached counts as false: absent
  // or false passes true, true passes false.
  auto committed = (*store)->commit_text_with(text, limit, recording_ids.value_or(std::vector<std::string>{}),
                                              deferred, !detached.value_or(false));
  if (!committed) logging::warn(kTarget, "could not commit text to History: {}", committed.error());
  return committed;
}

std::expected<std::string, std::string> restore_history_entry(
    AppContext& app, const std::string& id, const std::optional<std::string>& text,
    const std::optional<std::vector<std::string>>& recording_ids) {
  const auto limit = history_retention(app);
  const auto deferred = deferred_history_ids(app);
  auto store = open_store(app);
  if (!store) return std::unexpected(store.error());
  std::optional<PadText> pad;
  // recording_ids count only together with a text: without one, pad stays empty and the ids are
  // dropped. An empty text is still a text and makes a PadText.
  if (text) pad = PadText{*text, recording_ids.value_or(std::vector<std::string>{})};
  auto restored = (*store)->restore_entry_replacing(id, limit, pad, deferred);
  if (!restored) logging::warn(kTarget, "could not restore {}: {}", id, restored.error());
  return restored;
}

// An unset label is written as null, while unread appears only when true; a reader must take a
// missing unread as false.
command::json row_to_json(const history::HistoryEntryMeta& row) {
  command::json out = {
      {"id", row.id},
      {"created_at", row.created_at},
      {"last_seen_at", row.last_seen_at},
      {"words", row.words},
      {"chars", row.chars},
      {"pinned", row.pinned},
      {"preview", row.preview},
      {"dictated", row.dictated},
      {"label", row.label ? command::json(*row.label) : command::json(nullptr)},
  };
  if (row.unread) out["unread"] = true;
  return out;
}

}  // namespace store

namespace store::commands {
namespace {

using json = command::json;

// Keeps three outcomes apart: an error becomes a JSON string on the failure side, an id a JSON
// string on the success side, and a success without an id becomes null.
command::Result answer_id(std::expected<std::optional<std::string>, std::string> result) {
  if (!result) return std::unexpected(json(result.error()));
  return *result ? json(**result) : json(nullptr);
}

}  // namespace

// With "limit", the newest rows alone: the page shows those at once and asks
// for the whole list after, so thousands of rows never hold the first sight.
command::Result list_history(command::Call& call) {
  auto limit = call.args.optional_u32("limit");
  if (!limit) return std::unexpected(limit.error());
  auto rows = store::list_history(call.app);
  if (!rows) return std::unexpected(json(rows.error()));
  // A limit above the number of rows is cut to it: 50 with 12 rows gives 12. A limit of 0 gives an
  // empty array, an absent one the full list. The store is asked for the full list either way;
  // just the conversion to JSON is shortened.
  const std::size_t count = *limit ? std::min<std::size_t>(**limit, rows->size()) : rows->size();
  json out = json::array();
  out.get_ref<json::array_t&>().reserve(count);
  for (std::size_t at = 0; at < count; ++at) out.push_back(row_to_json((*rows)[at]));
  return out;
}

command::Result search_history(command::Call& call) {
  auto query = call.args.text("query");
  if (!query) return std::unexpected(query.error());
  return command::answer(store::search_history(call.app, *query));
}

command::Result read_history_entry(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return command::answer(store::read_history_entry(call.app, *id));
}

command::Result history_to_clear(command::Call& call) {
  // An absent withinSecs is not an error: it asks for the ids without a starting time.
  auto within = call.args.optional_i64("withinSecs");
  if (!within) return std::unexpected(within.error());
  return command::answer(store::history_to_clear(call.app, *within));
}

command::Result set_history_label(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto label = call.args.optional_label("label");
  if (!label) return std::unexpected(label.error());
  return command::answer(store::set_history_label(call.app, *id, *label));
}

command::Result set_history_pinned(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto pinned = call.args.boolean("pinned");
  if (!pinned) return std::unexpected(pinned.error());
  return command::answer(store::set_history_pinned(call.app, *id, *pinned));
}

command::Result delete_history_entry(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return command::answer(store::delete_history_entry(call.app, *id));
}

command::Result clear_history_entries(command::Call& call) {
  auto ids = call.args.texts("ids");
  if (!ids) return std::unexpected(ids.error());
  return command::answer(store::clear_history_entries(call.app, *ids));
}

command::Result clear_history(command::Call& call) {
  return command::answer(store::clear_history(call.app));
}

command::Result export_history_entry(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto path = call.args.path("path");
  if (!path) return std::unexpected(path.error());
  return command::answer(store::export_history_entry(call.app, *id, *path));
}

command::Result reveal_history_entry_file(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return command::answer(store::reveal_history_entry_file(call.app, *id));
}

command::Result read_pad(command::Call& call) {
  auto pad = store::read_pad(call.app);
  if (!pad) return std::unexpected(json(pad.error()));
  // setAside is null, not left out, when the load reports none.
  return json{{"text", pad->text}, {"setAside", pad->set_aside ? json(*pad->set_aside) : json(nullptr)}};
}

command::Result write_pad(command::Call& call) {
  auto text = call.args.text("text");
  if (!text) return std::unexpected(text.error());
  return command::answer(store::write_pad(call.app, *text));
}

command::Result acknowledge_pad_set_aside(command::Call& call) {
  return command::answer(store::acknowledge_pad_set_aside(call.app));
}

command::Result forget_pad_origin(command::Call& call) {
  return command::answer(store::forget_pad_origin(call.app));
}

command::Result commit_pad(command::Call& call) {
  auto ids = call.args.optional_texts("recordingIds");
  if (!ids) return std::unexpected(ids.error());
  return answer_id(store::commit_pad(call.app, *ids));
}

command::Result commit_text_now(command::Call& call) {
  // The arguments are read in full before the store is touched, so a bad one leaves the History as
  // it was.
  auto text = call.args.text("text");
  if (!text) return std::unexpected(text.error());
  auto ids = call.args.optional_texts("recordingIds");
  if (!ids) return std::unexpected(ids.error());
  auto detached = call.args.optional_boolean("detached");
  if (!detached) return std::unexpected(detached.error());
  return answer_id(store::commit_text_now(call.app, *text, *ids, *detached));
}

command::Result restore_history_entry(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  // An absent text is passed on as absent and not as an empty string, which the restore would
  // treat as pad text.
  auto text = call.args.optional_text("text");
  if (!text) return std::unexpected(text.error());
  auto ids = call.args.optional_texts("recordingIds");
  if (!ids) return std::unexpected(ids.error());
  return command::answer(store::restore_history_entry(call.app, *id, *text, *ids));
}

}  // namespace store::commands
