#pragma once
// The launch flags "--dictate" and "--toggle": found on a command line, and kept
// out of the arguments a restart reuses.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace restart {

enum class LaunchAction { dictate, toggle };

// "Dictate" / "Toggle", as the log names them.
std::string_view action_name(LaunchAction action);
// "dictate" / "toggleWindow", as the shortcut dispatcher names them.
std::string_view dispatch_name(LaunchAction action);

// The first argument that is exactly "--dictate" or "--toggle", if any.
std::optional<LaunchAction> first_launch_action(const std::vector<std::string>& args);

// `args` without any launch flag; other arguments keep their order.
std::vector<std::string> without_launch_actions(const std::vector<std::string>& args);

}  // namespace restart
