#pragma once
// Real audio devices for tests: an ALSA configuration of our own (a `file` PCM
// whose capture reads a prepared file, or everything through PulseAudio), and a
// private PulseAudio daemon with a null sink whose monitor is the microphone.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/peers.h"
#include "testing/files.h"

namespace audio::test_devices {

// Points ALSA at `text` for the rest of the process (each test sets its own).
// ALSA reloads its configuration when the file list changes, but notices a
// changed file only by its modification second, so every call uses a new name.
inline void use_alsa_config(const std::filesystem::path& file, const std::string& text) {
  static int counter = 0;
  const auto named = file.parent_path() / fmt::format("{}-{}{}", file.stem().string(), ++counter, file.extension().string());
  test_support::write_file(named, text);
  ::setenv("ALSA_CONFIG_PATH", named.c_str(), 1);
}

// A default capture device that delivers the float samples of `infile` first,
// then zeros, as fast as it is read.
inline std::string file_pcm_config(const std::filesystem::path& infile) {
  return fmt::format(R"(pcm.!default {{
  type file
  slave.pcm "silence"
  file "/dev/null"
  infile "{}"
  format "raw"
}}
pcm.silence {{ type null }}
)",
                     infile.string());
}

inline void write_f32(const std::filesystem::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
}

inline bool have(const char* program) {
  return std::system(fmt::format("command -v {} >/dev/null 2>&1", program).c_str()) == 0;
}

// A PulseAudio daemon of the test's own with a null sink "mic" at 48 kHz mono:
// whatever plays into the sink comes back from its monitor, the default source.
// Without a microphone the daemon has no sink and no source at all.
class Pulse {
 public:
  enum class Microphone { present, none };
  explicit Pulse(const std::filesystem::path& dir, Microphone microphone = Microphone::present) : dir_(dir) {
    std::filesystem::create_directories(dir_ / "runtime");
    socket_ = (dir_ / "runtime" / "native").string();
    const std::string sink = microphone == Microphone::present
                                 ? "load-module module-null-sink sink_name=mic rate=48000 channels=1\n"
                                 : "";
    const std::string defaults =
        microphone == Microphone::present ? "set-default-sink mic\nset-default-source mic.monitor\n" : "";
    test_support::write_file(dir_ / "default.pa",
                             fmt::format("{}load-module module-native-protocol-unix auth-anonymous=1 socket={}\n{}",
                                         sink, socket_, defaults));
    // Everything the child needs is made before fork: a threaded test process
    // may only call async-signal-safe functions in the child.
    const std::string script = (dir_ / "default.pa").string();
    const std::string log = (dir_ / "pulse.log").string();
    std::vector<std::string> env_text = {"XDG_RUNTIME_DIR=" + (dir_ / "runtime").string(), "HOME=" + dir_.string(),
                                         std::string("PATH=") + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin")};
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> arg_text = {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
                                         "--log-target=stderr", "-F", script};
    std::vector<char*> argv;
    for (auto& a : arg_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_ = ::fork();
    if (pid_ == 0) {
      if (log_fd >= 0) ::dup2(log_fd, 2);
      ::execvpe("pulseaudio", argv.data(), envp.data());
      ::_exit(127);
    }
    if (log_fd >= 0) ::close(log_fd);
    ::setenv("PULSE_SERVER", ("unix:" + socket_).c_str(), 1);
    for (int i = 0; i < 100 && !ready(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    use_alsa_config(dir_ / "asound.conf", "pcm.!default { type pulse }\nctl.!default { type pulse }\n");
  }
  ~Pulse() { kill(); }
  Pulse(const Pulse&) = delete;
  Pulse& operator=(const Pulse&) = delete;

  bool ready() const {
    return std::system(fmt::format("PULSE_SERVER=unix:{} pactl info >/dev/null 2>&1", socket_).c_str()) == 0;
  }
  // Plays a sound file into the sink (the microphone hears it); waits until done.
  bool play(const std::filesystem::path& file) const {
    return std::system(fmt::format("PULSE_SERVER=unix:{} paplay '{}'", socket_, file.string()).c_str()) == 0;
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  pid_t pid_ = -1;
};

// A recording writer that keeps the samples in memory.
class MemoryWriter : public RecordingWriter {
 public:
  struct Store {
    std::mutex lock;
    std::vector<std::int16_t> samples;
    bool finalized = false;
    bool cancelled = false;
    bool span_kept = false;
    std::optional<cue::CueSpan> span;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> losses;  // at ms, length ms
  };
  MemoryWriter(std::shared_ptr<Store> store, std::string id) : store_(std::move(store)), id_(std::move(id)) {}
  bool send(const pipeline::Frame& frame) override {
    std::lock_guard guard(store_->lock);
    auto view = frame.view();
    store_->samples.insert(store_->samples.end(), view.begin(), view.end());
    return true;
  }
  void keep_cue_span(std::optional<cue::CueSpan> span) override {
    std::lock_guard guard(store_->lock);
    store_->span_kept = true;
    store_->span = span;
  }
  void note_loss(std::uint64_t at_ms, std::uint64_t length_ms) override {
    std::lock_guard guard(store_->lock);
    store_->losses.emplace_back(at_ms, length_ms);
  }
  std::expected<RecordingSummary, error::AudioError> finalize_completed() override {
    std::lock_guard guard(store_->lock);
    store_->finalized = true;
    const auto n = store_->samples.size();
    return RecordingSummary{id_, n * 1000 / 16000, n, "memory:" + id_};
  }
  std::expected<void, error::AudioError> cancel() override {
    std::lock_guard guard(store_->lock);
    store_->cancelled = true;
    store_->samples.clear();
    return {};
  }

 private:
  std::shared_ptr<Store> store_;
  std::string id_;
};

}  // namespace audio::test_devices
