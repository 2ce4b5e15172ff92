/*
 * Adapts calls from the page to the shell's modules: a handler reads its arguments, calls one
 * module and turns the outcome into JSON. A badly formed required argument ends the call with its
 * reader's error before the module is touched, and the first bad one in reading order is the one
 * reported. Handlers with nothing to report answer null. No state is kept here apart from a flag
 * that limits one log message to a single appearance; modes, labels and shortcuts live behind
 * call.app or in the modules.
 */
#include "shell/commands.h"

#include <mutex>

#include "platform/log.h"

#include "shell/geometry.h"
#include "shell/listening.h"
#include "shell/login_item.h"
#include "shell/native_labels.h"
#include "shell/shortcuts.h"
#include "shell/tray.h"
#include "shell/snap.h"
#include "shell/spellcheck.h"
#include "shell/spelling_guesses.h"
#include "shell/webview_health.h"
#include "shell/window_mode.h"
#include "shell/window_state.h"

namespace shell::commands {
using json = command::json;

command::Result set_mode(command::Call& call) {
  auto mode = call.args.record<window_state::WindowMode>("mode", [](const json& v) { return window_state::read_mode(v); });
  if (!mode) return std::unexpected(mode.error());
  auto activate = call.args.optional_boolean("activate");
  if (!activate) return std::unexpected(activate.error());
  // A call that leaves activate out counts as true, so a page that wants the mode changed without
  // activation has to send false.
  return command::answer(window_mode::request_mode_with(call.app, *mode, activate->value_or(true)));
}

command::Result toggle_mode(command::Call& call) {
  // The starting point is the stored mode, not the look of the window. Anything other than the
  // pill turns into the pill.
  const auto now = window_mode::store(call.app)->get().mode;
  const auto next = now == window_state::WindowMode::pill ? window_state::WindowMode::expanded
                                                          : window_state::WindowMode::pill;
  if (auto done = window_mode::request_mode_with(call.app, next, true); !done)
    return std::unexpected(json(done.error()));
  // Answers the mode that was asked for, without reading the store again, so this line must stay
  // behind the error check.
  return json(window_state::to_json_name(next));
}

command::Result get_window_state(command::Call& call) {
  // Answers the stored record as it stands; the window itself is not queried.
  return json(window_state::to_ordered_json(window_mode::store(call.app)->get()));
}

command::Result set_dictation_active(command::Call& call) {
  auto active = call.args.boolean("active");
  if (!active) return std::unexpected(active.error());
  window_mode::set_dictation_active(call.app, *active);
  return json(nullptr);
}

command::Result set_dock_corner(command::Call& call) {
  auto corner = call.args.record<geometry::DockCorner>("corner", [](const json& v) { return geometry::read_corner(v); });
  if (!corner) return std::unexpected(corner.error());
  return command::answer(window_mode::set_dock_corner(call.app, *corner));
}

command::Result restore_default_size(command::Call& call) {
  return command::answer(window_mode::restore_default_size(call.app));
}

command::Result set_always_on_top(command::Call& call) {
  auto enabled = call.args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  window_mode::set_always_on_top(call.app, *enabled);
  return json(nullptr);
}

command::Result is_cursor_in_window(command::Call& call) {
  auto inside = window_mode::is_cursor_in_window(call.app);
  // The module reports plain text, which is wrapped as JSON here; argument errors elsewhere are
  // passed on as they come.
  if (!inside) return std::unexpected(json(inside.error()));
  return json(*inside);
}

command::Result set_snap_enabled(command::Call& call) {
  auto enabled = call.args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  return command::answer(snap::set_snap_enabled(call.app, *enabled));
}

command::Result set_native_spellcheck(command::Call& call) {
  // A missing or null language, and any value that is not text, is no language.
  std::optional<std::string> language;
  // Reads the raw payload because this command turns no call down for its arguments. {"language":
  // "de"} gives "de", while {"language": 5}, {} and a payload that is not an object all give no
  // language.
  if (const auto& payload = call.args.payload(); payload.is_object()) {
    if (auto it = payload.find("language"); it != payload.end() && it->is_string()) language = it->get<std::string>();
  }
  return json(spellcheck::to_json(spellcheck::set_native_spellcheck(language)));
}

command::Result spelling_guesses(command::Call& call) {
  auto word = call.args.text("word");
  if (!word) return std::unexpected(word.error());
  auto language = call.args.text("language");
  if (!language) return std::unexpected(language.error());
  // Mind the order: the page sends the word first, but the lookup takes the language first.
  auto found = spelling_guesses::guesses(*language, *word);
  // A failed lookup is a success with an empty list for the page, so it cannot tell a missing
  // dictionary from a word without guesses.
  if (!found) {
    // The menu then offers what it always did; the reason is for the log, once.
    static std::once_flag told;
    std::call_once(told, [&] { logging::warn("murrelet_lib::spellcheck", "no spelling guesses: {}", found.error()); });
    return json(nlohmann::json::array());
  }
  return json(*found);
}

command::Result restart_for_spelling(command::Call&) {
  spellcheck::restart_for_spelling();
  return json(nullptr);
}

command::Result open_language_settings(command::Call&) {
  // This command has no success path; the page gets the fixed text as an error.
  return std::unexpected(json(std::string(spellcheck::kNoLanguageSettings)));
}

command::Result webview_render_failed(command::Call& call) {
  auto name = call.args.text("name");
  if (!name) return std::unexpected(name.error());
  // The stack may be absent, and the failure is still passed on with its name.
  auto stack = call.args.optional_text("stack");
  if (!stack) return std::unexpected(stack.error());
  webview_health::render_failed(*name, *stack);
  return json(nullptr);
}

command::Result webview_listening(command::Call& call) {
  auto event = call.args.text("event");
  if (!event) return std::unexpected(event.error());
  // The qualified name reaches the shortcut module, not this handler of the same name. The event
  // text is what request_expand later looks up, so "expand-requested" must match exactly.
  shortcut::webview_listening(call.app, *event);
  return json(nullptr);
}

command::Result rebind_shortcut(command::Call& call) {
  auto action = call.args.text("action");
  if (!action) return std::unexpected(action.error());
  auto accelerator = call.args.text("accelerator");
  if (!accelerator) return std::unexpected(accelerator.error());
  return command::answer(shortcut::rebind_shortcut(call.app, *action, *accelerator));
}

command::Result sync_dictate_shortcut(command::Call& call) {
  auto claim = call.args.boolean("claim");
  if (!claim) return std::unexpected(claim.error());
  shortcut::sync_dictate_shortcut(call.app, *claim);
  return json(nullptr);
}

command::Result shortcut_notices(command::Call& call) {
  // Starts as an array, so that no notices gives [] and not null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& notice : shortcut::shortcut_notices(call.app)) list.push_back(shortcut::to_json(notice));
  return json(list);
}

command::Result shortcuts_need_focus(command::Call&) { return json(shortcut::shortcuts_need_focus()); }

command::Result set_native_labels(command::Call& call) {
  auto labels = call.args.record<native_labels::NativeLabels>("labels", native_labels::read);
  if (!labels) return std::unexpected(labels.error());
  // The labels are moved out, so they must not be read after this call.
  native_labels::set_native_labels(call.app, std::move(*labels));
  return json(nullptr);
}

// The same answer the "tray-available" event carries when it changes, for a page that has not yet
// seen such an event.
command::Result tray_available(command::Call&) { return json(tray::host_available()); }

command::Result login_item_state(command::Call&) {
  return json(std::string(login_item::to_json_name(login_item::direct::read())));
}

command::Result set_login_item(command::Call& call) {
  auto enabled = call.args.boolean("enabled");
  if (!enabled) return std::unexpected(enabled.error());
  // The answer is the state that write reports, not an echo of enabled, so the page should show
  // what comes back.
  auto state = login_item::direct::write(*enabled);
  if (!state) return std::unexpected(json(state.error()));
  return json(std::string(login_item::to_json_name(*state)));
}

}  // namespace shell::commands
