#pragma once
// The entry points the audio engine calls around a dictation: the speech model
// a local dictation loads, the live recognition of its frames, and the cloud
// pass of a cloud dictation once it stops. Each takes the application context
// and finds there what it needs (the program's links to recordings and the page,
// the resident model, the in-flight registry), so the audio engine's wiring
// (core/audio_links.cpp) only forwards its arguments.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "transcribe/error.h"
#include "transcribe/session.h"

struct AppContext;

namespace transcribe {

// The model id the built-in catalogue names for the dictation language (English
// is the only one). It reads the catalogue only: whether the model is on disk
// is the recogniser's question. The error's `display` text is "no such model in
// the catalogue" when the catalogue names none.
std::expected<std::string, TranscribeError> resolve_model_id();

// Starts the live recognition of one local dictation on the thread
// "recognition-session" and answers the sending end of its frame channel: the
// capture offers each 50 ms frame with `try_send` (never waiting) and drops the
// sender when its audio ends, which makes recognition decode what is left,
// store the transcript with the recording and send "dictation-complete" once.
// `gate` is the start-cue mask (none masks nothing). Fails only when speech
// recognition is not running in this program or the thread cannot start.
std::expected<session::FrameSender, std::string> start_recognition(AppContext& app,
                                                                   const std::filesystem::path& data_dir,
                                                                   const std::string& model_id,
                                                                   const std::string& recording_id,
                                                                   std::shared_ptr<session::CueGate> gate);

// Starts the cloud transcription of a stored recording as a task of its own and
// returns at once. The pass registers under the recording id in the in-flight
// registry (so cancelling that id cancels it), clears the audio engine's
// cloud-pass mark when it ends (through the links' `clear_cloud_pass`), stores
// the transcript and sends the same events a local dictation sends.
void run_cloud_pass(AppContext& app, const std::string& provider, const std::string& recording_id,
                    std::optional<std::string> language);

}  // namespace transcribe
