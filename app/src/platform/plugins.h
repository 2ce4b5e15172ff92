#pragma once
// The shell's plug-ins around the window: global shortcuts (X11 key grabs),
// the tray icon (a status-notifier item), launch at sign-in (an XDG autostart
// entry) and where this build's settings for the updater come from (the
// updater itself is in updater.h).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/updater.h"

namespace shell::global_shortcuts {
// An accelerator's modifiers (X modifier bits) and key (an X keysym).
struct Shortcut {
  std::uint16_t modifiers = 0;
  std::uint32_t key = 0;
  bool operator==(const Shortcut&) const = default;
};
enum class KeyState { pressed, released };
// Modifier names and one key joined by "+": "CommandOrControl+Shift+Space",
// "Alt+F4", "Super+D". Fails with a text that says what is wrong.
std::expected<Shortcut, std::string> parse(std::string_view accelerator);
// Claims the shortcut for the whole desktop; `handler` runs on the thread
// "global-shortcut" for each press and release. Fails with "… already grabbed
// by another client" when another program holds it, or "… already registered".
std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, std::function<void(KeyState)> handler);
std::expected<void, std::string> unregister(const Shortcut& shortcut);
}  // namespace shell::global_shortcuts

namespace shell::tray_icon {
struct MenuItem {
  std::string id;
  std::string label;  // "&" marks a mnemonic, "&&" shows one "&"; everything else shows as written
  bool enabled = true;
};
struct Options {
  std::string id;       // the item's Id on the bus
  std::string tooltip;
  std::vector<MenuItem> items;
  std::function<void(std::string_view id)> on_item;  // main thread
  std::function<void()> on_activate;                 // the host's left click on the icon; main thread
};
// A label as the menu protocol (dbusmenu) carries it, where "_" marks the
// mnemonic: "&&" becomes "&", a lone "&" the mark "_", and "_" is doubled so
// it shows as itself. Text that is not UTF-8 is mended first.
std::string menu_label(std::string_view label);
// Main thread: builds the tray icon with the built-in picture and its menu.
std::expected<void, std::string> build(const Options& options);
bool exists();
// Main thread.
std::expected<void, std::string> set_label(std::string_view id, std::string_view label);
std::expected<void, std::string> set_enabled(std::string_view id, bool enabled);
}  // namespace shell::tray_icon

namespace shell::autostart {
// "murrelet.desktop" in $XDG_CONFIG_HOME/autostart (else ~/.config/autostart).
std::expected<std::filesystem::path, std::string> entry_path();
// The entry that starts `program` without arguments.
std::string entry_text(const std::string& program);
std::expected<bool, std::string> is_enabled();
std::expected<void, std::string> set_enabled(bool enabled);
}  // namespace shell::autostart

namespace shell::updater {
// This build's updater settings: endpoint and public key from the build-time
// configuration, the running version, the folder above the program's "bin".
Settings built_in();
}  // namespace shell::updater
