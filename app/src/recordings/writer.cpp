#include "recordings/writer.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "platform/log.h"
#include "platform/runtime.h"
#include "recordings/retention.h"

namespace audio::recording {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace writer_limits;

namespace {

constexpr std::string_view kTarget = "murrelet_lib::audio::recording";

struct SamplesMsg {
  std::shared_ptr<const std::vector<std::int16_t>> samples;
};
struct FinalizeMsg {
  std::promise<std::expected<RecordingSummary, AudioError>> reply;
  RecordingStatus status;
};
struct CancelMsg {
  std::promise<std::expected<void, AudioError>> reply;
};
// What the capture learned for the sidecar, which the writer alone rewrites.
struct CueSpanMsg {
  std::optional<audio::cue::CueSpan> span;
};
struct LossMsg {
  LostAudio gap;
};
using WriterMsg = std::variant<SamplesMsg, FinalizeMsg, CancelMsg, CueSpanMsg, LossMsg>;

}  // namespace

// An unbounded channel with one receiver (the writer thread) and one sender (the handle).
struct WriterChannel {
  std::string id;
  std::mutex lock;
  std::condition_variable ready;
  std::deque<WriterMsg> queue;
  bool sender_gone = false;
  bool receiver_gone = false;

  bool push(WriterMsg msg) {
    {
      std::lock_guard held(lock);
      if (receiver_gone) return false;
      queue.push_back(std::move(msg));
    }
    ready.notify_one();
    return true;
  }

  // The writer thread is done: later pushes fail, and a finalize or cancel
  // that came in after its last receive is dropped, which breaks its promise
  // and so answers its caller ("did not reply") instead of leaving it waiting.
  void close_receiver() {
    std::deque<WriterMsg> late;
    {
      std::lock_guard held(lock);
      receiver_gone = true;
      late.swap(queue);
    }
  }
};

namespace {

enum class Received { message, timeout, closed };

// Waits up to `wait` for the next message.
Received receive(WriterChannel& channel, Clock::duration wait, std::optional<WriterMsg>& out) {
  std::unique_lock held(channel.lock);
  if (channel.queue.empty() && !channel.sender_gone && wait > Clock::duration::zero())
    channel.ready.wait_for(held, wait, [&] { return !channel.queue.empty() || channel.sender_gone; });
  if (!channel.queue.empty()) {
    out.emplace(std::move(channel.queue.front()));
    channel.queue.pop_front();
    return Received::message;
  }
  return channel.sender_gone ? Received::closed : Received::timeout;
}

std::uint32_t random_u32() {
  std::uint32_t r = 0;
  if (::getrandom(&r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) r = 0x7fffffffu;
  return r;
}

class WriterState {
 public:
  WriterState(fs::path sidecar, fs::path pcm, Sidecar own, int fd, ReportAction report, NoticeAction notices)
      : sidecar_path_(std::move(sidecar)),
        pcm_path_(std::move(pcm)),
        own_(std::move(own)),
        fd_(fd),
        report_(std::move(report)),
        notices_(std::move(notices)),
        retry_at_(Clock::now()) {}
  ~WriterState() {
    if (fd_ >= 0) ::close(fd_);
  }
  WriterState(const WriterState&) = delete;
  WriterState& operator=(const WriterState&) = delete;

  const std::string& id() const { return own_.id; }
  bool backlog_empty() const { return backlog_.empty(); }

  // Kept with the next rewrite of the writer's own keys.
  void keep_cue_span(std::optional<audio::cue::CueSpan> span) { cue_span_ = span; }
  void note_loss(LostAudio gap) { own_.lostAudio.push_back(gap); }
  Clock::time_point retry_at() const { return retry_at_; }

  void take(const std::vector<std::int16_t>& samples) {
    backlog_.insert(backlog_.end(), samples.begin(), samples.end());
    if (backlog_.size() <= kBacklogBound) return;
    std::size_t excess = backlog_.size() - kBacklogBound;
    // A sample whose first byte already reached the file must keep its second,
    // or everything after it would shift by a byte.
    const std::size_t kept = front_bytes_written_ ? 1 : 0;
    auto from = backlog_.begin() + static_cast<std::ptrdiff_t>(kept);
    backlog_.erase(from, from + static_cast<std::ptrdiff_t>(excess));
    logging::error(kTarget,
                   "audio writer for {} is {} samples behind and dropped the oldest {} of them to stay within the "
                   "in-memory bound; the write failure that caused this was already reported",
                   id(), backlog_.size(), excess);
    // Silence of the dropped length stands in their place, so what follows
    // keeps its time; the sidecar and the page are told (the page once).
    const std::uint64_t at = own_.sampleCount + kept + silence_bytes_ / 2;
    silence_bytes_ += excess * 2;
    if (trim_gap_ && trim_gap_end_ == at) {
      trim_gap_end_ += excess;
    } else {
      own_.lostAudio.push_back(LostAudio{at * 1000 / kSampleRate, 0});
      trim_gap_ = own_.lostAudio.size();
      trim_gap_start_ = at;
      trim_gap_end_ = at + excess;
      notify({WriterNotice::Kind::lost, at * 1000 / kSampleRate, excess * 1000 / kSampleRate});
    }
    lost_while_failing_ = true;
    own_.lostAudio[trim_gap_ - 1].lengthMs = (trim_gap_end_ - trim_gap_start_) * 1000 / kSampleRate;
  }

  // `attempt_flush`: one write of the whole backlog, then the bookkeeping.
  void attempt_flush() {
    if (backlog_.empty()) {
      failures_ = 0;
      retry_at_ = Clock::now();
      return;
    }
    auto flushed = try_flush();
    if (flushed) {
      (void)write_owned_fields(RecordingStatus::recording);
      failures_ = 0;
      retry_at_ = Clock::now();
      disk_full_ = false;
      // Everything held while writes failed is in the file now: nothing was
      // lost after all, and a later failure is told again.
      if (reported_ && backlog_.empty()) {
        reported_ = false;
        logging::info(kTarget, "audio writer for {}: the audio held while writes failed is written now{}", id(),
                      lost_while_failing_ ? ", with silence where some was lost" : ", all of it");
        notify({WriterNotice::Kind::saved, 0, 0, !lost_while_failing_});
        lost_while_failing_ = false;
      }
      return;
    }
    const IoError& error = flushed.error();
    disk_full_ = error.storage_full();
    if (!reported_) {
      reported_ = true;
      logging::error(kTarget, "audio writer for {}: a write could not be flushed: {}", id(), error.text());
      if (report_) report_(error.storage_full() ? AudioError::disk_full(error.text()) : AudioError::storage(error.text()));
    }
    if (error.storage_full()) {
      retry_at_ = Clock::now() + kFullDiskRetry;
      return;
    }
    failures_ = std::min(failures_ + 1, kFailureCap);
    auto cap = std::min<std::int64_t>(kBackoffBase.count() << (failures_ - 1), kBackoffCap.count());
    auto delay_ms = static_cast<std::int64_t>(static_cast<std::uint64_t>(cap) * random_u32() / 0xffffffffull);
    retry_at_ = Clock::now() + std::chrono::milliseconds(delay_ms);
  }

  // `drain_with_budget`: keeps trying until the backlog is written or 5 s have passed.
  void drain_with_budget() {
    auto deadline = Clock::now() + kEndBudget;
    while (!backlog_.empty()) {
      auto now = Clock::now();
      if (now >= deadline) break;
      if (retry_at_ > now) {
        std::this_thread::sleep_until(std::min(retry_at_, deadline));
        continue;
      }
      attempt_flush();
    }
    // A full disk may have room again soon: what it holds back is kept for that.
    if (!backlog_.empty() && !disk_full_) give_up_backlog(fmt::format("within {} s at the end of the recording", kEndBudget.count()));
  }

  bool waiting_for_space() const { return !backlog_.empty() && disk_full_; }

  // The audio still held is lost for good: the sidecar and the page are told.
  void give_up_backlog(const std::string& when) {
    lost_ = backlog_.size() + silence_bytes_ / 2;
    logging::error(kTarget, "audio writer for {} could not write the last {} samples {}; they are lost", id(), lost_, when);
    const LostAudio gap{own_.sampleCount * 1000 / kSampleRate, lost_ * 1000 / kSampleRate};
    own_.lostAudio.push_back(gap);
    backlog_.clear();
    silence_bytes_ = 0;
    lost_while_failing_ = true;
    notify({WriterNotice::Kind::lost, gap.atMs, gap.lengthMs});
  }

  // The summary of a recording whose last audio waits for room on the disk:
  // it counts that audio, which the file will hold.
  RecordingSummary held_summary() const {
    RecordingSummary summary;
    summary.id = id();
    summary.sampleCount = own_.sampleCount + silence_bytes_ / 2 + backlog_.size();
    summary.durationMs = summary.sampleCount * 1000 / kSampleRate;
    summary.path = pcm_path_.string();
    return summary;
  }

  // After the stop: writes the held audio and then the finished sidecar as
  // soon as there is room, giving up after `kSpaceWait`.
  void finish_when_there_is_room(RecordingStatus status) {
    const auto deadline = Clock::now() + kSpaceWait;
    logging::warn(kTarget, "audio writer for {}: the disk is full; {} samples wait in memory for room", id(),
                  backlog_.size());
    for (;;) {
      if (Clock::now() >= deadline) {
        if (!backlog_.empty()) give_up_backlog("while the disk stayed full after the recording ended");
        (void)write_owned_fields(status);
        return;
      }
      std::this_thread::sleep_until(std::min(retry_at_, deadline));
      if (!backlog_.empty()) {
        attempt_flush();
        // Only a full disk is worth waiting for: any other failure ends the
        // recording now, as far as it is written, so it can be deleted.
        if (!backlog_.empty() && !disk_full_) give_up_backlog("after the recording ended, for another cause than a full disk");
        continue;
      }
      auto written = write_owned_fields(status);
      if (written) {
        logging::info(kTarget, "audio writer for {}: the recording is complete now that the disk has room", id());
        return;
      }
      if (!written.error().storage_full()) {
        logging::error(kTarget, "audio writer for {}: the finished sidecar could not be written: {}", id(),
                       written.error().text());
        return;
      }
      retry_at_ = Clock::now() + kFullDiskRetry;
    }
  }

  // `finalize_summary`. A sidecar a full disk has no room for yet is written
  // later (`sidecar_waits`), and the summary stands.
  std::expected<RecordingSummary, AudioError> finalize_summary(RecordingStatus status, bool* sidecar_waits = nullptr) {
    if (auto written = write_owned_fields(status); !written) {
      if (!written.error().storage_full() || !sidecar_waits)
        return std::unexpected(AudioError::storage(written.error().text()));
      *sidecar_waits = true;
    }
    RecordingSummary summary;
    summary.id = id();
    struct stat st{};
    summary.sampleCount =
        ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) / 2 : own_.sampleCount;
    summary.durationMs = summary.sampleCount * 1000 / kSampleRate;
    summary.path = pcm_path_.string();
    summary.lostSamples = lost_;
    return summary;
  }

  void remove_files() {
    backlog_.clear();
    std::error_code ignored;
    fs::remove(pcm_path_, ignored);
    fs::remove(sidecar_path_, ignored);
  }

 private:
  // `try_flush`: appends the backlog in one complete write. Bytes that reached
  // the file leave the backlog even when the write then fails, so a retry never
  // writes them twice.
  std::expected<void, IoError> try_flush() {
    if (silence_bytes_ > 0)
      if (auto silent = write_silence(); !silent) return silent;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(backlog_.size() * 2);
    for (std::int16_t sample : backlog_) {
      auto u = static_cast<std::uint16_t>(sample);
      bytes.push_back(static_cast<std::uint8_t>(u & 0xff));
      bytes.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    std::size_t offset = front_bytes_written_;
    std::expected<void, IoError> outcome;
    while (offset < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + offset, bytes.size() - offset);
      if (n < 0) {
        if (errno == EINTR) continue;
        outcome = std::unexpected(IoError::from_errno(errno));
        break;
      }
      if (n == 0) {
        outcome = std::unexpected(IoError::from_errno(EIO));
        break;
      }
      offset += static_cast<std::size_t>(n);
    }
    std::size_t whole = offset / 2;
    front_bytes_written_ = offset % 2;
    backlog_.erase(backlog_.begin(), backlog_.begin() + static_cast<std::ptrdiff_t>(whole));
    own_.sampleCount += whole;
    return outcome;
  }

  // Silence owed for dropped samples, after the second byte of a sample half
  // written before them.
  std::expected<void, IoError> write_silence() {
    auto put = [&](const std::uint8_t* data, std::size_t n) -> std::expected<std::size_t, IoError> {
      for (;;) {
        ssize_t wrote = ::write(fd_, data, n);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote < 0) return std::unexpected(IoError::from_errno(errno));
        if (wrote == 0) return std::unexpected(IoError::from_errno(EIO));
        return static_cast<std::size_t>(wrote);
      }
    };
    if (front_bytes_written_ == 1 && !backlog_.empty()) {
      const auto high = static_cast<std::uint8_t>(static_cast<std::uint16_t>(backlog_.front()) >> 8);
      auto wrote = put(&high, 1);
      if (!wrote) return std::unexpected(wrote.error());
      backlog_.pop_front();
      front_bytes_written_ = 0;
      own_.sampleCount += 1;
    }
    static const std::vector<std::uint8_t> zeros(65536, 0);
    while (silence_bytes_ > 0) {
      auto wrote = put(zeros.data(), static_cast<std::size_t>(std::min<std::uint64_t>(silence_bytes_, zeros.size())));
      if (!wrote) return std::unexpected(wrote.error());
      silence_bytes_ -= *wrote;
      silence_odd_ += *wrote;
      own_.sampleCount += silence_odd_ / 2;
      silence_odd_ %= 2;
    }
    trim_gap_ = 0;
    return {};
  }

  // `write_owned_fields`: status and count on top of what the sidecar holds now.
  std::expected<void, IoError> write_owned_fields(RecordingStatus status) {
    std::lock_guard held(SIDECAR_LOCK);
    auto current = read_sidecar(sidecar_path_);
    Sidecar next = current ? std::move(*current) : own_;
    next.status = status;
    next.sampleCount = own_.sampleCount;
    next.lostAudio = own_.lostAudio;
    if (cue_span_) {
      next.cueSpan = *cue_span_;
      next.cueMaskMs.reset();
    }
    return write_sidecar_atomic(sidecar_path_, next);
  }

  fs::path sidecar_path_;
  fs::path pcm_path_;
  Sidecar own_;
  int fd_;
  void notify(const WriterNotice& notice) {
    if (notices_) notices_(notice);
  }

  ReportAction report_;
  NoticeAction notices_;
  bool disk_full_ = false;
  bool lost_while_failing_ = false;
  std::deque<std::int16_t> backlog_;
  std::size_t front_bytes_written_ = 0;
  // Silence still to write for samples dropped beyond the bound (bytes), and
  // the stretch of "lostAudio" it belongs to while it grows (its index + 1).
  std::uint64_t silence_bytes_ = 0;
  std::uint64_t silence_odd_ = 0;
  std::size_t trim_gap_ = 0;
  std::uint64_t trim_gap_start_ = 0;
  std::uint64_t trim_gap_end_ = 0;
  Clock::time_point retry_at_;
  std::uint32_t failures_ = 0;
  bool reported_ = false;
  std::uint64_t lost_ = 0;
  // Set once the capture has told the start cue's span (which may be none).
  std::optional<std::optional<audio::cue::CueSpan>> cue_span_;
};

void writer_loop(const std::shared_ptr<WriterChannel>& channel, const std::shared_ptr<WriterState>& state) {
  auto finish = [&] {
    mark_being_written(channel->id, false);
    channel->close_receiver();
  };
  for (;;) {
    Clock::duration wait = kLongestWait;
    if (!state->backlog_empty()) {
      auto left = state->retry_at() - Clock::now();
      wait = std::clamp<Clock::duration>(left, Clock::duration::zero(), kLongestWait);
    }
    std::optional<WriterMsg> msg;
    switch (receive(*channel, wait, msg)) {
      case Received::timeout:
        if (Clock::now() >= state->retry_at()) state->attempt_flush();
        continue;
      case Received::closed: {
        state->drain_with_budget();
        bool sidecar_waits = false;
        if (state->waiting_for_space()) {
          state->finish_when_there_is_room(RecordingStatus::completed);
        } else if (auto done = state->finalize_summary(RecordingStatus::completed, &sidecar_waits); !done) {
          // Nobody waits for this answer: the log keeps it.
          logging::error(kTarget, "audio writer for {}: the finished sidecar could not be written: {}", state->id(),
                         done.error().message());
        } else if (sidecar_waits) {
          state->finish_when_there_is_room(RecordingStatus::completed);
        }
        finish();
        return;
      }
      case Received::message: break;
    }
    if (auto* samples = std::get_if<SamplesMsg>(&*msg)) {
      if (samples->samples) state->take(*samples->samples);
      continue;
    }
    if (auto* cue = std::get_if<CueSpanMsg>(&*msg)) {
      state->keep_cue_span(cue->span);
      continue;
    }
    if (auto* loss = std::get_if<LossMsg>(&*msg)) {
      state->note_loss(loss->gap);
      continue;
    }
    if (auto* fin = std::get_if<FinalizeMsg>(&*msg)) {
      state->drain_with_budget();
      if (state->waiting_for_space()) {
        // The stop is answered now; the writer stays to finish the recording.
        fin->reply.set_value(state->held_summary());
        state->finish_when_there_is_room(fin->status);
        finish();
        return;
      }
      bool sidecar_waits = false;
      auto summary = state->finalize_summary(fin->status, &sidecar_waits);
      fin->reply.set_value(std::move(summary));
      if (sidecar_waits) state->finish_when_there_is_room(fin->status);
      finish();
      return;
    }
    if (auto* cancel = std::get_if<CancelMsg>(&*msg)) {
      state->remove_files();
      finish();
      cancel->reply.set_value({});
      return;
    }
  }
}

}  // namespace

nlohmann::ordered_json to_json(const RecordingSummary& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = s.id;
  out["durationMs"] = s.durationMs;
  out["sampleCount"] = s.sampleCount;
  out["path"] = s.path;
  if (s.lostSamples > 0) out["lostSamples"] = s.lostSamples;
  return out;
}

WriterHandle::WriterHandle(std::shared_ptr<WriterChannel> channel) : channel_(std::move(channel)) {}
WriterHandle::~WriterHandle() { release(); }
WriterHandle::WriterHandle(WriterHandle&& other) noexcept : channel_(std::move(other.channel_)) {}
WriterHandle& WriterHandle::operator=(WriterHandle&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

void WriterHandle::release() {
  if (!channel_) return;
  {
    std::lock_guard held(channel_->lock);
    channel_->sender_gone = true;
  }
  channel_->ready.notify_one();
  channel_.reset();
}

const std::string& WriterHandle::id() const {
  static const std::string none;
  return channel_ ? channel_->id : none;
}

std::expected<void, AudioError> WriterHandle::send(const audio::pipeline::Frame& frame) {
  return send(frame.samples);
}

std::expected<void, AudioError> WriterHandle::send(std::shared_ptr<const std::vector<std::int16_t>> samples) {
  if (!channel_ || !channel_->push(SamplesMsg{std::move(samples)}))
    return std::unexpected(AudioError::unknown("the writer thread had already exited"));
  return {};
}

void WriterHandle::keep_cue_span(std::optional<audio::cue::CueSpan> span) {
  if (channel_) channel_->push(CueSpanMsg{span});
}

void WriterHandle::note_loss(LostAudio gap) {
  if (channel_) channel_->push(LossMsg{gap});
}

std::expected<RecordingSummary, AudioError> WriterHandle::finalize(RecordingStatus status) {
  FinalizeMsg msg{{}, status};
  auto answer = msg.reply.get_future();
  if (!channel_ || !channel_->push(std::move(msg)))
    return std::unexpected(AudioError::unknown("the writer thread had already exited"));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(AudioError::unknown("the writer thread did not reply"));
  }
}

std::expected<void, AudioError> WriterHandle::cancel() {
  CancelMsg msg;
  auto answer = msg.reply.get_future();
  if (!channel_ || !channel_->push(std::move(msg)))
    return std::unexpected(AudioError::unknown("the writer thread had already exited"));
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(AudioError::unknown("the writer thread did not reply"));
  }
}

std::expected<WriterHandle, AudioError> spawn_with_report(ReportAction report, const fs::path& data_dir,
                                                          std::string_view id, std::uint64_t started_at_ms,
                                                          std::optional<std::string> source, NoticeAction notices) {
  if (auto ok = validate_id(id); !ok) return std::unexpected(ok.error());
  std::error_code ec;
  fs::create_directories(audio_dir(data_dir), ec);
  if (ec) return std::unexpected(AudioError::storage(IoError::from_errno(ec.value()).text()));

  fs::path pcm = pcm_path(data_dir, id);
  int fd = ::open(pcm.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(AudioError::storage(IoError::from_errno(errno).text()));

  Sidecar first;
  first.id = std::string(id);
  first.startedAtMs = start_after_newest(data_dir, started_at_ms);
  first.source = std::move(source);
  fs::path sidecar = sidecar_path(data_dir, id);
  if (auto written = write_sidecar_atomic(sidecar, first); !written) {
    ::close(fd);
    return std::unexpected(AudioError::storage(written.error().text()));
  }

  auto channel = std::make_shared<WriterChannel>();
  channel->id = std::string(id);
  auto state = std::make_shared<WriterState>(sidecar, pcm, first, fd, std::move(report), std::move(notices));
  mark_being_written(channel->id, true);
  auto started = runtime::spawn_named(fmt::format("audio-writer-{}", channel->id),
                                      [channel, state] {
                                        // Whatever way the loop ends, nobody is left waiting on it.
                                        struct CloseAtEnd {
                                          std::shared_ptr<WriterChannel> channel;
                                          ~CloseAtEnd() { channel->close_receiver(); }
                                        } close_at_end{channel};
                                        writer_loop(channel, state);
                                      });
  if (!started) {
    mark_being_written(channel->id, false);
    return std::unexpected(AudioError::unknown(started.error()));
  }
  return WriterHandle(std::move(channel));
}

std::expected<WriterHandle, AudioError> spawn(AppContext& app, const fs::path& data_dir, std::string_view id,
                                              std::uint64_t started_at_ms, std::optional<std::string> source) {
  std::shared_ptr<events::Emitter> emitter = app.events;
  ReportAction report = [emitter](const AudioError& error) {
    try {
      if (emitter) emitter->emit("dictation-failed", error.to_json());
    } catch (...) {
      // A page that cannot be told changes nothing for the recording.
    }
  };
  NoticeAction notices = [emitter, id = std::string(id)](const WriterNotice& notice) {
    if (!emitter) return;
    nlohmann::ordered_json payload;
    payload["recordingId"] = id;
    if (notice.kind == WriterNotice::Kind::lost) {
      payload["lostMs"] = notice.length_ms;
      payload["atMs"] = notice.at_ms;
    } else {
      payload["complete"] = notice.complete;
    }
    try {
      emitter->emit(notice.kind == WriterNotice::Kind::saved ? "dictation-audio-saved" : "dictation-audio-lost", payload);
    } catch (...) {
      // A page that cannot be told changes nothing for the recording.
    }
  };
  return spawn_with_report(std::move(report), data_dir, id, started_at_ms, std::move(source), std::move(notices));
}

}  // namespace audio::recording
