#pragma once
// The page's audio commands: devices, dictation and the level monitor.
#include "base/command.h"

namespace audio::commands {

command::Result audio_devices(command::Call& call);
command::Result dictation_start(command::Call& call);
command::Result dictation_stop(command::Call& call);
command::Result dictation_cancel(command::Call& call);
command::Result dictation_retry_cloud(command::Call& call);
command::Result dictation_ready_cue(command::Call& call);
command::Result dictation_monitor_start(command::Call& call);
command::Result dictation_monitor_stop(command::Call& call);

}  // namespace audio::commands
