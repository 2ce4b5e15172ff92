#pragma once
// The page's recording commands: each reads its arguments and calls the
// operation of the same name (recordings/operations.h).
#include "base/command.h"

namespace recordings::commands {

command::Result list_recordings(command::Call& call);
command::Result search_recordings(command::Call& call);
command::Result read_recording_transcript(command::Call& call);
command::BytesResult read_recording_audio(command::Call& call);
command::Result export_recording_audio(command::Call& call);
command::Result reveal_recording_file(command::Call& call);
command::Result set_recording_label(command::Call& call);
command::Result set_recording_pinned(command::Call& call);
command::Result delete_recording(command::Call& call);
command::Result discard_recording(command::Call& call);
command::Result recordings_to_clear(command::Call& call);
command::Result clear_recordings(command::Call& call);
command::Result recovered_recordings(command::Call& call);

}  // namespace recordings::commands
