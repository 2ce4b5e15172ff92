/*
 * Reports and changes launch at sign-in by asking the shell's autostart entry each time, with no
 * cached state.
 */
#include "shell/login_item.h"

#include "platform/log.h"
#include "platform/plugins.h"

namespace login_item {

// There is no default case, so a value outside the enum also ends as "unavailable".
std::string_view to_json_name(LoginItem state) {
  switch (state) {
    case LoginItem::on:
      return "on";
    case LoginItem::off:
      return "off";
    case LoginItem::offInSystemSettings:
      return "offInSystemSettings";
    case LoginItem::offByPolicy:
      return "offByPolicy";
    case LoginItem::onByPolicy:
      return "onByPolicy";
    case LoginItem::unavailable:
      break;
  }
  return "unavailable";
}

namespace direct {

LoginItem read() {
  auto registered = shell::autostart::is_enabled();
  if (!registered) {
    logging::warn("murrelet_lib::login_item::direct", "launch at sign in: could not read the registration: {}",
                  registered.error());
    return LoginItem::unavailable;
  }
  return *registered ? LoginItem::on : LoginItem::off;
}

// Reads the entry back, so the result is the registration found, not the one asked for. If only
// that read fails, the caller gets the value unavailable, not an error.
std::expected<LoginItem, std::string> write(bool enabled) {
  if (auto done = shell::autostart::set_enabled(enabled); !done) return std::unexpected(done.error());
  return read();
}

}  // namespace direct
}  // namespace login_item
