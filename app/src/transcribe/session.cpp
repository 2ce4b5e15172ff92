#include "transcribe/session.h"

#include <deque>
#include <variant>

#include "platform/log.h"
#include "transcribe/text.h"
#include "transcribe/vad.h"

namespace transcribe::session {
namespace {

constexpr std::string_view kLog = "murrelet_lib::transcribe::session";
using resident::AnswerChannel;

nlohmann::ordered_json failed_payload(const TranscribeError& error) { return error::to_json(error); }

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
      if (std::holds_alternative<Ready>(state_)) {
        while (!pre_load_.empty()) {
          Frame f = std::move(pre_load_.front());
          pre_load_.pop_front();
          process_frame(f);
        }
      }
      auto frame = frames_->receive_for(timing_.frame_wait);
      if (frame) {
        held_.push_back(std::move(*frame));
      } else if (frames_->closed()) {
        if (gate_) gate_->settle_if_undecided();
        audio_ended_ = true;
      }
      pass_held_frames();
      if (!frame && !audio_ended_) warn_about_dropped_frames();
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
      if (std::holds_alternative<Loading>(state_)) {
        pre_load_.push_back(std::move(*passed));
        if (pre_load_.size() > kPreLoadFrames) {
          pre_load_.pop_front();
          ++dropped_frames_;
        }
      } else if (std::holds_alternative<Ready>(state_)) {
        process_frame(*passed);
      }
    }
  }

  void warn_about_dropped_frames() {
    if (dropped_frames_ == warned_dropped_) return;
    const std::uint64_t grown = dropped_frames_ - warned_dropped_;
    warned_dropped_ = dropped_frames_;
    logging::warn(kLog,
                  "recognition session dropped {} frame(s) of pre-model-load audio (~{} s): the model load took far "
                  "longer than the {} buffer covers. The recording itself is unaffected and can be "
                  "retranscribed once the model is warm.",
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

  void append(const std::string& text) {
    auto trimmed = text::trim(text);
    if (!transcript_.empty()) transcript_ += ' ';
    transcript_ += trimmed;
    ++utterance_count_;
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
                      "was spoken during the load is lost from this session's transcript. The recording itself is "
                      "unaffected and can be retranscribed once the model is warm.",
                      "20s");
      } else {
        state_ = Failed{};
      }
    }
    if (auto* ready = std::get_if<Ready>(&state_)) {
      while (!pre_load_.empty()) {
        Frame f = std::move(pre_load_.front());
        pre_load_.pop_front();
        process_frame(f);
      }
      for (auto& utterance : ready->segmenter->flush())
        if (auto text = transcribe_and_emit(utterance, std::nullopt, 0)) append(*text);
      if (auto word = ready->segmenter->take_trailing_word())
        if (auto text = transcribe_and_emit(word->samples, word->context, 0)) append(*text);
    }

    auto final_text = std::string(text::trim(transcript_));
    std::optional<std::string> stored;
    if (!final_text.empty()) stored = final_text;
    if (links_.recording_exists(data_dir_, recording_id_)) {
      if (auto saved = links_.set_transcript(data_dir_, recording_id_, stored); !saved)
        logging::warn(kLog, "could not record the transcript for {}: {}", recording_id_, saved.error());
    } else {
      logging::debug(kLog, "recording {} is gone; no transcript to record", recording_id_);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    logging::info(kLog, "recognition session {}: {} utterance(s) in {:.1f}s", recording_id_, utterance_count_,
                  took.count());
    bool dropped = links_.drop_if_nothing_heard(data_dir_, recording_id_, utterance_count_, false);
    links_.to_page("dictation-complete", to_json(CompletePayload{recording_id_, utterance_count_, false, dropped}));
    if (auto* ready = std::get_if<Ready>(&state_)) resident_->release(ready->recognizer);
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
  std::deque<Frame> pre_load_;
  std::uint64_t dropped_frames_ = 0;
  std::uint64_t warned_dropped_ = 0;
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
