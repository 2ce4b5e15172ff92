#pragma once
// Our small layer over ALSA: the devices it names, each device's default
// configuration, and capture and playback streams that run on a thread of their
// own and hand every buffer to a callback. The rest of the audio code sees only
// this, so it knows nothing of ALSA's handles.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace audio::alsa {

enum class SampleFormat { i8, i16, i24, i32, i64, u8, u16, u32, u64, f32, f64, unknown };

// "i16", "f32", … as the rest of the program names formats.
std::string format_name(SampleFormat format);

struct StreamConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::unknown;
};

struct DeviceError {
  enum class Kind {
    not_available,        // the device is gone or cannot be reached
    backend,              // ALSA said no; `text` is its own message
    unsupported_config,   // the device cannot run the configuration asked for
    invalid_argument,
  };
  Kind kind = Kind::backend;
  std::string text;  // the description shown to people

  static DeviceError backend(const std::string& message);
  static DeviceError not_available();
  static DeviceError unsupported();
};

// A PCM by its ALSA name ("default", "pulse", "hw:CARD=…").
struct Device {
  std::string name;
  // What ALSA's hints say the device is, first line only ("" when they say nothing).
  std::string description;
  // The hints' further lines, joined by spaces: which of a card's devices it is.
  std::string detail;
  bool operator==(const Device&) const = default;
};

// The system's default device ("default") when it opens in that direction.
std::optional<Device> default_input_device();
std::optional<Device> default_output_device();
// "default" first, then the devices ALSA's hints name, in their order.
std::vector<Device> devices();
// Whether the device opens for capture (opened and closed again at once).
bool supports_input(const Device& device);

// What the device would run at: 48 kHz or 44.1 kHz when it can, the fewest
// input channels (playback: two when it can), and float, 16-bit or unsigned
// 16-bit samples in that order of preference, else the first format it offers.
std::expected<StreamConfig, DeviceError> default_input_config(const Device& device);
std::expected<StreamConfig, DeviceError> default_output_config(const Device& device);

// Interleaved samples of the stream's format: `data` points at `samples` values.
using InputData = std::function<void(const void* data, std::size_t samples)>;
using StreamErrorFn = std::function<void()>;
// A capture device overran (it was not read in time and dropped what it held):
// about how many frames were lost before the next buffer.
using InputDropped = std::function<void(std::size_t frames)>;

struct CallbackInfo {
  std::chrono::steady_clock::time_point callback;   // when the buffer was asked for
  std::chrono::steady_clock::time_point playback;   // when its first frame should sound
};
using OutputData = std::function<void(void* data, std::size_t samples, const CallbackInfo& info)>;

// A stream is built stopped; play() starts its thread. Destroying it stops the
// thread and closes the device: no callback runs afterwards.
class Stream {
 public:
  virtual ~Stream() = default;
  virtual std::expected<void, DeviceError> play() = 0;
};

std::expected<std::unique_ptr<Stream>, DeviceError> build_input_stream(const Device& device,
                                                                       const StreamConfig& config,
                                                                       InputData data, StreamErrorFn error,
                                                                       InputDropped dropped = nullptr);
std::expected<std::unique_ptr<Stream>, DeviceError> build_output_stream(const Device& device,
                                                                        const StreamConfig& config,
                                                                        OutputData data, StreamErrorFn error);

}  // namespace audio::alsa
