#pragma once
// The start-cue state of one dictation, shared by the dictation start, the
// capture thread's listener, the Start cue's thread and the live recognition,
// and the span of a recording where the cue was heard (also kept in the sidecar).
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace audio::cue {

struct CueSpan {
  std::uint32_t start = 0;  // first masked millisecond
  std::uint32_t end = 0;    // last masked millisecond
  bool operator==(const CueSpan&) const = default;
};

// {"startMs": …, "endMs": …} in that order.
nlohmann::ordered_json to_json(const CueSpan& span);
// An object with both keys (others ignored) or a two-element array; the error
// names what is wrong.
std::expected<CueSpan, std::string> cue_span_from_json(const nlohmann::json& value);

struct MaskState {
  enum class Phase { SoundsOff, Listening, Settled };
  Phase phase = Phase::SoundsOff;
  std::optional<CueSpan> span;  // only when Settled

  static MaskState sounds_off() { return {Phase::SoundsOff, std::nullopt}; }
  static MaskState listening() { return {Phase::Listening, std::nullopt}; }
  static MaskState settled(std::optional<CueSpan> span) { return {Phase::Settled, span}; }
  bool operator==(const MaskState&) const = default;
};

// The shared cell. Its lock is held only to read or write the value, and
// SoundsOff and Settled are final: only Listening ever changes.
class MaskCell {
 public:
  explicit MaskCell(MaskState initial) : value_(std::move(initial)) {}

  MaskState get() const {
    std::lock_guard guard(lock_);
    return value_;
  }
  // Settles a Listening cell; a cell already final is left as it is. True when it changed.
  bool settle(std::optional<CueSpan> span) {
    std::lock_guard guard(lock_);
    if (value_.phase != MaskState::Phase::Listening) return false;
    value_ = MaskState::settled(span);
    return true;
  }

  // The Start cue's thread: the cue began to sound this long after the
  // capture opened, so the search looks there, however late that is.
  void cue_sounds_at(std::uint64_t ms) {
    std::lock_guard guard(lock_);
    sounds_at_ms_ = ms;
  }
  std::optional<std::uint64_t> cue_sounds_at() const {
    std::lock_guard guard(lock_);
    return sounds_at_ms_;
  }

 private:
  mutable std::mutex lock_;
  MaskState value_;
  std::optional<std::uint64_t> sounds_at_ms_;
};

using SharedMaskCell = std::shared_ptr<MaskCell>;

}  // namespace audio::cue
