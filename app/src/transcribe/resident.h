#pragma once
// The one recogniser the program keeps in memory, shared by the live
// recognition and re-transcriptions: loaded on demand on a thread of its own
// ("transcribe-model-load"), unloaded 90 s after its last release
// ("transcribe-idle-unload"). Callers never wait under its lock.
#include <chrono>
#include <condition_variable>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "transcribe/error.h"
#include "transcribe/recognizer.h"

namespace transcribe::resident {

using SharedRecognizer = std::shared_ptr<recognizer::Recognizer>;
using Answer = std::expected<SharedRecognizer, TranscribeError>;

// One answer, sent at most once. The receiver can poll, wait with a limit, and
// tell when the sender went away without answering.
class AnswerChannel {
 public:
  struct Shared {
    std::mutex lock;
    std::condition_variable ready;
    std::optional<Answer> answer;
    bool sender_gone = false;
  };

  class Sender {
   public:
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Sender(Sender&&) = default;
    Sender& operator=(Sender&&) = default;
    ~Sender();
    void send(Answer answer);

   private:
    std::shared_ptr<Shared> shared_;
  };

  enum class Poll { ready, empty, closed };

  class Receiver {
   public:
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    // The answer when it is there (taken once), else whether one may still come.
    std::variant<Answer, Poll> try_receive();
    std::variant<Answer, Poll> receive_for(std::chrono::milliseconds wait);

   private:
    std::shared_ptr<Shared> shared_;
  };

  static std::pair<Sender, Receiver> make();
};

// How a model is loaded: locate its files in the data directory, then build it.
// Tests give their own.
using Loader = std::function<Answer(const std::filesystem::path& data_dir, const std::string& model_id)>;

class ResidentModel : public std::enable_shared_from_this<ResidentModel> {
 public:
  struct Unloaded {};
  struct Loading {
    std::string model_id;
    std::vector<AnswerChannel::Sender> waiters;
  };
  struct Loaded {
    SharedRecognizer recognizer;
    std::optional<std::chrono::steady_clock::time_point> idle_since;
    std::string model_id;
  };
  using State = std::variant<Unloaded, Loading, Loaded>;

  static std::shared_ptr<ResidentModel> create(Loader loader = default_loader(),
                                               std::chrono::milliseconds idle_unload = std::chrono::seconds(90));
  // Locates the catalogue model's files and builds a SherpaRecognizer.
  static Loader default_loader();

  // Never waits for a load; the answer arrives on the returned receiver.
  AnswerChannel::Receiver acquire_async(const std::filesystem::path& data_dir, const std::string& model_id);
  // Marks the loaded recogniser idle when `recognizer` is that very object.
  void release(const SharedRecognizer& recognizer);

  // For tests and diagnostics: "unloaded", "loading" or "loaded".
  std::string state_name() const;

 private:
  ResidentModel(Loader loader, std::chrono::milliseconds idle_unload)
      : loader_(std::move(loader)), idle_unload_(idle_unload) {}
  void spawn_load(std::filesystem::path data_dir, std::string model_id);
  void schedule_unload_check(std::chrono::steady_clock::time_point since);

  mutable std::mutex lock_;
  State state_ = Unloaded{};
  Loader loader_;
  std::chrono::milliseconds idle_unload_;
};

}  // namespace transcribe::resident
