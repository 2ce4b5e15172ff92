#pragma once
// The recordings that the layers above are using right now (the live capture,
// the cloud pass, re-transcriptions). Retention and clearing spare them, and
// lists hide the live one. Those layers fill the hooks at start-up; an empty
// hook reports nothing in use.
#include <expected>
#include <memory>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace audio {

struct RecordingUsers {
  // The recording of a capture that is opening or recording; a lock fault's text.
  std::function<std::expected<std::optional<std::string>, std::string>()> live_capture;
  // The recording being sent to cloud transcription.
  std::function<std::expected<std::optional<std::string>, std::string>()> cloud_pass;
  // The recordings being transcribed again.
  std::function<std::expected<std::set<std::string>, std::string>()> retranscribing;
};

// The process's one set of hooks. Each subsystem sets its own hook once at
// start-up; readers take a copy.
void set_live_capture_hook(std::function<std::expected<std::optional<std::string>, std::string>()> hook);
void set_cloud_pass_hook(std::function<std::expected<std::optional<std::string>, std::string>()> hook);
void set_retranscribing_hook(std::function<std::expected<std::set<std::string>, std::string>()> hook);
RecordingUsers recording_users();

}  // namespace audio
