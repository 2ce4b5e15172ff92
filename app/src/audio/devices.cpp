/*
 * Lists the input devices under labels that tell them apart, and turns a requested name into a
 * device with its stream configuration. list keeps the ALSA devices that can record, labels them
 * with distinct_labels and returns rows whose id is the ALSA name. resolve compares its request
 * with that ALSA name, not with the label. Both ask ALSA afresh on each call, so a device that was
 * listed may be gone when it is resolved.
 */
#include "audio/devices.h"

#include <algorithm>

#include <fmt/format.h>

namespace audio::devices {

using error::AudioError;

nlohmann::ordered_json AudioDevice::to_json() const {
  nlohmann::ordered_json out;
  out["id"] = id;
  out["name"] = name;
  out["isDefault"] = is_default;
  return out;
}

// Works in passes, each judging repeats on the finished labels of the pass before, which is why
// every pass writes to a copy.
std::vector<std::string> distinct_labels(const std::vector<alsa::Device>& devices) {
  const auto repeated = [](const std::vector<std::string>& labels, std::size_t i) {
    return std::count(labels.begin(), labels.end(), labels[i]) > 1;
  };
  // People know a device by what it is, not by its ALSA name.
  std::vector<std::string> base, labels;
  for (const auto& device : devices) base.push_back(device.description.empty() ? device.name : device.description);
  labels = base;
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (repeated(base, i) && !devices[i].detail.empty()) labels[i] = fmt::format("{} ({})", base[i], devices[i].detail);
  std::vector<std::string> named = labels;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // A device without a description already shows its name; adding it again would read "plug
    // (plug)". Such repeats are left to the numbering.
    if (!repeated(labels, i) || labels[i] == devices[i].name) continue;
    // The detail is named only if the pass before added it. A description that is itself "Mic (X)"
    // can collide with "Mic" plus detail "X"; it then gets just the device's name.
    named[i] = devices[i].detail.empty() || !repeated(base, i)
                   ? fmt::format("{} ({})", base[i], devices[i].name)
                   : fmt::format("{} ({}, {})", base[i], devices[i].detail, devices[i].name);
  }
  // Two devices of one name (ALSA allows it): numbered in their order.
  std::vector<std::string> out = named;
  for (std::size_t i = 0; i < devices.size(); ++i) {
    // Counted in named, not in out: there the second "plug" is already "plug 2", and a third would
    // get the same number.
    const auto earlier = std::count(named.begin(), named.begin() + static_cast<std::ptrdiff_t>(i), named[i]);
    if (earlier > 0) out[i] = fmt::format("{} {}", named[i], earlier + 1);
  }
  return out;
}

std::expected<std::vector<AudioDevice>, AudioError> list() {
  std::optional<std::string> default_name;
  if (auto def = alsa::default_input_device()) default_name = def->name;
  std::vector<alsa::Device> inputs;
  for (const alsa::Device& device : alsa::devices())
    if (alsa::supports_input(device)) inputs.push_back(device);
  // The labels are made among the inputs only: an output device never makes a microphone's label longer.
  const std::vector<std::string> labels = distinct_labels(inputs);
  std::vector<AudioDevice> rows;
  for (std::size_t i = 0; i < inputs.size(); ++i)
    rows.push_back(AudioDevice{inputs[i].name, labels[i], default_name && *default_name == inputs[i].name});
  if (rows.empty()) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
  // Stable, so the rows after the default keep ALSA's order.
  std::stable_partition(rows.begin(), rows.end(), [](const AudioDevice& row) { return row.is_default; });
  return rows;
}

std::expected<Resolved, AudioError> resolve(const std::optional<std::string>& requested) {
  const std::optional<alsa::Device> default_device = alsa::default_input_device();
  Resolved resolved;
  bool chosen = false;
  if (requested && !requested->empty()) {
    for (const alsa::Device& device : alsa::devices()) {
      // An output-only device of the requested name does not count as found.
      if (device.name != *requested || !alsa::supports_input(device)) continue;
      resolved.device = device;
      chosen = true;
      break;
    }
    if (!chosen) {
      if (!default_device) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
      resolved.device = *default_device;
      // Recorded only when a name was asked for and not found; using the default for an empty
      // request is no substitution.
      resolved.substitution = Substitution{*requested, default_device->name};
    }
  } else {
    if (!default_device) return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
    resolved.device = *default_device;
  }
  auto config = alsa::default_input_config(resolved.device);
  if (!config) {
    // An unavailable device is reported like a missing one; other failures keep ALSA's text.
    if (config.error().kind == alsa::DeviceError::Kind::not_available)
      return std::unexpected(AudioError::of(AudioError::Kind::noDevice));
    return std::unexpected(AudioError::unknown(config.error().text));
  }
  resolved.config = *config;
  return resolved;
}

}  // namespace audio::devices
