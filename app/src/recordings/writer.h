#pragma once
// The writer thread of one recording ("audio-writer-<id>"): appends every frame
// to the raw audio file, keeps the sidecar's status and count current, holds
// audio in memory (at most ten minutes) while writes fail, reports the first
// failure, and ends the recording with its summary or deletes it on cancel.
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/error.h"
#include "base/audio_frame.h"
#include "recordings/files.h"

struct AppContext;

namespace audio::recording {

// The answer of `dictation_stop`.
struct RecordingSummary {
  std::string id;
  std::uint64_t durationMs = 0;
  std::uint64_t sampleCount = 0;
  std::string path;
  // Samples that were still in memory when the time allowed at the end ran out.
  std::uint64_t lostSamples = 0;
};

// {"id", "durationMs", "sampleCount", "path"}, plus "lostSamples" when audio was lost.
nlohmann::ordered_json to_json(const RecordingSummary& summary);

using ReportAction = std::function<void(const AudioError&)>;

// What the writer tells beyond its first failure: the audio it held while
// writes failed is all saved after all (`saved`), or some of it is lost for
// good (`lost`, with where and how much).
struct WriterNotice {
  enum class Kind { saved, lost };
  Kind kind = Kind::saved;
  std::uint64_t at_ms = 0;
  std::uint64_t length_ms = 0;
  bool complete = true;  // saved: nothing of it was lost meanwhile
};
using NoticeAction = std::function<void(const WriterNotice&)>;

struct WriterChannel;

// The sending end of a writer's channel. Dropping it without finalize or cancel
// ends the recording as "completed".
class WriterHandle {
 public:
  explicit WriterHandle(std::shared_ptr<WriterChannel> channel);
  ~WriterHandle();
  WriterHandle(WriterHandle&&) noexcept;
  WriterHandle& operator=(WriterHandle&&) noexcept;
  WriterHandle(const WriterHandle&) = delete;
  WriterHandle& operator=(const WriterHandle&) = delete;

  // `WriterMsg::Samples`: never waits; fails only when the writer has ended.
  // The frame's samples are shared, not copied.
  std::expected<void, AudioError> send(const audio::pipeline::Frame& frame);
  std::expected<void, AudioError> send(std::shared_ptr<const std::vector<std::int16_t>> samples);
  // Never wait: stored with the writer's next rewrite of the sidecar.
  void keep_cue_span(std::optional<audio::cue::CueSpan> span);
  void note_loss(LostAudio gap);
  // Writes what is pending (at most 5 s more) and answers the summary. Audio a
  // full disk still holds back then is not given up: the summary counts it,
  // and the writer goes on writing it (and then the sidecar) once there is
  // room, for up to half an hour.
  std::expected<RecordingSummary, AudioError> finalize(RecordingStatus status = RecordingStatus::completed);
  // Removes both files.
  std::expected<void, AudioError> cancel();

  const std::string& id() const;

 private:
  void release();
  std::shared_ptr<WriterChannel> channel_;
};

// Emits "dictation-failed" with the error on the first write failure.
std::expected<WriterHandle, AudioError> spawn(AppContext& app, const std::filesystem::path& data_dir,
                                              std::string_view id, std::uint64_t started_at_ms,
                                              std::optional<std::string> source);

std::expected<WriterHandle, AudioError> spawn_with_report(ReportAction report, const std::filesystem::path& data_dir,
                                                          std::string_view id, std::uint64_t started_at_ms,
                                                          std::optional<std::string> source,
                                                          NoticeAction notices = nullptr);

// Constants of the writer, visible for tests.
namespace writer_limits {
inline constexpr std::chrono::milliseconds kLongestWait{500};
inline constexpr std::size_t kBacklogBound = 9'600'000;
inline constexpr std::chrono::seconds kEndBudget{5};
inline constexpr std::chrono::milliseconds kBackoffBase{200};
inline constexpr std::chrono::milliseconds kBackoffCap{5000};
inline constexpr std::uint32_t kFailureCap = 8;
inline constexpr std::chrono::seconds kFullDiskRetry{5};
// After the stop, how long audio held for a full disk waits for space.
inline constexpr std::chrono::minutes kSpaceWait{30};
}  // namespace writer_limits

}  // namespace audio::recording
