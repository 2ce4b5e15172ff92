#pragma once
// The audio engine's neighbours as this build has them: the recording writer and
// sidecar setters, live and cloud recognition and the in-flight registry. Built
// here, at the top, because recordings sit above the audio layer.
#include "audio/peers.h"

struct AppContext;

namespace audio_links {

audio::Peers peers(AppContext& app);

// Lets the recordings see which recording the engine in `app` is using (the live
// capture, the cloud pass), so lists hide it and retention and deleting spare it.
void install_recording_users(AppContext& app);

}  // namespace audio_links
