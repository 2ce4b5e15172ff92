#include "platform/plugins.h"

#include <filesystem>

#include "platform/config.h"

namespace shell::updater {
Settings built_in() {
  const auto& config = shell::config::get();
  Settings settings;
  settings.endpoints = config.updater_endpoints;
  settings.public_key = config.updater_public_key;
  settings.current_version = config.version;
  // The program lives in <root>/bin; an update may replace <root> only when it
  // is murrelet's own folder (update_tree.h).
  std::error_code ec;
  auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) settings.install_root = program.parent_path().parent_path();
  return settings;
}
}  // namespace shell::updater
