#pragma once
// The page's speech-recognition commands.
#include "base/command.h"

namespace transcribe::commands {

command::Result dictation_model_id(command::Call& call);
command::Result retranscribe_recording(command::Call& call);
command::Result cloud_transcribe_recording(command::Call& call);

}  // namespace transcribe::commands
