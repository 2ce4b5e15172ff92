#include "transcribe/session.h"

#include <algorithm>
#include <deque>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "platform/log.h"
#include "transcribe/text.h"
#include "transcribe/vad.h"

namespace transcribe::session {
namespace {

constexpr std::string_view kLog = "murrelet_lib::transcribe::session";
using resident::AnswerChannel;

nlohmann::ordered_json failed_payload(const TranscribeError& error) { return error::to_json(error); }

// Where a frame lies in the recording, in samples: its end is the audio the
// capture had produced up to it, which the recording writer holds too.
std::uint64_t frame_end(const Frame& frame) { return frame.elapsed_ms * 16; }
std::uint64_t frame_start(const Frame& frame) {
  const std::uint64_t end = frame_end(frame);
  const std::uint64_t size = frame.view().size();
  return end > size ? end - size : 0;
}

// A stretch of the recording that recognition did not get as frames (set aside
// while the model loaded, or offered to a full channel); it is read back from
// the recording's file once the model is ready.
struct Gap {
  std::uint64_t from = 0;
  std::uint64_t to = 0;
};
using Piece = std::variant<Frame, Gap>;

// How much of a gap is read from the file at once.
constexpr std::uint64_t kGapChunk = 16000 * 10;
// How long a gap waits for the recording writer to reach the audio it needs.
constexpr auto kWriterCatchUp = std::chrono::seconds(10);

class Session {
 public:
  Session(Links links, std::filesystem::path data_dir, std::shared_ptr<resident::ResidentModel> resident,
          std::string model_id, std::string recording_id, std::shared_ptr<CueGate> gate, Timing timing,
          std::shared_ptr<runtime::Channel<Frame>> frames)
      : links_(std::move(links)),
        data_dir_(std::move(data_dir)),
        resident_(std::move(resident)),
        model_id_(std::move(model_id)),
        recording_id_(std::move(recording_id)),
        gate_(std::move(gate)),
        timing_(timing),
        frames_(std::move(frames)) {}

  void run() {
    started_ = std::chrono::steady_clock::now();
    state_ = Loading{resident_->acquire_async(data_dir_, model_id_)};
    while (!audio_ended_) {
      if (auto* loading = std::get_if<Loading>(&state_)) settle_answer(loading->answer.try_receive());
      if (std::holds_alternative<Ready>(state_)) drain_pre_load();
      auto frame = frames_->receive_for(timing_.frame_wait);
      if (frame) {
        held_.push_back(std::move(*frame));
      } else if (frames_->closed()) {
        if (gate_) gate_->settle_if_undecided();
        audio_ended_ = true;
      }
      pass_held_frames();
      if (!frame && !audio_ended_) warn_about_set_aside_frames();
    }
    end_of_audio();
  }

 private:
  struct Loading {
    AnswerChannel::Receiver answer;
  };
  struct Ready {
    std::unique_ptr<vad::UtteranceSegmenter> segmenter;
    resident::SharedRecognizer recognizer;
  };
  struct Failed {};

  void settle_answer(std::variant<resident::Answer, AnswerChannel::Poll> polled) {
    if (auto* answer = std::get_if<resident::Answer>(&polled)) {
      if (*answer)
        recognizer_loaded(**answer);
      else
        load_failed(answer->error());
    } else if (std::get<AnswerChannel::Poll>(polled) == AnswerChannel::Poll::closed) {
      state_ = Failed{};
    }
  }

  void pass_held_frames() {
    while (!held_.empty()) {
      std::optional<Frame> passed = gate_ ? gate_->apply(held_.front()) : std::optional<Frame>(held_.front());
      if (!passed) break;  // still undecided: this frame stays first
      held_.pop_front();
      // Frames the capture could not offer (a full channel) are a gap before this one.
      const std::uint64_t start = frame_start(*passed);
      if (start > handed_to_) hand_on(Gap{handed_to_, start});
      handed_to_ = std::max(handed_to_, frame_end(*passed));
      hand_on(std::move(*passed));
    }
  }

  // The next piece of the recording, in order: kept while the model loads,
  // heard once it is ready, discarded when no model will come.
  void hand_on(Piece piece) {
    if (std::holds_alternative<Loading>(state_)) {
      if (std::holds_alternative<Frame>(piece)) ++pre_load_frames_;
      pre_load_.push_back(std::move(piece));
      while (pre_load_frames_ > kPreLoadFrames) set_aside_oldest_frame();
    } else if (std::holds_alternative<Ready>(state_)) {
      hear(piece);
    }
  }

  // Memory holds at most 20 s of frames while the model loads; older ones
  // become a gap, which the recording holds as well.
  void set_aside_oldest_frame() {
    auto it = std::find_if(pre_load_.begin(), pre_load_.end(), [](const Piece& p) { return std::holds_alternative<Frame>(p); });
    if (it == pre_load_.end()) return;
    const Frame& frame = std::get<Frame>(*it);
    Gap gap{frame_start(frame), frame_end(frame)};
    --pre_load_frames_;
    ++set_aside_frames_;
    if (it != pre_load_.begin()) {
      if (auto* before = std::get_if<Gap>(&*std::prev(it)); before && before->to >= gap.from) {
        before->to = std::max(before->to, gap.to);
        pre_load_.erase(it);
        return;
      }
    }
    *it = gap;
  }

  void drain_pre_load() {
    while (!pre_load_.empty()) {
      Piece piece = std::move(pre_load_.front());
      pre_load_.pop_front();
      if (std::holds_alternative<Frame>(piece)) --pre_load_frames_;
      hear(piece);
    }
  }

  void hear(const Piece& piece) {
    if (const auto* frame = std::get_if<Frame>(&piece))
      process_frame(*frame);
    else
      hear_from_recording(std::get<Gap>(piece));
  }

  // Reads a gap back from the recording's file and hears it frame by frame,
  // through the same start-cue mask as the live frames.
  void hear_from_recording(Gap gap) {
    const std::uint64_t wanted = gap.to - gap.from;
    auto waited_since = std::chrono::steady_clock::now();
    while (gap.from < gap.to) {
      const std::uint64_t count = std::min(gap.to - gap.from, kGapChunk);
      auto samples = links_.load_sample_range(data_dir_, recording_id_, gap.from, count);
      if (!samples) {
        logging::warn(kLog, "could not read back {} sample(s) of {} that recognition had not heard: {}",
                      gap.to - gap.from, recording_id_, samples.error());
        return;
      }
      if (samples->empty()) {
        // The writer may not have reached this audio yet.
        if (std::chrono::steady_clock::now() - waited_since > kWriterCatchUp) {
          logging::warn(kLog, "recognition could not read back the last {} of {} sample(s) of {}: the recording does "
                        "not hold them", gap.to - gap.from, wanted, recording_id_);
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      waited_since = std::chrono::steady_clock::now();
      const std::span<const std::int16_t> all(*samples);
      for (std::size_t at = 0; at < all.size(); at += audio::pipeline::frame_samples) {
        const std::size_t n = std::min(audio::pipeline::frame_samples, all.size() - at);
        Frame frame;
        frame.samples = std::make_shared<const std::vector<std::int16_t>>(all.begin() + static_cast<std::ptrdiff_t>(at),
                                                                          all.begin() + static_cast<std::ptrdiff_t>(at + n));
        frame.elapsed_ms = (gap.from + at + n) / 16;
        std::optional<Frame> masked = gate_ ? gate_->apply(frame) : std::nullopt;
        process_frame(masked ? *masked : frame);
      }
      gap.from += all.size();
    }
  }

  void warn_about_set_aside_frames() {
    if (set_aside_frames_ == warned_set_aside_) return;
    const std::uint64_t grown = set_aside_frames_ - warned_set_aside_;
    warned_set_aside_ = set_aside_frames_;
    logging::warn(kLog,
                  "recognition session set aside {} frame(s) of pre-model-load audio (~{} s) beyond the {} it keeps "
                  "in memory: they are read back from the recording once the model is ready.",
                  grown, grown * 50 / 1000, "20s");
  }

  void recognizer_loaded(resident::SharedRecognizer recognizer) {
    auto segmenter = vad::UtteranceSegmenter::create_tuned(data_dir_, vad::SegmenterTuning::standard());
    if (!segmenter) {
      logging::error(kLog, "VAD construction failed after a successful model load: {}", error::display(segmenter.error()));
      links_.to_page("dictation-failed", failed_payload(segmenter.error()));
      resident_->release(recognizer);
      state_ = Failed{};
      return;
    }
    state_ = Ready{std::move(*segmenter), std::move(recognizer)};
  }

  void load_failed(const TranscribeError& error) {
    logging::error(kLog, "transcription model failed to load: {}", error::display(error));
    links_.to_page("dictation-failed", failed_payload(error));
    state_ = Failed{};
  }

  // Each utterance joins the transcript at once, and the recording keeps the
  // transcript so far: a dictation the process does not live to finish still
  // has its words with its audio.
  void append(const std::string& text) {
    if (!text::append_utterance(transcript_, text)) return;
    ++utterance_count_;
    if (auto saved = links_.set_transcript(data_dir_, recording_id_, transcript_); !saved && !live_store_failed_) {
      live_store_failed_ = true;
      logging::warn(kLog, "could not keep the transcript so far with {}: {}", recording_id_, saved.error());
    }
  }

  void process_frame(const Frame& frame) {
    auto& ready = std::get<Ready>(state_);
    for (auto& utterance : ready.segmenter->push(frame.view()))
      if (auto text = transcribe_and_emit(utterance, std::nullopt, frame.elapsed_ms)) append(*text);
  }

  std::optional<std::string> transcribe_and_emit(std::span<const std::int16_t> samples, std::optional<std::size_t> context,
                                                 std::uint64_t elapsed_ms) {
    auto& ready = std::get<Ready>(state_);
    auto text = context ? ready.recognizer->transcribe_after(samples, *context) : ready.recognizer->transcribe(samples);
    if (!text) {
      logging::error(kLog, "transcription failed for one utterance: {}", error::display(text.error()));
      links_.to_page("dictation-failed", failed_payload(text.error()));
      return std::nullopt;
    }
    if (text::is_blank(*text)) return std::nullopt;
    links_.to_page("dictation-text", to_json(TextPayload{*text, elapsed_ms, recording_id_}));
    return std::move(*text);
  }

  void end_of_audio() {
    if (auto* loading = std::get_if<Loading>(&state_)) {
      auto polled = loading->answer.receive_for(timing_.final_model_wait);
      if (std::holds_alternative<resident::Answer>(polled)) {
        settle_answer(std::move(polled));
      } else if (std::get<AnswerChannel::Poll>(polled) == AnswerChannel::Poll::empty) {
        state_ = Failed{};
        logging::warn(kLog,
                      "recognition session gave up waiting for the model load {} after the recording ended: whatever "
                      "was spoken during the load is not in this session's transcript. The recording itself is "
                      "unaffected and can be retranscribed once the model is warm.",
                      fmt::format("{}s", timing_.final_model_wait.count() / 1000));
        // The page must not take this for a dictation in which nothing was said.
        links_.to_page("dictation-failed", failed_payload(TranscribeError::not_ready()));
      } else {
        state_ = Failed{};
      }
    }
    if (auto* ready = std::get_if<Ready>(&state_)) {
      drain_pre_load();
      for (auto& utterance : ready->segmenter->flush())
        if (auto text = transcribe_and_emit(utterance, std::nullopt, 0)) append(*text);
      if (auto word = ready->segmenter->take_trailing_word())
        if (auto text = transcribe_and_emit(word->samples, word->context, 0)) append(*text);
    }

    auto final_text = std::string(text::trim(transcript_));
    std::optional<std::string> stored;
    if (!final_text.empty()) stored = final_text;
    bool unsaved = false;
    if (links_.recording_exists(data_dir_, recording_id_)) {
      if (auto saved = links_.set_transcript(data_dir_, recording_id_, stored); !saved) {
        logging::warn(kLog, "could not record the transcript for {}: {}", recording_id_, saved.error());
        unsaved = true;
      }
    } else {
      logging::debug(kLog, "recording {} is gone; no transcript to record", recording_id_);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    logging::info(kLog, "recognition session {}: {} utterance(s) in {:.1f}s", recording_id_, utterance_count_,
                  took.count());
    bool dropped = links_.drop_if_nothing_heard(data_dir_, recording_id_, utterance_count_, false);
    links_.to_page("dictation-complete", to_json(CompletePayload{recording_id_, utterance_count_, false, dropped}));
    if (auto* ready = std::get_if<Ready>(&state_)) resident_->release(ready->recognizer);
    if (unsaved) keep_trying_to_store(stored);
  }

  // A full disk keeps the recording's audio waiting in its writer until there
  // is room; the words wait here the same way, so the recording ends with them.
  void keep_trying_to_store(const std::optional<std::string>& stored) {
    const auto until = std::chrono::steady_clock::now() + timing_.store_retry_for;
    std::string failure;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(timing_.store_retry_every);
      if (!links_.recording_exists(data_dir_, recording_id_)) return;
      auto saved = links_.set_transcript(data_dir_, recording_id_, stored);
      if (saved) {
        logging::info(kLog, "recorded the transcript for {} at last", recording_id_);
        return;
      }
      failure = saved.error();
    }
    logging::warn(kLog, "gave up recording the transcript for {}: {}", recording_id_, failure);
    // The words went to the page, but the recording keeps none of them: the
    // page says part of the recording was not saved, as for its audio.
    nlohmann::ordered_json payload;
    payload["kind"] = "storage";
    payload["detail"] = failure;
    payload["recordingId"] = recording_id_;
    links_.to_page("dictation-failed", payload);
  }

  Links links_;
  std::filesystem::path data_dir_;
  std::shared_ptr<resident::ResidentModel> resident_;
  std::string model_id_;
  std::string recording_id_;
  std::shared_ptr<CueGate> gate_;
  Timing timing_;
  std::shared_ptr<runtime::Channel<Frame>> frames_;

  std::variant<Loading, Ready, Failed> state_{Failed{}};
  std::deque<Frame> held_;
  std::deque<Piece> pre_load_;
  std::size_t pre_load_frames_ = 0;
  // The recording position just past the audio handed on to recognition.
  std::uint64_t handed_to_ = 0;
  std::uint64_t set_aside_frames_ = 0;
  std::uint64_t warned_set_aside_ = 0;
  bool live_store_failed_ = false;
  std::string transcript_;
  std::uint32_t utterance_count_ = 0;
  std::chrono::steady_clock::time_point started_;
  bool audio_ended_ = false;
};

}  // namespace

nlohmann::ordered_json to_json(const TextPayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["text"] = payload.text;
  out["elapsedMs"] = payload.elapsed_ms;
  out["recordingId"] = payload.recording_id;
  return out;
}

nlohmann::ordered_json to_json(const CompletePayload& payload) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["recordingId"] = payload.recording_id;
  out["utteranceCount"] = payload.utterance_count;
  out["cancelled"] = payload.cancelled;
  out["dropped"] = payload.dropped;
  return out;
}

std::expected<FrameSender, std::string> start(Links links, std::filesystem::path data_dir,
                                              std::shared_ptr<resident::ResidentModel> resident, std::string model_id,
                                              std::string recording_id, std::shared_ptr<CueGate> gate, Timing timing) {
  auto frames = std::make_shared<runtime::Channel<Frame>>(kChannelFrames);
  auto session = std::make_shared<Session>(std::move(links), std::move(data_dir), std::move(resident),
                                           std::move(model_id), std::move(recording_id), std::move(gate), timing,
                                           frames);
  auto started = runtime::spawn_named("recognition-session", [session] { session->run(); });
  if (!started) return std::unexpected(started.error());
  return FrameSender(frames);
}

}  // namespace transcribe::session
