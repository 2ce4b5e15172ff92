#include "platform/plugins.h"

namespace shell::updater {
std::expected<std::vector<Release>, std::string> check() {
  return std::unexpected(std::string("updates are not available in this build of murrelet yet"));
}
}  // namespace shell::updater
