// The desktop plug-ins against the real things: key grabs on the X display the
// test runs under (Xvfb), pressed with xdotool; the autostart entry in a
// temporary XDG_CONFIG_HOME, checked by desktop-file-validate.
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <X11/keysym.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/plugins.h"

namespace shell {
namespace {

namespace fs = std::filesystem;

// Covers modifier aliases, mixed case and the three kinds of key: names, single characters and X
// keysym names. "D" must give XK_d, the unshifted symbol, even with Shift among the modifiers.
TEST(GlobalShortcuts, AcceleratorsParseToModifiersAndAKey) {
  using global_shortcuts::parse;
  struct Case {
    const char* accelerator;
    std::uint16_t modifiers;
    std::uint32_t key;
  } good[] = {
      {"CommandOrControl+Shift+Space", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, XK_space},
      {"CommandOrControl+Shift+D", XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, XK_d},
      {"alt+F4", XCB_MOD_MASK_1, XK_F4},
      {"Super+Option+7", XCB_MOD_MASK_4 | XCB_MOD_MASK_1, XK_7},
      {"Ctrl++", XCB_MOD_MASK_CONTROL, XK_plus},
      {"Shift+KP_Add", XCB_MOD_MASK_SHIFT, XK_KP_Add},
  };
  for (const auto& c : good) {
    auto parsed = parse(c.accelerator);
    ASSERT_TRUE(parsed) << c.accelerator << ": " << parsed.error();
    EXPECT_EQ(parsed->modifiers, c.modifiers) << c.accelerator;
    EXPECT_EQ(parsed->key, c.key) << c.accelerator;
  }
  // In turn: nothing at all, modifiers without a key, an unknown key, an empty part between two
  // plus signs, an unknown modifier, and a function key past F24.
  for (const char* bad : {"", "Ctrl+Shift", "Ctrl+Bogus", "Ctrl++Shift", "Hyper+A", "F25"})
    EXPECT_FALSE(parse(bad)) << bad;
}

// Another X client, holding a grab of its own.
class OtherClient {
 public:
  // A null display name makes xcb use DISPLAY, the same display the shortcuts are grabbed on.
  OtherClient() : conn_(xcb_connect(nullptr, nullptr)) {}
  ~OtherClient() { xcb_disconnect(conn_); }
  bool usable() const { return !xcb_connection_has_error(conn_); }
  // Grabs on the root of the first screen and remembers what it took, so that let_go() can release
  // the same combination. The checked request waits for the server's verdict, so the result is
  // known on return.
  bool grab(std::uint16_t modifiers, std::uint32_t keysym) {
    const xcb_setup_t* setup = xcb_get_setup(conn_);
    root_ = xcb_setup_roots_iterator(setup).data->root;
    code_ = keycode(setup, keysym);
    modifiers_ = modifiers;
    auto cookie = xcb_grab_key_checked(conn_, 1, root_, modifiers, code_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    xcb_generic_error_t* error = xcb_request_check(conn_, cookie);
    free(error);
    return error == nullptr;
  }
  // The checked ungrab waits for the server, so the combination is free once this returns. Freeing
  // a null error is harmless.
  void let_go() {
    xcb_ungrab_key(conn_, code_, root_, modifiers_);
    free(xcb_request_check(conn_, xcb_ungrab_key_checked(conn_, code_, root_, modifiers_)));
  }

 private:
  // Looks only at each key's first, unshifted symbol. The symbols lie in one flat array,
  // keysyms_per_keycode for each key, so key i starts at i times that number. Zero means not
  // found, as X keycodes start at 8.
  xcb_keycode_t keycode(const xcb_setup_t* setup, std::uint32_t keysym) {
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto* reply = xcb_get_keyboard_mapping_reply(
        conn_, xcb_get_keyboard_mapping(conn_, setup->min_keycode, static_cast<std::uint8_t>(count)), nullptr);
    xcb_keycode_t found = 0;
    const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < count && !found; ++i)
      if (syms[i * reply->keysyms_per_keycode] == keysym) found = static_cast<xcb_keycode_t>(setup->min_keycode + i);
    free(reply);
    return found;
  }
  xcb_connection_t* conn_;
  xcb_window_t root_ = 0;
  xcb_keycode_t code_ = 0;
  std::uint16_t modifiers_ = 0;
};

// Follows one combination through its life: held by another client and refused, freed and
// registered, refused a second time, pressed and released, unregistered, and taken by the other
// client again. Each step relies on the state the one before it left.
TEST(GlobalShortcuts, AGrabOnTheDisplayFiresAndOneHeldElsewhereIsRefused) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null") != 0)
    GTEST_SKIP() << "needs an X display and xdotool";
  // A combination nobody else on the test display uses (not Ctrl+Alt+F1..F12,
  // which the X server keeps for switching terminals).
  const char* accelerator = "Control+Alt+Shift+K";
  auto shortcut = global_shortcuts::parse(accelerator);
  ASSERT_TRUE(shortcut);

  OtherClient other;
  ASSERT_TRUE(other.usable());
  ASSERT_TRUE(other.grab(shortcut->modifiers, shortcut->key));
  std::mutex lock;
  std::condition_variable changed;
  std::vector<global_shortcuts::KeyState> states;
  // Runs on the thread that serves the grabs, not on the test's own, so the list is guarded by the
  // mutex and the waiting test is woken.
  auto handler = [&](global_shortcuts::KeyState state) {
    std::lock_guard guard(lock);
    states.push_back(state);
    changed.notify_all();
  };
  auto refused = global_shortcuts::register_shortcut(*shortcut, handler);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("already grabbed"), std::string::npos) << refused.error();

  other.let_go();
  // Succeeds with the same shortcut that was just refused, which shows that the failed attempt
  // left no entry behind.
  ASSERT_TRUE(global_shortcuts::register_shortcut(*shortcut, handler));
  auto twice = global_shortcuts::register_shortcut(*shortcut, handler);
  ASSERT_FALSE(twice);
  EXPECT_NE(twice.error().find("already registered"), std::string::npos);

  ASSERT_EQ(std::system("xdotool key ctrl+alt+shift+k"), 0);
  {
    std::unique_lock guard(lock);
    // The predicate is tested before waiting, so events that came in before this line are not
    // missed. Ten seconds is only the upper limit.
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return states.size() >= 2; }));
    EXPECT_EQ(states[0], global_shortcuts::KeyState::pressed);
    EXPECT_EQ(states[1], global_shortcuts::KeyState::released);
  }

  // Released: the other client can take it now.
  ASSERT_TRUE(global_shortcuts::unregister(*shortcut));
  // The first call removed the entry, so a second one has nothing to release and must fail.
  EXPECT_FALSE(global_shortcuts::unregister(*shortcut));
  EXPECT_TRUE(other.grab(shortcut->modifiers, shortcut->key));
  other.let_go();
}

// Points XDG_CONFIG_HOME at a fresh folder for one test, which keeps the user's real autostart
// entry out of reach. The variable belongs to the whole process, so two of these must not be alive
// at once.
class TempConfig {
 public:
  TempConfig() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char name[] = "/tmp/murrelet-autostart-XXXXXX";
    dir_ = mkdtemp(name);
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~TempConfig() {
    unsetenv("XDG_CONFIG_HOME");
    // The error_code overload keeps a failed clean-up from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// Returns what the validator printed, errors included; an empty string means it had no complaint.
// A failing exit status adds "(failed)", so a silent refusal shows too.
std::string validate(const fs::path& entry) {
  const std::string command = "desktop-file-validate '" + entry.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buf[512];
    while (fgets(buf, sizeof buf, pipe)) out += buf;
    if (pclose(pipe) != 0) out += "(failed)";
  }
  return out;
}

TEST(Autostart, TheEntryIsWrittenValidAndRemoved) {
  TempConfig config;
  const fs::path entry = config.dir() / "autostart" / "murrelet.desktop";
  ASSERT_EQ(*autostart::entry_path(), entry);
  // Compared with false, not merely tested, so that a failed read does not pass for "off".
  EXPECT_EQ(autostart::is_enabled(), false);
  ASSERT_TRUE(autostart::set_enabled(true));
  ASSERT_TRUE(autostart::set_enabled(true));  // again: still one entry
  EXPECT_EQ(autostart::is_enabled(), true);
  const bool have_validator = std::system("command -v desktop-file-validate >/dev/null") == 0;
  if (have_validator) EXPECT_EQ(validate(entry), "");

  // The entry names this very executable, without arguments.
  std::ifstream in(entry);
  std::stringstream text;
  text << in.rdbuf();
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // The line break straight after the closing quote is what proves that no arguments follow.
  EXPECT_NE(text.str().find("Exec=\"" + self + "\"\n"), std::string::npos) << text.str();

  ASSERT_TRUE(autostart::set_enabled(false));
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(autostart::is_enabled(), false);
  ASSERT_TRUE(autostart::set_enabled(false));  // not registered: still fine

  // A program path with characters the Exec key must escape still validates.
  if (have_validator) {
    // The path holds spaces, a percent sign, double quotes, a dollar sign, a backtick and a
    // backslash. The temporary stream closes at the end of the statement, so the text is on disk
    // before the validator reads it.
    std::ofstream(entry) << autostart::entry_text("/opt/my apps/50% \"odd\" $dir/mur`relet\\x");
    EXPECT_EQ(validate(entry), "");
  }
}

TEST(Autostart, ARegistrationThatCannotBeReadOrWrittenIsAnError) {
  TempConfig config;
  // Something that is no file where the entry belongs cannot be read as on or off.
  fs::create_directories(config.dir() / "autostart" / "murrelet.desktop");
  EXPECT_FALSE(autostart::is_enabled());
  fs::remove(config.dir() / "autostart" / "murrelet.desktop");
  // An autostart folder that cannot be written: the change fails and says where.
  if (geteuid() != 0) {
    // Read and search but no write permission. Root would pass this check anyway, hence the test
    // of the user id above.
    chmod((config.dir() / "autostart").c_str(), 0500);
    auto refused = autostart::set_enabled(true);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("murrelet.desktop"), std::string::npos) << refused.error();
    // Write permission comes back so that the folder can be removed below.
    chmod((config.dir() / "autostart").c_str(), 0700);
  }
  // The autostart folder is a file: it cannot be created.
  fs::remove_all(config.dir() / "autostart");
  // A plain file now has the folder's name, so the folder cannot be made.
  std::ofstream(config.dir() / "autostart") << "x";
  auto blocked = autostart::set_enabled(true);
  ASSERT_FALSE(blocked);
  EXPECT_NE(blocked.error().find("could not create"), std::string::npos) << blocked.error();
}

}  // namespace
}  // namespace shell
