/*
 * Turns the JSON configuration embedded in the program into a Config. parse works on any text and
 * reports failure as a message, while get runs it once over the embedded bytes, lays the build's
 * update settings over the result and keeps it for the life of the process. An unreadable built-in
 * configuration ends the program, so callers of get have no error to handle.
 */
#include "platform/config.h"

#include <fmt/format.h>

#include <cstdlib>

#include "platform/embedded.h"
#include "base/json.h"

#ifndef MURRELET_UPDATE_ENDPOINT
#define MURRELET_UPDATE_ENDPOINT ""
#endif
#ifndef MURRELET_UPDATE_PUBKEY
#define MURRELET_UPDATE_PUBKEY ""
#endif

namespace shell::config {
namespace {

using json = nlohmann::json;

// Lenient on purpose of its callers' lists: anything but an array gives an empty list and items
// that are not strings are dropped, so ["a", 1, "b"] yields a and b.
std::vector<std::string> strings(const json& value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const auto& item : value)
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

}  // namespace

// Keys read with at are required, and those read with value have defaults, though a present key of
// the wrong type still throws. Either exception becomes a "malformed configuration" error, and no
// partly filled Config gets out.
std::expected<Config, std::string> parse(std::string_view text) {
  auto doc = json_util::parse(text, true);
  if (!doc) return std::unexpected(doc.error());
  try {
    const json& d = *doc;
    Config c;
    c.version = d.at("version").get<std::string>();
    c.identifier = d.at("identifier").get<std::string>();
    c.product_name = d.at("productName").get<std::string>();
    for (const auto& w : d.at("windows")) {
      WindowDefinition def;
      def.label = w.at("label").get<std::string>();
      def.url = w.at("url").get<std::string>();
      // Falls back to the product name, which therefore has to be read before the windows.
      def.title = w.value("title", c.product_name);
      def.width = w.at("width").get<int>();
      def.height = w.at("height").get<int>();
      def.transparent = w.value("transparent", false);
      def.decorations = w.value("decorations", true);
      def.visible = w.value("visible", true);
      def.always_on_top = w.value("alwaysOnTop", false);
      def.skip_taskbar = w.value("skipTaskbar", false);
      def.resizable = w.value("resizable", true);
      def.closable = w.value("closable", true);
      def.drag_drop = w.value("dragDropEnabled", true);
      c.windows.push_back(std::move(def));
    }
    std::string csp;
    // Each directive is a pair of a name and a list of sources. [["default-src", ["'self'"]],
    // ["img-src", ["'self'", "data:"]]] becomes "default-src 'self'; img-src 'self' data:".
    for (const auto& directive : d.at("security").at("csp")) {
      if (!csp.empty()) csp += "; ";
      csp += directive.at(0).get<std::string>();
      for (const auto& source : directive.at(1)) csp += " " + source.get<std::string>();
    }
    c.content_security_policy = std::move(csp);
    const json& p = d.at("permissions");
    c.permissions.windows = strings(p.at("windows"));
    c.permissions.allow = strings(p.at("allow"));
    // The contains checks must come first, because indexing a const json with a missing key is
    // undefined.
    if (p.contains("scopes") && p["scopes"].contains("plugin:opener|open_url"))
      c.permissions.open_url_patterns = strings(p["scopes"]["plugin:opener|open_url"]);
    if (d.contains("bundle")) c.bundle_icons = strings(d["bundle"].value("icons", json::array()));
    if (d.contains("plugins") && d["plugins"].contains("updater")) {
      const json& u = d["plugins"]["updater"];
      c.updater_endpoints = strings(u.value("endpoints", json::array()));
      c.updater_public_key = u.value("pubkey", "");
    }
    return c;
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("malformed configuration: {}", e.what()));
  }
}

// The static is initialized on the first call, even when several threads arrive together, and the
// reference stays valid afterwards.
const Config& get() {
  static const Config config = [] {
    auto bytes = embedded::config_json();
    auto parsed = parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed) {
      // The build parses the same bytes in a test; reaching this is a broken build.
      fmt::print(stderr, "murrelet: the built-in configuration is unreadable: {}\n", parsed.error());
      std::abort();
    }
    // The update endpoint and key are build settings (CMake cache variables), so
    // each build that publishes releases names its own; none is built in.
    if (std::string_view endpoint = MURRELET_UPDATE_ENDPOINT; !endpoint.empty())
      parsed->updater_endpoints = {std::string(endpoint)};
    // An empty setting keeps the value from the JSON.
    if (std::string_view key = MURRELET_UPDATE_PUBKEY; !key.empty()) parsed->updater_public_key = std::string(key);
    return std::move(*parsed);
  }();
  return config;
}

// Returns the first window with the label, or null. The pointer refers into config.windows, so it
// must not outlive that Config.
const WindowDefinition* find_window(const Config& config, std::string_view label) {
  for (const auto& w : config.windows)
    if (w.label == label) return &w;
  return nullptr;
}

std::span<const std::uint8_t> default_icon_rgba() { return embedded::icon_rgba(); }

}  // namespace shell::config
