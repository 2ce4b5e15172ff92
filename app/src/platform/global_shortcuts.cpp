// Desktop-wide shortcuts on X11: passive key grabs on the root window through a
// connection of our own, served by the thread "global-shortcut". A grab that
// another client holds fails with BadAccess, which xcb hands back per request,
// so no process-wide X error handler is touched (GDK owns that one).
#include <pthread.h>
#include <xcb/xcb.h>
#include <X11/keysym.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/plugins.h"

namespace shell::global_shortcuts {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::shell::global_shortcuts";

// Lock and NumLock change nothing about which shortcut was meant, so every grab
// is made once for each of their four combinations.
constexpr std::uint16_t kLock = XCB_MOD_MASK_LOCK;
constexpr std::uint16_t kNumLock = XCB_MOD_MASK_2;
// For Ctrl (4), with Lock 2 and NumLock 16, the grabs use 4, 6, 20 and 22. X matches modifiers
// exactly, so with the first alone the shortcut would be dead while NumLock is on.
constexpr std::uint16_t kIgnored[] = {0, kLock, kNumLock, kLock | kNumLock};

// The cast matters: tolower is undefined for negative values, which a plain char can hold.
std::string lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key names of the accelerator syntax that are not X keysym names themselves.
std::optional<std::uint32_t> named_key(const std::string& key) {
  // Keys are in lower case, so the caller has to lower the name before the lookup.
  static const std::map<std::string, std::uint32_t> names = {
      {"space", XK_space},        {"enter", XK_Return},        {"return", XK_Return},
      {"tab", XK_Tab},            {"backspace", XK_BackSpace}, {"delete", XK_Delete},
      {"del", XK_Delete},         {"insert", XK_Insert},       {"escape", XK_Escape},
      {"esc", XK_Escape},         {"up", XK_Up},               {"down", XK_Down},
      {"left", XK_Left},          {"right", XK_Right},         {"home", XK_Home},
      {"end", XK_End},            {"pageup", XK_Page_Up},      {"pagedown", XK_Page_Down},
      {"plus", XK_plus},          {"minus", XK_minus},         {"comma", XK_comma},
      {"period", XK_period},      {"slash", XK_slash},         {"backslash", XK_backslash},
      {"semicolon", XK_semicolon}, {"quote", XK_apostrophe},   {"backquote", XK_grave},
      {"bracketleft", XK_bracketleft}, {"bracketright", XK_bracketright}, {"equal", XK_equal},
      {"printscreen", XK_Print},  {"pause", XK_Pause},         {"capslock", XK_Caps_Lock},
      {"numlock", XK_Num_Lock},   {"scrolllock", XK_Scroll_Lock}, {"menu", XK_Menu},
  };
  if (auto it = names.find(key); it != names.end()) return it->second;
  return std::nullopt;
}

// Tries the names above, then single characters, then function keys, and last the X keysym names.
// That last lookup is case-sensitive, so it gets the piece as written, not the lowered copy.
std::optional<std::uint32_t> key_symbol(std::string_view piece) {
  const std::string key = lower(piece);
  if (auto named = named_key(key)) return named;
  if (piece.size() == 1) {
    const unsigned char c = static_cast<unsigned char>(piece[0]);
    // Letters give the lower-case symbol, the one a key carries without Shift: both "D" and "d"
    // become XK_a + 3, which is XK_d.
    if (std::isalpha(c)) return XK_a + (std::tolower(c) - 'a');
    if (std::isdigit(c)) return XK_0 + (c - '0');
    static const std::map<char, std::uint32_t> signs = {
        {'+', XK_plus}, {'-', XK_minus}, {'=', XK_equal}, {',', XK_comma}, {'.', XK_period},
        {'/', XK_slash}, {'\\', XK_backslash}, {';', XK_semicolon}, {'\'', XK_apostrophe},
        {'`', XK_grave}, {'[', XK_bracketleft}, {']', XK_bracketright}};
    if (auto it = signs.find(static_cast<char>(c)); it != signs.end()) return it->second;
    return std::nullopt;
  }
  if (key.size() >= 2 && key[0] == 'f' && std::all_of(key.begin() + 1, key.end(), ::isdigit)) {
    const int n = std::stoi(key.substr(1));
    // "F4" gives XK_F1 + 3. A number outside 1 to 24 is refused here and does not go on to the
    // keysym lookup.
    if (n >= 1 && n <= 24) return XK_F1 + (n - 1);
    return std::nullopt;
  }
  // Anything else by its X keysym name ("KP_Add", "XF86AudioPlay").
  const KeySym sym = XStringToKeysym(std::string(piece).c_str());
  if (sym == NoSymbol) return std::nullopt;
  return static_cast<std::uint32_t>(sym);
}

// One registered shortcut. The keycodes are those found at registration, so removal releases
// exactly what was grabbed.
struct Grab {
  Shortcut shortcut;
  std::vector<xcb_keycode_t> codes;
  std::function<void(KeyState)> handler;
};

// Owns the X connection, the registered shortcuts and the thread that serves them. add() and
// remove() run on the callers' threads and change the list; serve() reads events and passes them
// to fire(), which looks up the handler in that list.
class Grabber {
 public:
  static Grabber& get() {
    static Grabber grabber;
    return grabber;
  }

  // Registers all or nothing: each keycode is grabbed with each lock combination, and the entry
  // joins the list only after the last grab succeeded. The lock is held throughout, so two callers
  // cannot register the same shortcut at once.
  std::expected<void, std::string> add(const Shortcut& shortcut, std::function<void(KeyState)> handler) {
    std::lock_guard lock(lock_);
    if (auto ready = connect(); !ready) return ready;
    // The server would not report this case, as a client may grab again what it already holds.
    for (const auto& g : grabs_)
      if (g.shortcut == shortcut) return std::unexpected(std::string("this shortcut is already registered"));
    auto codes = keycodes(shortcut.key);
    if (codes.empty()) return std::unexpected(std::string("the key is not on this keyboard"));
    // Grabs made so far, kept so they can be undone if a later one is refused.
    std::vector<std::pair<xcb_keycode_t, std::uint16_t>> made;
    for (auto code : codes) {
      for (auto extra : kIgnored) {
        const std::uint16_t mods = shortcut.modifiers | extra;
        auto cookie = xcb_grab_key_checked(conn_, 1, root_, mods, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        // Waits for the server's answer to this one request; null means the grab was made.
        if (xcb_generic_error_t* error = xcb_request_check(conn_, cookie)) {
          const int code_number = error->error_code;
          free(error);
          for (auto [c, m] : made) xcb_ungrab_key(conn_, c, root_, m);
          // The ungrabs are only queued until this sends them.
          xcb_flush(conn_);
          if (code_number == XCB_ACCESS) return std::unexpected(std::string("the shortcut is already grabbed by another client"));
          return std::unexpected(fmt::format("the X server refused the key grab (error {})", code_number));
        }
        made.emplace_back(code, mods);
      }
    }
    xcb_flush(conn_);
    grabs_.push_back(Grab{shortcut, std::move(codes), std::move(handler)});
    return {};
  }

  std::expected<void, std::string> remove(const Shortcut& shortcut) {
    std::lock_guard lock(lock_);
    auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& g) { return g.shortcut == shortcut; });
    if (it == grabs_.end()) return std::unexpected(std::string("this shortcut is not registered"));
    // Must go through the same keycodes and lock combinations as add(), or some of the grabs would
    // stay.
    for (auto code : it->codes)
      for (auto extra : kIgnored) xcb_ungrab_key(conn_, code, root_, shortcut.modifiers | extra);
    xcb_flush(conn_);
    grabs_.erase(it);
    return {};
  }

 private:
  // Connects on first use; the caller must hold the lock. A failure leaves conn_ null, so the next
  // registration tries again.
  std::expected<void, std::string> connect() {
    if (conn_) return {};
    int screen_number = 0;
    xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns an object even on failure, and that still has to be disconnected.
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return std::unexpected(std::string("no X display to register shortcuts on"));
    }
    const xcb_setup_t* setup = xcb_get_setup(conn);
    auto screens = xcb_setup_roots_iterator(setup);
    // Steps to the screen named by the display string; with ":0.1" that is one step from the
    // first.
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) {
      xcb_disconnect(conn);
      return std::unexpected(std::string("the X display has no screen"));
    }
    conn_ = conn;
    root_ = screens.data->root;
    min_code_ = setup->min_keycode;
    max_code_ = setup->max_keycode;
    // Started last, because the thread reads conn_ without taking the lock.
    std::thread([this] { serve(); }).detach();
    return {};
  }

  // Finds the keys that produce a symbol; there may be several, or none. An empty result also
  // stands for a failed request.
  std::vector<xcb_keycode_t> keycodes(std::uint32_t keysym) {
    std::vector<xcb_keycode_t> out;
    // With codes 8 to 255 this is 248, which fits the one-byte count of the request.
    const int count = max_code_ - min_code_ + 1;
    auto cookie = xcb_get_keyboard_mapping(conn_, min_code_, static_cast<std::uint8_t>(count));
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr);
    if (!reply) return out;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    const int per = reply->keysyms_per_keycode;
    for (int i = 0; i < count; ++i) {
      // The first two levels: the key itself and with Shift.
      for (int level = 0; level < std::min(per, 2); ++level) {
        // Key i has its symbols from i * per on, and level 1 finds a symbol such as plus on a key
        // that needs Shift for it. Leaving the loop on a match lists a key once even if both
        // levels carry the symbol.
        if (syms[i * per + level] == keysym) {
          out.push_back(static_cast<xcb_keycode_t>(min_code_ + i));
          break;
        }
      }
    }
    free(reply);
    return out;
  }

  // Waits without the lock, so registering is not held up by an idle keyboard. The loop ends when
  // xcb returns null, which means the connection has failed.
  void serve() {
    pthread_setname_np(pthread_self(), "global-shortcut");
    // xcb_wait_for_event also wakes for events that another thread's request
    // read off the socket, which a poll on the descriptor would miss.
    while (xcb_generic_event_t* event = xcb_wait_for_event(conn_)) {
      // The top bit only marks events sent by another client, so it is masked off.
      const auto type = event->response_type & 0x7f;
      if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
        // Press and release events share one layout in xcb, so this cast serves both.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
        fire(key->detail, key->state, type == XCB_KEY_PRESS ? KeyState::pressed : KeyState::released);
      }
      free(event);
    }
    logging::warn(kTarget, "the X connection for global shortcuts was lost; shortcuts stop working");
  }

  // Picks the handler under the lock and calls it on the serving thread, so a slow handler delays
  // the events after it.
  void fire(xcb_keycode_t code, std::uint16_t state, KeyState key_state) {
    // Drops the lock keys and mouse button bits. Ctrl+Alt+Shift with NumLock on arrives as 4 + 8 +
    // 1 + 16 = 29 and is compared as 13.
    const std::uint16_t mods = state & kModifierMask & ~(kLock | kNumLock);
    std::function<void(KeyState)> handler;
    {
      std::lock_guard lock(lock_);
      if (key_state == KeyState::released) {
        // The modifiers are often let go before the key: the release belongs
        // to whichever shortcut that key pressed.
        if (pressed_ && pressed_->first == code) {
          handler = std::move(pressed_->second);
          pressed_.reset();
        }
      } else {
        for (const auto& g : grabs_) {
          if (g.shortcut.modifiers == mods && std::find(g.codes.begin(), g.codes.end(), code) != g.codes.end()) {
            handler = g.handler;
            // Keeps its own copy of the handler, so the release finds it without another look at
            // the list. A press of another shortcut replaces it.
            pressed_.emplace(code, handler);
            break;
          }
        }
      }
    }
    // Called without the lock, so a handler may register or release shortcuts.
    if (handler) handler(key_state);
  }

  static constexpr std::uint16_t kModifierMask =
      XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4 | kLock | kNumLock;

  // Guards the list, the pressed key and the connecting.
  std::mutex lock_;
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  // Replaced by the server's own range in connect().
  int min_code_ = 8, max_code_ = 255;
  std::vector<Grab> grabs_;
  std::optional<std::pair<xcb_keycode_t, std::function<void(KeyState)>>> pressed_;  // until its key is let go
};

}  // namespace

// Splits the text at plus signs, then takes every piece but the last as a modifier and the last as
// the key. Modifiers are combined with OR, so their order and repeats make no difference.
std::expected<Shortcut, std::string> parse(std::string_view accelerator) {
  Shortcut out;
  std::optional<std::uint32_t> key;
  std::string_view rest = accelerator;
  if (rest.empty()) return std::unexpected(std::string("the shortcut is empty"));
  std::vector<std::string_view> pieces;
  while (true) {
    auto plus = rest.find('+');
    // A "+" right after a separator is the key itself ("Ctrl++").
    if (plus == 0 && rest.size() == 1) {
      // "Ctrl++" gives "Ctrl" and then "+". In "Ctrl++Shift" more text follows, so the middle
      // piece is empty and is refused below; a trailing "Ctrl+" also ends in an empty piece.
      pieces.push_back(rest);
      break;
    }
    if (plus == std::string_view::npos) {
      pieces.push_back(rest);
      break;
    }
    pieces.push_back(rest.substr(0, plus));
    rest.remove_prefix(plus + 1);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string_view piece = pieces[i];
    const std::string name = lower(piece);
    if (name.empty()) return std::unexpected(fmt::format("an empty part in \"{}\"", accelerator));
    std::uint16_t modifier = 0;
    if (name == "commandorcontrol" || name == "cmdorctrl" || name == "ctrl" || name == "control" || name == "mod")
      modifier = XCB_MOD_MASK_CONTROL;
    else if (name == "shift")
      modifier = XCB_MOD_MASK_SHIFT;
    else if (name == "alt" || name == "option")
      modifier = XCB_MOD_MASK_1;
    else if (name == "super" || name == "meta" || name == "win" || name == "cmd" || name == "command")
      modifier = XCB_MOD_MASK_4;
    // A modifier name counts as one only before the last piece.
    if (modifier && i + 1 < pieces.size()) {
      out.modifiers |= modifier;
      continue;
    }
    if (i + 1 < pieces.size()) return std::unexpected(fmt::format("\"{}\" is not a modifier", piece));
    // "Ctrl+Shift" ends up here, as its last piece is a modifier.
    if (modifier) return std::unexpected(std::string("the shortcut has no key, only modifiers"));
    key = key_symbol(piece);
    if (!key) return std::unexpected(fmt::format("\"{}\" is not a key name", piece));
  }
  // Set by now: there is at least one piece, and the last one either gave a key or returned an
  // error.
  out.key = *key;
  return out;
}

// The handler is called on the "global-shortcut" thread, so it must guard whatever it shares with
// others.
std::expected<void, std::string> register_shortcut(const Shortcut& shortcut, std::function<void(KeyState)> handler) {
  return Grabber::get().add(shortcut, std::move(handler));
}

std::expected<void, std::string> unregister(const Shortcut& shortcut) { return Grabber::get().remove(shortcut); }

}  // namespace shell::global_shortcuts
