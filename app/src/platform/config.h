#pragma once
// The build-time configuration carried inside the program: identity, the window
// definition, the page's security policy and its permissions over the shell's
// own operations. Read from the embedded copy of app/config/murrelet.conf.json;
// nothing can change it at run time.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::config {

struct WindowDefinition {
  std::string label;
  std::string url;  // page path inside the embedded assets, e.g. "index.html"
  std::string title;
  int width = 0;
  int height = 0;
  bool transparent = false;
  bool decorations = true;
  bool visible = true;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool resizable = true;
  bool closable = true;
  bool drag_drop = true;
};

struct Permissions {
  std::vector<std::string> windows;  // labels the grant applies to
  std::vector<std::string> allow;    // "plugin:<family>|<operation>"
  std::vector<std::string> open_url_patterns;  // "mailto:*", "https://*", ...
};

struct Config {
  std::string version;
  std::string identifier;
  std::string product_name;
  std::vector<WindowDefinition> windows;
  std::string content_security_policy;  // directives joined by "; "
  Permissions permissions;
  std::vector<std::string> bundle_icons;  // the icon files shipped with the program, beside the document
  std::vector<std::string> updater_endpoints;
  std::string updater_public_key;
};

// Reads a configuration document (the build checks the embedded one).
std::expected<Config, std::string> parse(std::string_view text);

// The embedded configuration. Parsed once; the build guarantees it parses.
const Config& get();

// The definition with `label`, or nullptr.
const WindowDefinition* find_window(const Config& config, std::string_view label);

// The default window icon: 32 x 32 RGBA pixels, 4096 bytes.
std::span<const std::uint8_t> default_icon_rgba();

}  // namespace shell::config
