/*
 * Maps launch actions to their two spellings and scans argument lists for the flags, comparing
 * whole arguments, so "--dictate=1" is neither recognised nor removed.
 */
#include "core/launch_flags.h"

namespace restart {

std::string_view action_name(LaunchAction action) {
  return action == LaunchAction::dictate ? "Dictate" : "Toggle";
}

std::string_view dispatch_name(LaunchAction action) {
  return action == LaunchAction::dictate ? "dictate" : "toggleWindow";
}

// Position decides: "--toggle --dictate" gives toggle, and the later flag is ignored.
std::optional<LaunchAction> first_launch_action(const std::vector<std::string>& args) {
  for (const auto& arg : args) {
    if (arg == "--dictate") return LaunchAction::dictate;
    if (arg == "--toggle") return LaunchAction::toggle;
  }
  return std::nullopt;
}

std::vector<std::string> without_launch_actions(const std::vector<std::string>& args) {
  std::vector<std::string> kept;
  for (const auto& arg : args)
    if (arg != "--dictate" && arg != "--toggle") kept.push_back(arg);
  return kept;
}

}  // namespace restart
