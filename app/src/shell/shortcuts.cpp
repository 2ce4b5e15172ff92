/*
 * Claims global keyboard shortcuts for named actions, records which are held, and keeps trying for
 * those that could not be had. A claim goes through try_register, which records it by action once
 * the facility has accepted it. A failed claim at launch or when dictation is set up is put on a
 * waiting list with a notice for the page, and a repeating timer works through that list until it
 * is empty. Rebinding releases the old shortcut, claims the new one and falls back to the old if
 * that fails. The locks guard only the records and are not held during facility calls or events.
 */
#include "shell/shortcuts.h"

#include <glib.h>

#include <cstdlib>

#include <fmt/format.h>

#include "base/context.h"
#include "base/paths.h"
#include "base/quoted.h"
#include "platform/log.h"
#include "platform/plugins.h"
#include "settings/settings.h"
#include "settings/window_cache.h"
#include "shell/actions.h"
#include "shell/listening.h"
#include "shell/timers.h"

namespace shortcut {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::shortcut";

// Translates between this module's types and those of the platform's shortcut functions, so the
// rest of the code depends on Facility alone and set_facility can put another one in its place.
class ShellFacility final : public Facility {
 public:
  std::expected<Registered, std::string> parse(std::string_view accelerator) override {
    auto parsed = shell::global_shortcuts::parse(accelerator);
    if (!parsed) return std::unexpected(parsed.error());
    return Registered{parsed->modifiers, parsed->key};
  }
  std::expected<void, std::string> register_shortcut(const Registered& shortcut,
                                                     std::function<void(KeyState)> handler) override {
    return shell::global_shortcuts::register_shortcut(
        {shortcut.modifiers, shortcut.key}, [handler = std::move(handler)](shell::global_shortcuts::KeyState state) {
          // Any state other than pressed is passed on as released.
          handler(state == shell::global_shortcuts::KeyState::pressed ? KeyState::pressed : KeyState::released);
        });
  }
  std::expected<void, std::string> unregister(const Registered& shortcut) override {
    return shell::global_shortcuts::unregister({shortcut.modifiers, shortcut.key});
  }
};

ShellFacility g_shell_facility;

// In the end-to-end test mode nothing is claimed or released.
bool shortcuts_enabled() { return !e2e::enabled(); }
// Null means that the platform's facility is used. The pointer is not owned, so a replacement has
// to live until it is taken out again.
std::atomic<Facility*> g_replacement{nullptr};

void send(AppContext& app, std::string_view event, const nlohmann::json& payload) {
  // An event is only news for the page. With no event sink nothing is sent, and a failure to send
  // must not break off a claim or a release that has already happened.
  try {
    if (app.events) app.events->emit(event, payload);
  } catch (...) {
  }
}

// Only A to Z change. Bytes of other UTF-8 characters stay as they are, and the locale plays no
// part.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A fired shortcut runs its action on press; the release does nothing.
std::function<void(KeyState)> handler_for(AppContext& app, const std::string& action) {
  // The action is copied because the handler outlives this call; the context is held by reference
  // and has to outlive the registration.
  return [&app, action](KeyState state) {
    if (state == KeyState::pressed) dispatch(app, action);
  };
}

}  // namespace

Facility& facility() {
  Facility* replacement = g_replacement.load();
  return replacement ? *replacement : g_shell_facility;
}
void set_facility(Facility* replacement) { g_replacement.store(replacement); }

nlohmann::ordered_json to_json(const ShortcutUnavailable& notice) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["accelerator"] = notice.accelerator;
  out["message"] = notice.message;
  return out;
}

// One state for the whole program, created at the first call, whichever context is passed; launch
// below works the same way.
ActiveShortcut& active(AppContext&) {
  static ActiveShortcut state;
  return state;
}

LaunchShortcuts& launch(AppContext&) {
  static LaunchShortcuts state;
  return state;
}

// Each piece between plus signs is matched without regard to case, so "cmdorctrl+shift+k" becomes
// "Ctrl+Shift+K". A name not listed, such as "F5", is shown as written.
std::string display_accelerator(std::string_view accelerator) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const auto plus = accelerator.find('+', start);
    const std::string_view piece =
        accelerator.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const std::string name = lower_ascii(piece);
    std::string shown;
    if (name == "commandorcontrol" || name == "cmdorctrl" || name == "mod" || name == "ctrl" || name == "control")
      shown = "Ctrl";
    else if (name == "cmd" || name == "command")
      shown = "Cmd";
    else if (name == "super" || name == "meta" || name == "win")
      shown = "Super";
    else if (name == "alt" || name == "option")
      shown = "Alt";
    else if (name == "shift")
      shown = "Shift";
    else if (piece.size() == 1 || (!piece.empty() && g_utf8_strlen(piece.data(), static_cast<gssize>(piece.size())) == 1)) {
      // The length is passed because the piece is a view into a longer text. GLib returns a new
      // string, which has to be freed after copying.
      gchar* upper = g_utf8_strup(piece.data(), static_cast<gssize>(piece.size()));
      shown = upper;
      g_free(upper);
    } else
      shown = std::string(piece);
    // Testing start as well keeps the plus after an empty first piece: "+a" gives "+A", where
    // testing out alone would lose the sign.
    if (!out.empty() || start > 0) out += '+';
    out += shown;
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  return out;
}

std::string describe(std::string_view accelerator, std::string_view error) {
  const std::string shown = display_accelerator(accelerator);
  const std::string lowered = lower_ascii(error);
  // The facility reports failures as text only, so its wording decides between a shortcut that is
  // taken and any other failure. For the latter the raw error goes to the log and the user gets a
  // short sentence.
  if (lowered.find("already") != std::string::npos || lowered.find("registered") != std::string::npos)
    return fmt::format("{} is in use by another app.", shown);
  logging::warn(kTarget, "shortcut {} could not be registered: {}", accelerator, error);
  return fmt::format("{} could not be set up.", shown);
}

// Does not release what the action held before; that is up to the caller. On failure the record of
// claims stays untouched, which lets rebind_shortcut settle the entry after its rollback.
std::expected<void, std::string> try_register(AppContext& app, const std::string& action,
                                              const std::string& accelerator) {
  auto parsed = facility().parse(accelerator);
  if (!parsed) return std::unexpected(fmt::format("\u201c{}\u201d is not a valid shortcut: {}", accelerator, parsed.error()));
  if (auto registered = facility().register_shortcut(*parsed, handler_for(app, action)); !registered)
    return std::unexpected(describe(accelerator, registered.error()));
  auto& a = active(app);
  std::lock_guard lock(a.lock);
  a.claimed[action] = *parsed;
  return {};
}

void announce_at_launch(AppContext& app, ShortcutUnavailable notice) {
  auto& l = launch(app);
  {
    std::lock_guard lock(l.notices_lock);
    // Kept as well as sent, so a page that was not listening yet can still get it through
    // shortcut_notices.
    l.notices.push_back(notice);
  }
  send(app, "shortcut-unavailable", to_json(notice));
}

namespace {
// A claim at launch or when dictation is set up that failed becomes a notice.
void remember_unclaimed(AppContext& app, const std::string& action, const std::string& accelerator,
                        const std::string& message) {
  logging::warn(kTarget, "global shortcut {} unavailable: {}", action, message);
  {
    auto& l = launch(app);
    std::lock_guard lock(l.unclaimed_lock);
    // The notice below carries the same accelerator, and forget_unclaimed relies on that to find
    // it again.
    l.unclaimed[action] = accelerator;
  }
  announce_at_launch(app, {accelerator, fmt::format("{} murrelet will take it as soon as it is free.", message)});
}
}  // namespace

// A failed claim is only put on the waiting list here; the timer is started by
// keep_trying_unclaimed.
void register_default(AppContext& app) {
  const std::string action = "toggleWindow";
  const auto accelerator = settings::shortcut_accelerator(app, action);
  if (!accelerator) {
    logging::info(kTarget, "global shortcut {} is unset; nothing to register", action);
    return;
  }
  if (auto done = try_register(app, action, *accelerator); done) {
    logging::info(kTarget, "registered global shortcut {} as {}", action, *accelerator);
  } else {
    remember_unclaimed(app, action, *accelerator, done.error());
  }
}

void forget_unclaimed(AppContext& app, const std::string& action) {
  auto& l = launch(app);
  std::string accelerator;
  {
    std::lock_guard lock(l.unclaimed_lock);
    auto it = l.unclaimed.find(action);
    // Nothing waiting means nothing to withdraw and no event, so this can be called after any
    // successful claim.
    if (it == l.unclaimed.end()) return;
    accelerator = it->second;
    l.unclaimed.erase(it);
  }
  {
    std::lock_guard lock(l.notices_lock);
    // Notices do not name their action, so they are matched by accelerator.
    std::erase_if(l.notices, [&](const ShortcutUnavailable& n) { return n.accelerator == accelerator; });
  }
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["accelerator"] = accelerator;
  send(app, "shortcut-available", payload);
}

void retry_unclaimed(AppContext& app) {
  std::map<std::string, std::string> waiting;
  {
    auto& l = launch(app);
    std::lock_guard lock(l.unclaimed_lock);
    // Works on a copy, because forget_unclaimed takes the same lock and erases from the map:
    // looping over the map itself would deadlock or lose the iterator.
    waiting = l.unclaimed;
  }
  for (const auto& [action, accelerator] : waiting) {
    const auto saved = settings::shortcut_accelerator(app, action);
    // The setting may have been changed or cleared while the shortcut waited, and an outdated one
    // must not be claimed.
    if (!saved || *saved != accelerator) {
      forget_unclaimed(app, action);  // no longer wanted
      continue;
    }
    // A claim that fails again stays on the list for the next round without another notice.
    if (try_register(app, action, accelerator)) {
      logging::info(kTarget, "claimed global shortcut {} as {} once it came free", action, accelerator);
      forget_unclaimed(app, action);
    }
  }
}

namespace {
bool anything_waits(AppContext& app) {
  auto& l = launch(app);
  std::lock_guard lock(l.unclaimed_lock);
  return !l.unclaimed.empty();
}

// One round of the retry, 30 s after the last; a main-loop time-out rather
// than a thread, so nothing can fail to start.
void retry_round(AppContext& app) {
  timers::after(kRetryMs, [&app] {
    if (anything_waits(app)) {
      retry_unclaimed(app);
      retry_round(app);
      return;
    }
    auto& l = launch(app);
    // An entry added after the first check but before this store found the flag still set, so
    // keep_trying_unclaimed started nothing for it. Without the second check below it would wait
    // forever.
    l.retrying.store(false);
    // Something may have started waiting meanwhile; whoever sets the flag again goes on.
    if (anything_waits(app) && !l.retrying.exchange(true)) retry_round(app);
  });
}
}  // namespace

void keep_trying_unclaimed(AppContext& app) {
  // The flag lets one chain of rounds run at a time. The first attempt comes after a full
  // interval, not at once.
  if (launch(app).retrying.exchange(true)) return;
  retry_round(app);
}

std::expected<void, std::string> rebind_shortcut(AppContext& app, const std::string& action,
                                                 const std::string& accelerator) {
  // Counts as success: the accelerator is read from the settings when sync_dictate_shortcut turns
  // the claim on.
  if (action == "dictate" && !launch(app).dictate_claim.load()) {
    logging::info(kTarget, "recorded {} as {}; not claimed until dictation is set up", action,
                  quoting::quoted(accelerator));
    return {};
  }
  std::optional<Registered> earlier;
  {
    auto& a = active(app);
    std::lock_guard lock(a.lock);
    if (auto it = a.claimed.find(action); it != a.claimed.end()) earlier = it->second;
  }
  // Releasing comes first so that a rebind to the same keys does not run into its own claim. A
  // failed release is logged and the new claim is tried all the same.
  if (earlier) {
    if (auto released = facility().unregister(*earlier); !released)
      logging::warn(kTarget, "could not release the previous shortcut for {}: {}", action, released.error());
  }
  // An empty accelerator means that the action is to have no shortcut, so its claim and any
  // waiting entry are both dropped.
  if (accelerator.empty()) {
    {
      auto& a = active(app);
      std::lock_guard lock(a.lock);
      a.claimed.erase(action);
    }
    forget_unclaimed(app, action);
    logging::info(kTarget, "unset global shortcut {}", action);
    return {};
  }
  auto done = try_register(app, action, accelerator);
  if (done) {
    forget_unclaimed(app, action);
    logging::info(kTarget, "rebound {} to {}", action, accelerator);
    return {};
  }
  const std::string message = done.error();
  // If nothing was held before, there is nothing to go back to, and the failure is simply reported
  // below.
  if (earlier) {
    const bool rolled_back = facility().register_shortcut(*earlier, handler_for(app, action)).has_value();
    logging::warn(kTarget, "rebind {} to {} failed ({}); rollback ok={}", action, accelerator, message, rolled_back);
    {
      auto& a = active(app);
      std::lock_guard lock(a.lock);
      if (rolled_back) {
        a.claimed[action] = *earlier;
      } else {
        // Neither the new nor the old shortcut is held: nothing is active for
        // the action, and the new one waits to be claimed like any taken one.
        a.claimed.erase(action);
      }
    }
    if (!rolled_back) {
      {
        auto& l = launch(app);
        std::lock_guard lock(l.unclaimed_lock);
        l.unclaimed[action] = accelerator;
      }
      keep_trying_unclaimed(app);
    }
  }
  // Sent even when the rollback worked, since the shortcut asked for is still not available. The
  // message is that of the failed claim, not of the rollback.
  send(app, "shortcut-unavailable", to_json(ShortcutUnavailable{accelerator, message}));
  return std::unexpected(message);
}

void sync_dictate_shortcut(AppContext& app, bool claim) {
  set_claim(app, claim);
  if (!shortcuts_enabled()) return;
  auto& l = launch(app);
  // Swapping the flag makes repeated calls with the same value do nothing. It also opens or closes
  // the way for "dictate" in rebind_shortcut.
  if (l.dictate_claim.exchange(claim) == claim) return;
  const std::string action = "dictate";
  if (claim) {
    const auto accelerator = settings::shortcut_accelerator(app, action);
    // The flag stays on, so a shortcut chosen later is claimed by rebind_shortcut right away.
    if (!accelerator) {
      logging::info(kTarget, "global shortcut {} is unset; nothing to claim", action);
      return;
    }
    if (auto done = try_register(app, action, *accelerator); done) {
      logging::info(kTarget, "claimed global shortcut {} as {}", action, *accelerator);
    } else {
      remember_unclaimed(app, action, *accelerator, done.error());
      keep_trying_unclaimed(app);
    }
    return;
  }
  std::optional<Registered> held;
  {
    auto& a = active(app);
    std::lock_guard lock(a.lock);
    if (auto it = a.claimed.find(action); it != a.claimed.end()) {
      held = it->second;
      a.claimed.erase(it);
    }
  }
  if (held) {
    if (auto released = facility().unregister(*held); !released)
      logging::warn(kTarget, "could not release the shortcut for {}: {}", action, released.error());
  }
  // Takes the action off the waiting list too, or a later retry would claim it although dictation
  // is off.
  forget_unclaimed(app, action);
  logging::info(kTarget, "released global shortcut dictate: dictation is not set up");
}

void reclaim_toggle(AppContext& app, const settings::Settings& record) {
  if (!shortcuts_enabled()) return;
  const std::string action = "toggleWindow";
  const auto saved = settings::accelerator_in(record, action);
  std::optional<Registered> held;
  {
    auto& a = active(app);
    std::lock_guard lock(a.lock);
    if (auto it = a.claimed.find(action); it != a.claimed.end()) held = it->second;
  }
  std::optional<std::string> waiting;
  {
    auto& l = launch(app);
    std::lock_guard lock(l.unclaimed_lock);
    if (auto it = l.unclaimed.find(action); it != l.unclaimed.end()) waiting = it->second;
  }
  // The saved shortcut already failed once and waits for the timer; rebinding now would only
  // report the same failure again.
  if (saved && waiting && *saved == *waiting) return;
  bool rebind = false;
  if (saved) {
    if (auto parsed = facility().parse(*saved)) {
      // Compared in parsed form, so another spelling of the same keys does not cause a needless
      // release and claim.
      rebind = !(held && *held == *parsed);
    } else {
      // A saved text that cannot be parsed goes to rebind_shortcut only if something is held; that
      // call then reports the error and tries to take the held shortcut back.
      rebind = held.has_value();
    }
  } else {
    rebind = held.has_value();
  }
  if (!rebind) return;
  // Having no saved shortcut is passed on as an empty accelerator, which makes rebind_shortcut
  // release the one held.
  logging::info(kTarget, "claiming the saved toggle shortcut now that settings have been read");
  (void)rebind_shortcut(app, action, saved.value_or(""));
}

std::vector<ShortcutUnavailable> shortcut_notices(AppContext& app) {
  auto& l = launch(app);
  std::lock_guard lock(l.notices_lock);
  return l.notices;
}

// Only the presence of the variable counts, even with an empty value. Under Wayland a program
// normally receives keys only while it has the focus.
bool shortcuts_need_focus() { return std::getenv("WAYLAND_DISPLAY") != nullptr; }

}  // namespace shortcut
