#pragma once
// The page's commands of the notes folder, deferred deletions, retention runs
// and the user dictionary.
#include "base/command.h"

namespace notes::commands {

command::Result apply_retention(command::Call& call);
command::Result retention_preview(command::Call& call);
command::Result defer_deletion(command::Call& call);
command::Result cancel_deferred_deletion(command::Call& call);
command::Result open_notes_folder(command::Call& call);
command::Result recheck_notes(command::Call& call);
// Older notes too large to bring in: where each lies, answered once.
command::Result older_notes_left_behind(command::Call& call);
command::Result notes_status(command::Call& call);
command::Result choose_notes_folder(command::Call& call);
command::Result read_dictionary(command::Call& call);
command::Result add_word(command::Call& call);
command::Result remove_word(command::Call& call);

}  // namespace notes::commands
