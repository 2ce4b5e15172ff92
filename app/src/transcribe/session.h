#pragma once
// The live recognition of a local dictation: on its own thread
// ("recognition-session") it takes the capture's 50 ms frames, keeps those that
// come before the model is ready, cuts utterances by voice activity, decodes
// each as soon as it ends and sends its text to the page; at the end of the
// audio it decodes what is left, stores the transcript with the recording and
// announces the end once.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/audio_frame.h"
#include "platform/runtime.h"
#include "transcribe/links.h"
#include "transcribe/resident.h"

namespace transcribe::session {

using audio::pipeline::Frame;

// The payload of "dictation-text".
struct TextPayload {
  std::string text;
  std::uint64_t elapsed_ms = 0;
  std::string recording_id;
};
// The payload of "dictation-complete".
struct CompletePayload {
  std::string recording_id;
  std::uint32_t utterance_count = 0;
  bool cancelled = false;
  bool dropped = false;
};
nlohmann::ordered_json to_json(const TextPayload& payload);
nlohmann::ordered_json to_json(const CompletePayload& payload);

// The start-cue mask of the capture, as recognition sees it.
class CueGate {
 public:
  virtual ~CueGate() = default;
  // The frame to recognise (the cue's span silenced), or none while the cue
  // search of the first second is still undecided.
  virtual std::optional<Frame> apply(const Frame& frame) = 0;
  // At the end of the audio an undecided search masks nothing.
  virtual void settle_if_undecided() = 0;
};

// The capture's end of the frame channel. Dropping it ends the session's audio.
class FrameSender {
 public:
  explicit FrameSender(std::shared_ptr<runtime::Channel<Frame>> channel) : channel_(std::move(channel)) {}
  FrameSender(FrameSender&&) = default;
  FrameSender& operator=(FrameSender&&) = default;
  ~FrameSender() {
    if (channel_) channel_->close();
  }
  // Never waits; false when the channel is full (the frame skips recognition).
  bool try_send(Frame frame) { return channel_ && channel_->try_send(std::move(frame)); }

 private:
  std::shared_ptr<runtime::Channel<Frame>> channel_;
};

inline constexpr std::size_t kChannelFrames = 440;
inline constexpr std::size_t kPreLoadFrames = 400;

struct Timing {
  std::chrono::milliseconds frame_wait{100};
  // After the audio ends, as long as a re-transcription waits for the model:
  // what was said while it loaded is still heard from the recording.
  std::chrono::milliseconds final_model_wait{120'000};
  // A transcript that could not be stored (a full disk) is tried again this
  // often, for this long.
  std::chrono::milliseconds store_retry_every{5'000};
  std::chrono::milliseconds store_retry_for{30 * 60'000};
};

// Starts the thread "recognition-session". `gate` may be empty (nothing masked).
// Fails only when the thread cannot be started.
std::expected<FrameSender, std::string> start(Links links, std::filesystem::path data_dir,
                                              std::shared_ptr<resident::ResidentModel> resident, std::string model_id,
                                              std::string recording_id, std::shared_ptr<CueGate> gate,
                                              Timing timing = {});

}  // namespace transcribe::session
