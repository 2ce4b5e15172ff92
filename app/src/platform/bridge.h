#pragma once
// The bridge between the page and the program.
//
// ---------------------------------------------------------------------------
// Page-side protocol (stable; app/web/src/bridge/*.ts is written against it)
// ---------------------------------------------------------------------------
// The shell injects one script, before any page script runs, into the top frame
// of pages served from murrelet://localhost/ only (in a development build: the
// page's development server, http://localhost:1420/). It defines the frozen object
// `window.__murrelet`. When it is missing the page is not inside the program
// (a plain browser, unit tests) and should use its fake bridge.
//
//   __murrelet.invoke(cmd: string, args?: object): Promise<unknown>
//       Calls a program command (snake_case name, camelCase argument keys;
//       missing args send {}). Resolves with the command's JSON result (null
//       for none). Rejects with the error value exactly as the program made it:
//       a string for text errors, or the owner's tagged object ({kind, ...},
//       {type, message}, ...). Unknown command: "Command {name} not found".
//       Shell operations use the same call with names "plugin:<family>|<op>"
//       (list below); one outside the page's allow-list rejects with
//       "Command {name} not allowed by ACL".
//
//   __murrelet.invokeBytes(cmd: string, args?: object): Promise<ArrayBuffer>
//       For commands that answer raw bytes (read_recording_audio: a WAV file).
//       Rejects with the error value as invoke does.
//
//   __murrelet.listen(event: string, handler: (e) => void): Promise<number>
//       Registers a listener with the program and resolves with its id once
//       the program has recorded it: an event sent after that reaches the
//       handler. The handler receives {event, id, payload} (payload: any JSON
//       value, null when the event has none). Events of one name arrive in the
//       order the program sent them. A page load forgets every registration.
//   __murrelet.unlisten(event: string, id: number): Promise<void>
//       Removes the handler at once and drops the registration in the program.
//
//   __murrelet.channel(onmessage: (m) => void): number
//       Creates a channel and returns its id; pass it to a command as the value
//       {"__channel": id} (a CommandChannel's toJSON). onmessage receives the
//       raw messages {index, message} or {index, end: true}; they may arrive out
//       of order and the page puts them back in order by index.
//   __murrelet.dropChannel(id: number): void
//       Forgets the channel; later messages for it are ignored.
//
// Shell notifications (listen to them with __murrelet.listen):
//   "shell://focus-changed"   payload true on focus, false on blur.
//   "shell://close-requested" payload null. While any listener for it exists,
//                             closing the window only sends this event; the page
//                             closes it with "plugin:window|destroy". Without a
//                             listener the window closes (and the program exits).
//
// Shell operations the page may call (all through __murrelet.invoke; "main" is
// the only window, so no label is needed):
//   plugin:window|start_dragging {}            starts a window-manager move
//   plugin:window|destroy {}                   closes the window; the program exits
//   plugin:window|title, scale_factor, inner_position, outer_position,
//     inner_size, outer_size, is_fullscreen, is_minimized, is_maximized,
//     is_focused, is_decorated, is_resizable, is_maximizable, is_minimizable,
//     is_closable, is_visible, is_enabled, is_always_on_top, cursor_position,
//     current_monitor, primary_monitor, available_monitors,
//     monitor_from_point {x, y}, theme            read-only facts (physical pixels:
//                                                 {x, y} / {width, height})
//   plugin:dialog|save {options: {title?, defaultPath?, filters?: [{name,
//     extensions: [..]}]}}                     -> chosen path or null (cancelled)
//   plugin:dialog|open {options: {title?, defaultPath?, directory?: bool,
//     multiple?: bool, filters?}}              -> path, [paths] (multiple) or null
//   plugin:clipboard-manager|read_text {}      -> text ("" when none)
//   plugin:clipboard-manager|write_text {text}
//   plugin:opener|open_url {url}               only mailto:, tel:, http:, https:
//   plugin:opener|open_path {path}             (not granted to the page)
//   plugin:opener|reveal_item_in_dir {path}    shows the file in the file manager
//   plugin:process|exit {code}                 ends the program with that code
//   plugin:app|version, name, identifier, shell_version, bundle_type,
//     supports_multiple_windows {}
//   plugin:os|os_type, platform, family, arch, version, locale, exe_extension {}
//   plugin:log|log {level, message}            a line in the program's log (level
//                                              1 trace .. 5 error; target murrelet_lib::webview)
//   plugin:event|listen / unlisten             used by __murrelet.listen itself
// Operations the shell answers outside this list (granted but unused, e.g. the
// menu, tray and image families) reject with "shell operation {name} is not
// available".
//
// Links: a primary click on a link to http(s):, mailto: or tel: that would open
// a new window (target "_blank", or Ctrl/Shift held) is opened by the system's
// handler; any navigation away from murrelet://localhost/ is refused (and such
// a link goes to the system's handler too).
// ---------------------------------------------------------------------------
//
// Program side: everything below runs on the main thread unless it says so.
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitWebContext WebKitWebContext;

namespace shell::bridge {

using json = nlohmann::ordered_json;

// The origin of the embedded page; every caller must have it.
inline constexpr std::string_view embedded_origin = "murrelet://localhost";
// The page's origin in this build: the embedded page, or the page's development
// server ("http://localhost:1420") in a build configured with MURRELET_DEV_SERVER.
#ifdef MURRELET_DEV_URL
inline constexpr std::string_view page_origin = MURRELET_DEV_URL;
#else
inline constexpr std::string_view page_origin = embedded_origin;
#endif
// The scheme of the binary answer path ("ipc://localhost/<command>").
inline constexpr std::string_view command_scheme = "ipc";

// Installs the injected script and the "ipc" message handler on the web view's
// content manager, and the binary command scheme on its context. Once per view.
void attach(WebKitWebView* view);
void register_command_scheme(WebKitWebContext* context);

// Called when a page starts loading: forgets the page's listener registrations.
void page_started();

// Whether the page listens to `event` right now.
bool has_listener(std::string_view event);

// Sends to the page (main thread; the emitter posts here from other threads).
void send_event(std::string_view event, const json& payload);
void send_channel_message(std::uint32_t channel, const json& message);

// The frozen object the shell injects (exposed for tests).
std::string injected_script();

// A JavaScript expression for `value` that survives any string content
// (ASCII-only JSON, invalid UTF-8 replaced).
std::string js_literal(const json& value);

}  // namespace shell::bridge
