#pragma once
// Desktop-wide shortcuts for the actions "toggleWindow" (claimed at launch) and
// "dictate" (claimed while the page says dictation is set up): claiming,
// rebinding with rollback, and shortcuts another program holds, which are
// announced to the page, remembered and tried again every 30 s and whenever a
// window of the program gains focus.
#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

struct AppContext;
namespace settings { struct Settings; }

namespace shortcut {

// The global-shortcut facility's parsed accelerator.
struct Registered {
  std::uint16_t modifiers = 0;
  std::uint32_t key = 0;
  bool operator==(const Registered&) const = default;
};
enum class KeyState { pressed, released };

// The application shell's global-shortcut facility (tests put a fake in its place).
class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::expected<Registered, std::string> parse(std::string_view accelerator) = 0;
  virtual std::expected<void, std::string> register_shortcut(const Registered& shortcut,
                                                             std::function<void(KeyState)> handler) = 0;
  virtual std::expected<void, std::string> unregister(const Registered& shortcut) = 0;
};
Facility& facility();
void set_facility(Facility* replacement);

struct ShortcutUnavailable {
  std::string accelerator;
  std::string message;
  bool operator==(const ShortcutUnavailable&) const = default;
};
nlohmann::ordered_json to_json(const ShortcutUnavailable& notice);

// What is claimed now, by action.
struct ActiveShortcut {
  std::mutex lock;
  std::map<std::string, Registered> claimed;
};

// Shortcuts that could not be claimed: the notices shown, the accelerators
// still waiting, whether the retry runs; and whether "dictate" is meant to be claimed.
struct LaunchShortcuts {
  std::mutex notices_lock;
  std::vector<ShortcutUnavailable> notices;
  std::mutex unclaimed_lock;
  std::map<std::string, std::string> unclaimed;
  std::atomic<bool> retrying{false};
  std::atomic<bool> dictate_claim{false};
};

ActiveShortcut& active(AppContext& app);
LaunchShortcuts& launch(AppContext& app);

inline constexpr std::uint64_t kRetryMs = 30'000;

// "Ctrl+Shift+Space" for "CommandOrControl+Shift+Space".
std::string display_accelerator(std::string_view accelerator);
// The message for a registration that failed.
std::string describe(std::string_view accelerator, std::string_view error);

std::expected<void, std::string> try_register(AppContext& app, const std::string& action,
                                              const std::string& accelerator);
void register_default(AppContext& app);
void announce_at_launch(AppContext& app, ShortcutUnavailable notice);
void forget_unclaimed(AppContext& app, const std::string& action);
void retry_unclaimed(AppContext& app);
void keep_trying_unclaimed(AppContext& app);
void reclaim_toggle(AppContext& app, const settings::Settings& record);
std::expected<void, std::string> rebind_shortcut(AppContext& app, const std::string& action,
                                                 const std::string& accelerator);
void sync_dictate_shortcut(AppContext& app, bool claim);
std::vector<ShortcutUnavailable> shortcut_notices(AppContext& app);
bool shortcuts_need_focus();

}  // namespace shortcut
