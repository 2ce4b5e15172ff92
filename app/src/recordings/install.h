#pragma once
// Puts the recordings in place of the stand-ins the lower layers call through:
// the retention runs and exit deletions of the notes folder, and the recording
// stamp of a History commit. Called once in run, before start-up.
struct AppContext;

namespace audio {

void install_recordings(AppContext& app);

}  // namespace audio
