#pragma once
// The microphones: the list the page chooses from, and turning a chosen name into
// an opened device, falling back to the default device when the name is gone.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "audio/alsa.h"
#include "audio/error.h"

namespace audio::devices {

struct AudioDevice {
  std::string id;    // the same text as name
  std::string name;
  bool is_default = false;

  nlohmann::ordered_json to_json() const;
};

struct Substitution {
  std::string requested;
  std::string using_;  // "using" in JSON
};

struct Resolved {
  alsa::Device device;
  std::optional<Substitution> substitution;
  alsa::StreamConfig config;
};

// What the page shows for each device, in order: what ALSA's hints say it is;
// where several share that, which of them it is (the hints' further lines),
// then the device's name, so that no two rows read the same.
std::vector<std::string> distinct_labels(const std::vector<alsa::Device>& devices);

// Input devices, default first; noDevice when there is none.
std::expected<std::vector<AudioDevice>, error::AudioError> list();

// The requested device (exact, case-sensitive name), else the default device with
// a substitution; no name or an empty one means the default device.
std::expected<Resolved, error::AudioError> resolve(const std::optional<std::string>& requested);

}  // namespace audio::devices
