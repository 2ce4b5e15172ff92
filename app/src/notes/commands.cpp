/*
 * Answers commands on notes in three steps: read the named arguments from the call, hand them to
 * the notes, retention, deletion or dictionary functions, and turn the outcome into JSON. An
 * argument that cannot be read ends the command with the reader's error before the function behind
 * it runs, so a malformed call changes nothing. Commands that answer a notes status have no error
 * branch for the operation itself: whatever state results is the answer.
 */
#include "notes/commands.h"

#include "notes/bring_notes.h"
#include "notes/dictionary.h"
#include "notes/notes.h"
#include "notes/open.h"
#include "notes/pending_deletions.h"
#include "notes/retention.h"

namespace notes::commands {
namespace {

using json = command::json;

json status_json(const NotesStatus& status) { return json(to_json(status)); }

// Stops at the first argument that fails to read, in the order count, keepDays, forever, off. The
// two numbers are passed on as read, with no default or range check here.
std::expected<retention::Limits, json> read_limits(const command::Args& args, bool forever_required) {
  retention::Limits limits;
  auto count = args.optional_u32("count");
  if (!count) return std::unexpected(count.error());
  limits.count = *count;
  auto keep_days = args.optional_u32("keepDays");
  if (!keep_days) return std::unexpected(keep_days.error());
  limits.keep_days = *keep_days;
  // The caller decides whether "forever" may be missing. Without it, apply_retention goes on with
  // false, while retention_preview answers an error.
  if (forever_required) {
    auto forever = args.boolean("forever");
    if (!forever) return std::unexpected(forever.error());
    limits.forever = *forever;
  } else {
    auto forever = args.optional_boolean("forever");
    if (!forever) return std::unexpected(forever.error());
    limits.forever = forever->value_or(false);
  }
  auto off = args.optional_boolean("off");
  if (!off) return std::unexpected(off.error());
  // A missing "off" counts as false for both callers, so retention is switched off only by an
  // explicit true.
  limits.off = off->value_or(false);
  return limits;
}

std::expected<pending_deletions::PendingDeletion, json> read_deletion(const command::Args& args) {
  return args.record<pending_deletions::PendingDeletion>("deletion", pending_deletions::from_json);
}

}  // namespace

// Taking empties the list, so a second call answers an empty array until another bring-in leaves a
// note behind. A caller that drops the answer cannot ask for it again.
command::Result older_notes_left_behind(command::Call&) { return json(notes::take_left_behind()); }

command::Result apply_retention(command::Call& call) {
  auto budget = call.args.text("budget");
  if (!budget) return std::unexpected(budget.error());
  auto limits = read_limits(call.args, false);
  if (!limits) return std::unexpected(limits.error());
  auto applied = retention::apply_retention(call.app, *budget, *limits);
  if (!applied) return std::unexpected(json(applied.error()));
  return json{{"removed", applied->removed}};
}

command::Result retention_preview(command::Call& call) {
  auto budget = call.args.text("budget");
  if (!budget) return std::unexpected(budget.error());
  auto limits = read_limits(call.args, true);
  if (!limits) return std::unexpected(limits.error());
  auto preview = retention::retention_preview(call.app, *budget, *limits);
  if (!preview) return std::unexpected(json(preview.error()));
  return json{{"remove", preview->remove}};
}

command::Result defer_deletion(command::Call& call) {
  auto deletion = read_deletion(call.args);
  if (!deletion) return std::unexpected(deletion.error());
  // The record is moved from here, so nothing after this call may read it.
  return command::answer(pending_deletions::defer_deletion(call.app, std::move(*deletion)));
}

command::Result cancel_deferred_deletion(command::Call& call) {
  auto deletion = read_deletion(call.args);
  if (!deletion) return std::unexpected(deletion.error());
  return command::answer(pending_deletions::cancel_deferred_deletion(call.app, *deletion));
}

command::Result open_notes_folder(command::Call& call) {
  return command::answer(notes::open_notes_folder(call.app));
}

command::Result recheck_notes(command::Call& call) {
  return status_json(notes::recheck_notes(call.app));
}

command::Result notes_status(command::Call& call) {
  return status_json(notes::notes_status(call.app));
}

command::Result choose_notes_folder(command::Call& call) {
  auto path = call.args.path("path");
  if (!path) return std::unexpected(path.error());
  return status_json(notes::choose_notes_folder(call.app, *path));
}

command::Result read_dictionary(command::Call&) {
  return command::answer(dictionary::read_dictionary());
}

command::Result add_word(command::Call& call) {
  auto word = call.args.text("word");
  if (!word) return std::unexpected(word.error());
  return command::answer(dictionary::add_word(*word));
}

command::Result remove_word(command::Call& call) {
  auto word = call.args.text("word");
  if (!word) return std::unexpected(word.error());
  return command::answer(dictionary::remove_word(*word));
}

}  // namespace notes::commands
