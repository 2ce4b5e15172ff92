#include "audio/devices.h"

#include <algorithm>

namespace audio::devices {

using error::AudioError;

nlohmann::ordered_json AudioDevice::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["isDefault"] = is_default;
  return out;
}

std::expected<std::vector<AudioDevice>, AudioError> list() {
  std::optional<std::string> default_name;
  if (auto def = alsa::default_input_device()) default_name = def->name;
  std::vector<AudioDevice> rows;
  for (const alsa::Device& device : alsa::devices()) {
    if (!alsa::supports_input(device)) continue;
    // People know a device by what it is, not by its ALSA name; the name stays its id.
    const std::string& shown = device.description.empty() ? device.name : device.description;
    rows.push_back(AudioDevice{device.name, shown, default_name && *default_name == device.name});
  }
  if (rows.empty()) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
  std::stable_partition(rows.begin(), rows.end(), [](const AudioDevice& row) { return row.is_default; });
  return rows;
}

std::expected<Resolved, AudioError> resolve(const std::optional<std::string>& requested) {
  const std::optional<alsa::Device> default_device = alsa::default_input_device();
  Resolved resolved;
  bool chosen = false;
  if (requested && !requested->empty()) {
    for (const alsa::Device& device : alsa::devices()) {
      if (device.name != *requested || !alsa::supports_input(device)) continue;
      resolved.device = device;
      chosen = true;
      break;
    }
    if (!chosen) {
      if (!default_device) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
      resolved.device = *default_device;
      resolved.substitution = Substitution{*requested, default_device->name};
    }
  } else {
    if (!default_device) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
    resolved.device = *default_device;
  }
  auto config = alsa::default_input_config(resolved.device);
  if (!config) {
    if (config.error().kind == alsa::DeviceError::Kind::not_available)
      return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
    return std::unexpected(AudioError::unknown(config.error().text));
  }
  resolved.config = *config;
  return resolved;
}

}  // namespace audio::devices
