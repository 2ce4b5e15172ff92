/*
 * Finds ALSA devices, works out a configuration each can run, and moves interleaved samples
 * between a device and a callback on a thread per stream. Building a stream opens the PCM without
 * blocking, sets its hardware and software parameters, prepares it and hands the handle to an
 * AlsaStream, which owns it from then on. play() starts a capture or a playback loop; both loops
 * pass ALSA errors through recover() and end with the error callback when that fails. While a
 * device is being configured, messages from ALSA's plugins are collected per thread, so that a
 * failure can be reported with its cause.
 */
#include "audio/alsa.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include <fmt/format.h>

// alsa/error.h (1.2.8) declares the thread-local error handler outside its
// extern "C" block, so a C++ call would look for a mangled name: reach the C
// symbol under a name of our own.
extern "C" snd_local_error_handler_t murrelet_snd_lib_error_set_local(snd_local_error_handler_t func) __asm__(
    "snd_lib_error_set_local");

namespace audio::alsa {
namespace {

constexpr unsigned period_us = 10'000;    // a callback every 10 ms
constexpr unsigned capture_buffer_us = 200'000;   // room for 200 ms in the device
// Playback keeps little queued: a callback then means the device is about to
// need the samples, and closing the stream loses at most this much.
constexpr unsigned playback_buffer_us = 40'000;
constexpr int wait_ms = 50;               // how often a stream thread looks at its stop flag

struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};
// Our order of preference first, then the rest ALSA may offer.
constexpr FormatPair kFormats[] = {
    {SND_PCM_FORMAT_FLOAT_LE, SampleFormat::f32}, {SND_PCM_FORMAT_S16_LE, SampleFormat::i16},
    {SND_PCM_FORMAT_U16_LE, SampleFormat::u16},   {SND_PCM_FORMAT_S32_LE, SampleFormat::i32},
    {SND_PCM_FORMAT_S8, SampleFormat::i8},        {SND_PCM_FORMAT_U8, SampleFormat::u8},
    {SND_PCM_FORMAT_S24_LE, SampleFormat::i24},   {SND_PCM_FORMAT_U32_LE, SampleFormat::u32},
    {SND_PCM_FORMAT_FLOAT64_LE, SampleFormat::f64},
};

// A format without an ALSA pair, such as i64 or u64, comes back as SND_PCM_FORMAT_UNKNOWN, which
// configure() turns into an unsupported configuration.
snd_pcm_format_t to_alsa(SampleFormat format) {
  for (const auto& pair : kFormats)
    if (pair.ours == format) return pair.alsa;
  return SND_PCM_FORMAT_UNKNOWN;
}

// Bytes one sample takes in the interleaved buffer, not its significant bits: i24 counts 4 because
// S24_LE keeps its 24 bits in a 32-bit word. The stream loops size their buffers and step through
// them with this value, so it must agree with the pairs in kFormats.
std::size_t bytes_of(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: case SampleFormat::u8: return 1;
    case SampleFormat::i16: case SampleFormat::u16: return 2;
    case SampleFormat::i24: case SampleFormat::i32: case SampleFormat::u32: case SampleFormat::f32: return 4;
    case SampleFormat::i64: case SampleFormat::u64: case SampleFormat::f64: return 8;
    case SampleFormat::unknown: return 0;
  }
  return 0;
}

// ALSA's plugins say why they failed only through the library's error
// handler; the return code is a bare EIO. While a device is opened and set up,
// the calling thread's messages are kept here instead of going to stderr.
thread_local std::vector<std::string>* t_plugin_messages = nullptr;

// Runs as ALSA's error handler on the thread that set it. Keeps at most eight messages, and
// vsnprintf cuts each one to 511 characters plus the terminator, so a talkative plugin cannot grow
// the list without end.
void keep_plugin_message(const char*, int, const char*, int, const char* format, va_list arg) {
  if (!t_plugin_messages || t_plugin_messages->size() >= 8) return;
  char line[512];
  std::vsnprintf(line, sizeof line, format, arg);
  t_plugin_messages->emplace_back(line);
}

// Collects the calling thread's ALSA messages for as long as it lives. Instances nest: each
// remembers the list and the handler it replaced and puts both back. It has to be destroyed on the
// thread that made it, since the list pointer and the handler are both per thread.
class PluginMessages {
 public:
  PluginMessages() : outer_(t_plugin_messages) {
    t_plugin_messages = &lines_;
    previous_ = murrelet_snd_lib_error_set_local(keep_plugin_message);
  }
  ~PluginMessages() {
    murrelet_snd_lib_error_set_local(previous_);
    t_plugin_messages = outer_;
  }
  // t_plugin_messages points into this very object, so a copy would restore the outer state a
  // second time.
  PluginMessages(const PluginMessages&) = delete;
  PluginMessages& operator=(const PluginMessages&) = delete;

  // The PulseAudio plugin (also PipeWire's PulseAudio server) opens without a
  // source to read from and fails only when the stream is made: "No such entity".
  bool no_source() const {
    for (const std::string& line : lines_)
      if (line.find("No such entity") != std::string::npos) return true;
    return false;
  }
  // A failure of the device layer with what its plugin said about it: no
  // source is no device; anything else keeps the plugin's first message.
  DeviceError explain(DeviceError failure) const {
    // This comes before the check of the kind, so a missing source turns any failure into
    // not_available, whatever ALSA's return code said.
    if (no_source()) return DeviceError::not_available();
    // Gives a text such as "A backend-specific error has occurred: Input/output error (first
    // plugin message)". The first message is taken, and other kinds keep their fixed text.
    if (failure.kind == DeviceError::Kind::backend && !lines_.empty()) failure.text += " (" + lines_.front() + ")";
    return failure;
  }
  DeviceError failure(int err) const { return explain(DeviceError::backend(snd_strerror(err))); }

 private:
  std::vector<std::string> lines_;
  std::vector<std::string>* outer_;
  snd_local_error_handler_t previous_ = nullptr;
};

// An ALSA failure of opening as the rest of the code sees it. A sound server
// that refuses the connection is no microphone either: there is none to reach.
DeviceError open_error(int err) {
  if (err == -ENOENT || err == -ENODEV || err == -ENXIO || err == -ECONNREFUSED) return DeviceError::not_available();
  return DeviceError::backend(snd_strerror(err));
}

// Owns a PCM handle for the length of a scope. Copying is deleted because two owners would close
// the same handle twice.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  Pcm() = default;
  Pcm(const Pcm&) = delete;
  Pcm& operator=(const Pcm&) = delete;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

// Owns ALSA's hardware parameter block, which has to come from the library because its size is not
// public.
struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

// Opens the device just long enough to ask what it can do, without installing any parameters. The
// locals are destroyed in reverse order: the parameter block first, then the PCM is closed, and
// the message collector goes last, so it still catches what a plugin says on closing.
std::expected<StreamConfig, DeviceError> default_config(const Device& device, snd_pcm_stream_t direction) {
  PluginMessages messages;
  Pcm pcm;
  if (int err = snd_pcm_open(&pcm.handle, device.name.c_str(), direction, SND_PCM_NONBLOCK); err < 0)
    return std::unexpected(open_error(err));
  HwParams hw;
  if (int err = snd_pcm_hw_params_any(pcm.handle, hw.p); err < 0)
    return std::unexpected(messages.failure(err));
  StreamConfig config;
  // The table's order is the preference, so the first match wins. When nothing matches, the format
  // stays unknown and configure() will refuse the configuration.
  for (const auto& pair : kFormats) {
    if (snd_pcm_hw_params_test_format(pcm.handle, hw.p, pair.alsa) == 0) {
      config.format = pair.ours;
      break;
    }
  }
  unsigned min_channels = 0, max_channels = 0;
  snd_pcm_hw_params_get_channels_min(hw.p, &min_channels);
  snd_pcm_hw_params_get_channels_max(hw.p, &max_channels);
  // A playback device offering 1 to 8 channels gets 2, while a capture device with the same range
  // gets 1. A playback device that starts at 4 channels gets 4. The lower bound of 1 covers a
  // query that left the minimum at 0.
  if (direction == SND_PCM_STREAM_PLAYBACK && min_channels <= 2 && max_channels >= 2)
    config.channels = 2;
  else
    config.channels = static_cast<std::uint16_t>(std::max(1u, std::min(min_channels, 64u)));
  config.sample_rate = 0;
  // The test asks for the exact rate (direction 0), so a rate chosen here is one the device
  // accepts as it stands, which matters because configure() sets the rate without rounding.
  for (unsigned rate : {48000u, 44100u}) {
    if (snd_pcm_hw_params_test_rate(pcm.handle, hw.p, rate, 0) == 0) {
      config.sample_rate = rate;
      break;
    }
  }
  // Neither common rate fits, so the highest one is taken: a device limited to 8000 to 32000 Hz
  // gets 32000.
  if (config.sample_rate == 0) {
    unsigned rate = 0;
    int dir = 0;
    if (snd_pcm_hw_params_get_rate_max(hw.p, &rate, &dir) < 0 || rate == 0)
      return std::unexpected(DeviceError::unsupported());
    config.sample_rate = rate;
  }
  return config;
}

// Opens and configures a PCM for interleaved reads or writes of the config.
std::expected<snd_pcm_uframes_t, DeviceError> configure(snd_pcm_t* pcm, const StreamConfig& config,
                                                        snd_pcm_stream_t direction) {
  // Returns the period in frames that ALSA settled on, which sizes the stream's buffer and each
  // callback. The PCM stays the caller's to close on failure. Access, format, channels and rate
  // must be met exactly, while buffer and period times are requests that ALSA may move to the
  // nearest value it can do.
  const snd_pcm_format_t format = to_alsa(config.format);
  if (format == SND_PCM_FORMAT_UNKNOWN) return std::unexpected(DeviceError::unsupported());
  HwParams hw;
  auto fail = [](int err) { return std::unexpected(DeviceError::backend(snd_strerror(err))); };
  if (int err = snd_pcm_hw_params_any(pcm, hw.p); err < 0) return fail(err);
  if (snd_pcm_hw_params_set_access(pcm, hw.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
      snd_pcm_hw_params_set_format(pcm, hw.p, format) < 0 ||
      snd_pcm_hw_params_set_channels(pcm, hw.p, config.channels) < 0 ||
      snd_pcm_hw_params_set_rate(pcm, hw.p, config.sample_rate, 0) < 0)
    return std::unexpected(DeviceError::unsupported());
  unsigned buffer = direction == SND_PCM_STREAM_CAPTURE ? capture_buffer_us : playback_buffer_us;
  unsigned period = period_us;
  int dir = 0;
  // The buffer is fixed before the period, so the period is chosen among those that fit it. At 48
  // kHz the requests come to 9600 frames of buffer for capture, 1920 for playback, and periods of
  // 480 frames. `dir` is both read and written by these calls, hence the reset before each.
  snd_pcm_hw_params_set_buffer_time_near(pcm, hw.p, &buffer, &dir);
  dir = 0;
  snd_pcm_hw_params_set_period_time_near(pcm, hw.p, &period, &dir);
  if (int err = snd_pcm_hw_params(pcm, hw.p); err < 0) return fail(err);
  snd_pcm_uframes_t period_frames = 0;
  dir = 0;
  snd_pcm_hw_params_get_period_size(hw.p, &period_frames, &dir);
  // Falls back to about 10 ms: 48000 / 100 + 1 = 481 frames. The added one keeps the period above
  // zero even for rates under 100 Hz, as a zero period would leave the loops with an empty buffer.
  if (period_frames == 0) period_frames = config.sample_rate / 100 + 1;

  snd_pcm_sw_params_t* sw = nullptr;
  snd_pcm_sw_params_malloc(&sw);
  snd_pcm_sw_params_current(pcm, sw);
  // snd_pcm_wait() reports the device ready once this many frames can be moved, so the stream
  // threads wake for a whole period and not for a few frames.
  snd_pcm_sw_params_set_avail_min(pcm, sw, period_frames);
  // Playback starts by itself with the first frame written, which is why play() calls
  // snd_pcm_start() for capture alone. The same threshold restarts it after an underrun.
  if (direction == SND_PCM_STREAM_PLAYBACK) snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
  const int err = snd_pcm_sw_params(pcm, sw);
  snd_pcm_sw_params_free(sw);
  if (err < 0) return fail(err);
  return period_frames;
}

// Overruns and underruns are not failures: the stream is prepared and goes on.
bool recover(snd_pcm_t* pcm, int err, bool capture) {
  if (err != -EPIPE && err != -ESTRPIPE && err != -EINTR) return false;
  if (snd_pcm_recover(pcm, err, 1) < 0) return false;
  // Preparing leaves a capture stream stopped, and the loop waits before it reads, so without this
  // start no samples would arrive to end the wait. Playback needs nothing here, as the next write
  // starts it.
  if (capture) snd_pcm_start(pcm);
  return true;
}

// Takes ownership of an opened, configured and prepared PCM. Once play() has run, the stream's own
// thread does the reading or writing and calls the callbacks, and the stop flag is what the owner
// uses to reach it.
class AlsaStream final : public Stream {
 public:
  AlsaStream(snd_pcm_t* pcm, StreamConfig config, snd_pcm_uframes_t period, InputData input, OutputData output,
             StreamErrorFn error, InputDropped dropped)
      : pcm_(pcm), config_(config), period_(period), input_(std::move(input)), output_(std::move(output)),
        error_(std::move(error)), dropped_(std::move(dropped)) {}

  // The order matters: the thread must have ended before the handle it uses is closed. The join
  // takes as long as the callback in progress plus at most about one wait of wait_ms. It must not
  // be reached from one of this stream's own callbacks, because the thread would then be joining
  // itself.
  ~AlsaStream() override {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    snd_pcm_close(pcm_);
  }

  std::expected<void, DeviceError> play() override {
    // A second call does nothing. That includes a stream whose thread has ended after an error: it
    // is still joinable, so such a stream has to be built anew.
    if (thread_.joinable()) return {};
    if (input_) {
      // Capture is started here, before the thread exists, so that a failure can go back to the
      // caller instead of to the error callback.
      if (int err = snd_pcm_start(pcm_); err < 0) {
        if (err == -ENODEV) return std::unexpected(DeviceError{DeviceError::Kind::not_available,
                                                               "the device associated with the stream is no longer available"});
        return std::unexpected(DeviceError::backend(snd_strerror(err)));
      }
      thread_ = std::thread([this] { capture_loop(); });
    } else {
      thread_ = std::thread([this] { playback_loop(); });
    }
    return {};
  }

 private:
  void fail() {
    if (error_) error_();
  }

  // An overrun loses what the device held and what came until it restarted:
  // everything since it was last emptied, which is about the time since then.
  void overran(std::chrono::steady_clock::time_point last_emptied) {
    const auto gone = std::chrono::steady_clock::now() - last_emptied;
    const auto frames = std::chrono::duration_cast<std::chrono::microseconds>(gone).count() *
                        static_cast<std::int64_t>(config_.sample_rate) / 1'000'000;
    if (dropped_ && frames > 0) dropped_(static_cast<std::size_t>(frames));
  }

  // Waits for a period, then reads until the device is empty. `last_emptied` is the time at which
  // nothing was left unread, and it is the starting point for measuring an overrun, so it moves on
  // when a read finds the device empty and after each recovery.
  void capture_loop() {
    // One period of interleaved samples: 480 frames of 2 channels at 4 bytes take 3840 bytes.
    std::vector<std::uint8_t> buffer(period_ * config_.channels * bytes_of(config_.format));
    auto last_emptied = std::chrono::steady_clock::now();
    while (!stop_.load()) {
      const int ready = snd_pcm_wait(pcm_, wait_ms);
      if (ready < 0) {
        if (recover(pcm_, ready, true)) {
          // Only a broken pipe counts as lost audio; a suspend or an interrupted call recovers
          // without a report. The loss is told before `last_emptied` moves, or the measured time
          // would be nearly zero.
          if (ready == -EPIPE) overran(last_emptied);
          last_emptied = std::chrono::steady_clock::now();
          continue;
        }
        fail();
        return;
      }
      // The wait timed out with nothing to read, so go round and look at the stop flag.
      if (ready == 0) continue;
      // Take everything the device holds, a period at a time, before waiting again.
      for (;;) {
        const snd_pcm_sframes_t n = snd_pcm_readi(pcm_, buffer.data(), period_);
        // With the PCM in non-blocking mode this is how an empty device answers, and it is the
        // normal way out of the inner loop.
        if (n == -EAGAIN) {
          last_emptied = std::chrono::steady_clock::now();
          break;
        }
        if (n < 0) {
          if (recover(pcm_, static_cast<int>(n), true)) {
            if (n == -EPIPE) overran(last_emptied);
            last_emptied = std::chrono::steady_clock::now();
            break;
          }
          fail();
          return;
        }
        if (n == 0) {  // a file-backed device at its end: nothing more to deliver
          // The pause keeps the loop from spinning when the device goes on saying it is ready
          // without giving frames.
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          break;
        }
        // A read may bring fewer frames than asked for, so the count comes from `n`: 300 stereo
        // frames are passed on as 600 samples.
        input_(buffer.data(), static_cast<std::size_t>(n) * config_.channels);
        // Checked after each callback too, so a backlog in the device does not hold up the
        // destructor.
        if (stop_.load()) return;
      }
    }
  }

  // Asks the callback for one period whenever the device has room for it, then writes that period
  // out completely before asking again.
  void playback_loop() {
    std::vector<std::uint8_t> buffer(period_ * config_.channels * bytes_of(config_.format));
    const std::size_t frame_bytes = config_.channels * bytes_of(config_.format);
    while (!stop_.load()) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
      if (avail < 0) {
        if (recover(pcm_, static_cast<int>(avail), false)) continue;
        fail();
        return;
      }
      // With a 1920-frame buffer and 1600 frames still queued there is room for 320, less than a
      // period of 480, so wait. Going back to the top asks for the room afresh, whether the wait
      // ended by readiness, by timeout or by a recovered error.
      if (static_cast<snd_pcm_uframes_t>(avail) < period_) {
        const int ready = snd_pcm_wait(pcm_, wait_ms);
        if (ready < 0 && !recover(pcm_, ready, false)) {
          fail();
          return;
        }
        continue;
      }
      snd_pcm_sframes_t delay = 0;
      // Frames still ahead of the new ones, read before the callback runs. 960 frames at 48 kHz
      // put the first new frame 20 ms after `callback`. When ALSA cannot tell, the buffer is taken
      // to sound at once.
      if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) delay = 0;
      CallbackInfo info;
      info.callback = std::chrono::steady_clock::now();
      info.playback = info.callback + std::chrono::microseconds(static_cast<std::int64_t>(delay) * 1'000'000 /
                                                                std::max<std::uint32_t>(config_.sample_rate, 1));
      output_(buffer.data(), period_ * config_.channels, info);
      std::size_t done = 0;
      // The device may accept part of a period, so `done` counts the frames already taken and the
      // next write begins `done * frame_bytes` further on. After an underrun the rest of the same
      // period is written and not asked for again. A stop request leaves the remainder unwritten.
      while (done < period_ && !stop_.load()) {
        const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, buffer.data() + done * frame_bytes, period_ - done);
        if (n == -EAGAIN) {
          snd_pcm_wait(pcm_, wait_ms);
          continue;
        }
        if (n < 0) {
          if (recover(pcm_, static_cast<int>(n), false)) continue;
          fail();
          return;
        }
        done += static_cast<std::size_t>(n);
      }
    }
  }

  snd_pcm_t* pcm_;
  StreamConfig config_;
  snd_pcm_uframes_t period_;
  // play() picks the loop by whether this is set, so a capture stream needs a callable here and a
  // playback stream must leave it empty.
  InputData input_;
  OutputData output_;
  StreamErrorFn error_;
  InputDropped dropped_;
  // Written by the destructor and read by the stream thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::expected<std::unique_ptr<Stream>, DeviceError> build(const Device& device, const StreamConfig& config,
                                                          snd_pcm_stream_t direction, InputData input,
                                                          OutputData output, StreamErrorFn error,
                                                          InputDropped dropped = nullptr) {
  // Refused before the device is touched. Later code relies on both being non-zero, for the size
  // of the buffers and for the conversion of time into frames.
  if (config.channels == 0 || config.sample_rate == 0)
    return std::unexpected(DeviceError{DeviceError::Kind::invalid_argument, "The requested stream configuration is not valid."});
  PluginMessages messages;
  // A plain handle until the AlsaStream takes it over, so each failure after the open has to close
  // it before returning.
  snd_pcm_t* pcm = nullptr;
  if (int err = snd_pcm_open(&pcm, device.name.c_str(), direction, SND_PCM_NONBLOCK); err < 0)
    return std::unexpected(open_error(err));
  auto period = configure(pcm, config, direction);
  if (!period) {
    snd_pcm_close(pcm);
    return std::unexpected(messages.explain(period.error()));
  }
  if (int err = snd_pcm_prepare(pcm); err < 0) {
    snd_pcm_close(pcm);
    return std::unexpected(messages.failure(err));
  }
  return std::make_unique<AlsaStream>(pcm, config, *period, std::move(input), std::move(output), std::move(error),
                                      std::move(dropped));
}

// Opening is the test itself: any error, whatever its cause, means there is no default device in
// this direction.
std::optional<Device> default_device(snd_pcm_stream_t direction) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, "default", direction, SND_PCM_NONBLOCK) < 0) return std::nullopt;
  snd_pcm_close(pcm);
  return Device{"default"};
}

}  // namespace

DeviceError DeviceError::backend(const std::string& message) {
  return DeviceError{Kind::backend, "A backend-specific error has occurred: " + message};
}
DeviceError DeviceError::not_available() {
  return DeviceError{Kind::not_available, "The requested device is no longer available. For example, it has been unplugged."};
}
DeviceError DeviceError::unsupported() {
  return DeviceError{Kind::unsupported_config, "The requested stream type is not supported by the device."};
}

std::string format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::i8: return "i8";
    case SampleFormat::i16: return "i16";
    case SampleFormat::i24: return "i24";
    case SampleFormat::i32: return "i32";
    case SampleFormat::i64: return "i64";
    case SampleFormat::u8: return "u8";
    case SampleFormat::u16: return "u16";
    case SampleFormat::u32: return "u32";
    case SampleFormat::u64: return "u64";
    case SampleFormat::f32: return "f32";
    case SampleFormat::f64: return "f64";
    case SampleFormat::unknown: return "unknown";
  }
  return "unknown";
}

std::optional<Device> default_input_device() { return default_device(SND_PCM_STREAM_CAPTURE); }
std::optional<Device> default_output_device() { return default_device(SND_PCM_STREAM_PLAYBACK); }

std::vector<Device> devices() {
  std::vector<Device> out;
  // The first entry is there even when ALSA gives no hints, and the hint named "default" later
  // fills in its texts instead of adding a second entry.
  out.push_back(Device{"default"});
  void** hints = nullptr;
  if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
  for (void** hint = hints; *hint; ++hint) {
    char* name = snd_device_name_get_hint(*hint, "NAME");
    char* io = snd_device_name_get_hint(*hint, "IOID");
    char* desc = snd_device_name_get_hint(*hint, "DESC");
    std::string description = desc ? std::string(desc) : std::string();
    std::string detail;
    // "Card A\nFront\nStereo" becomes the description "Card A" and the detail "Front Stereo".
    // Without a line break the whole text is the description and the detail stays empty.
    if (auto line_end = description.find('\n'); line_end != std::string::npos) {
      detail = description.substr(line_end + 1);
      description.resize(line_end);
      std::replace(detail.begin(), detail.end(), '\n', ' ');
    }
    // A hint without IOID serves both directions; "Output" alone cannot capture.
    const bool output_only = io && std::strcmp(io, "Output") == 0;
    if (name && std::strcmp(name, "default") == 0) {
      out.front().description = description;
      out.front().detail = detail;
    } else if (name && !output_only) {
      out.push_back(Device{name, description, detail});
    }
    // ALSA allocates these strings with malloc and leaves them to the caller. Any of them may be
    // null, which free() accepts. The list of hints itself has its own release function below.
    std::free(name);
    std::free(io);
    std::free(desc);
  }
  snd_device_name_free_hint(hints);
  return out;
}

bool supports_input(const Device& device) {
  snd_pcm_t* pcm = nullptr;
  if (snd_pcm_open(&pcm, device.name.c_str(), SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) return false;
  snd_pcm_close(pcm);
  return true;
}

std::expected<StreamConfig, DeviceError> default_input_config(const Device& device) {
  return default_config(device, SND_PCM_STREAM_CAPTURE);
}
std::expected<StreamConfig, DeviceError> default_output_config(const Device& device) {
  return default_config(device, SND_PCM_STREAM_PLAYBACK);
}

std::expected<std::unique_ptr<Stream>, DeviceError> build_input_stream(const Device& device,
                                                                       const StreamConfig& config,
                                                                       InputData data, StreamErrorFn error,
                                                                       InputDropped dropped) {
  return build(device, config, SND_PCM_STREAM_CAPTURE, std::move(data), nullptr, std::move(error),
               std::move(dropped));
}

std::expected<std::unique_ptr<Stream>, DeviceError> build_output_stream(const Device& device,
                                                                        const StreamConfig& config,
                                                                        OutputData data, StreamErrorFn error) {
  return build(device, config, SND_PCM_STREAM_PLAYBACK, nullptr, std::move(data), std::move(error));
}

}  // namespace audio::alsa
