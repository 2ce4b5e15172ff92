// The bridge: command calls from the page ("ipc" message handler with reply and
// the ipc:// scheme for byte answers), events and channel messages to the page.
#include "platform/bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <map>

#include "base/quoted.h"
#include "platform/acl.h"
#include "platform/bridge_message.h"
#include "platform/config.h"
#include "platform/internal.h"
#include "base/json.h"
#include "platform/log.h"
#include "platform/memory_return.h"

namespace shell::bridge {

using detail::kTarget;
using detail::state;

namespace {

// Proves that a message comes through the script we injected into our own top
// frame, not through the raw message handler another frame could reach.
const std::string& token() {
  // Made once, on first use, and kept for the whole run: the script injected at each page load
  // carries the same value that `on_message` and `on_command_request` compare with.
  static const std::string value = [] {
    gchar* uuid = g_uuid_string_random();
    std::string t = uuid;
    g_free(uuid);
    return t;
  }();
  return value;
}

// Listener registrations of the current page load: id -> event name.
std::map<std::int64_t, std::string>& listeners() {
  // There is no lock here: `PageEmitter` posts to the main thread before the map is read, and page
  // calls are routed on that thread.
  static std::map<std::int64_t, std::string> map;
  return map;
}

bool at_our_origin(const char* uri) {
  if (!uri) return false;
  std::string_view u = uri;
  return u.starts_with(page_origin) && (u.size() == page_origin.size() || u[page_origin.size()] == '/');
}

// One answer to the page, given exactly once from any thread. When every copy
// of the responder is gone unanswered, the page still gets an error.
class Answer {
 public:
  using Deliver = std::function<void(std::expected<json, json>, std::vector<std::uint8_t>* bytes)>;
  // `deliver` runs on the main thread and gets either JSON or an error; a non-null `bytes` marks a
  // byte answer. Both message paths release the references they hold inside it, so they rely on it
  // running exactly once.
  Answer(std::string name, Deliver deliver) : name_(std::move(name)), deliver_(std::move(deliver)) {}
  ~Answer() {
    // Reached when the last shared pointer goes, possibly on another thread. The posted function
    // takes the name and the deliverer with it, since this object no longer exists by the time it
    // runs.
    if (!answered_.exchange(true)) {
      auto deliver = std::move(deliver_);
      auto name = name_;
      post_to_main([deliver, name] {
        deliver(std::unexpected(json(fmt::format("command {} ended without an answer", name))), nullptr);
      }, true);
    }
  }
  void give(command::Result result) {
    // The exchange lets the first caller through and silently drops later ones, so an error path
    // may answer without knowing whether someone already has.
    if (answered_.exchange(true)) return;
    // Copied instead of reached through `this`: the answer may be destroyed before the main loop
    // runs the posted function.
    auto deliver = deliver_;
    post_to_main([deliver, r = std::move(result)]() mutable { deliver(std::move(r), nullptr); }, true);
  }
  void give_bytes(command::BytesResult result) {
    if (answered_.exchange(true)) return;
    auto deliver = deliver_;
    post_to_main(
        [deliver, r = std::move(result)]() mutable {
          if (r) {
            // The pointer is good only during this call; the receiver may move the bytes out of
            // it.
            deliver(json(nullptr), &*r);
          } else {
            deliver(std::unexpected(std::move(r.error())), nullptr);
          }
        },
        true);
  }

 private:
  std::string name_;
  Deliver deliver_;
  std::atomic<bool> answered_{false};
};

// Handles what follows the bar in "plugin:event|...", once the permission check has passed.
// `event` is required by each operation, so it is checked before they part ways.
void run_event_operation(std::string_view op, const json& args, const std::shared_ptr<Answer>& answer) {
  auto read_event = [&]() -> std::optional<std::string> {
    if (args.is_object() && args.contains("event") && args["event"].is_string()) return args["event"].get<std::string>();
    return std::nullopt;
  };
  auto event = read_event();
  if (!event) {
    answer->give(std::unexpected(json(fmt::format("invalid args `event` for command `{}`: missing field `event`", op))));
    return;
  }
  if (op == "listen") {
    if (!args.contains("id") || !args["id"].is_number_integer()) {
      answer->give(std::unexpected(json("invalid args `id` for command `listen`: missing field `id`")));
      return;
    }
    auto id = args["id"].get<std::int64_t>();
    // The id is the page's own, so a later `unlisten` can name it, and using an id again replaces
    // its event. This map only decides whether an event is worth sending; the page's map picks the
    // functions to call.
    listeners()[id] = *event;
    answer->give(json(id));
  } else if (op == "unlisten") {
    // A missing or unknown id is no error; the page has already dropped its function by then.
    if (args.contains("eventId") && args["eventId"].is_number_integer()) listeners().erase(args["eventId"].get<std::int64_t>());
    answer->give(json(nullptr));
  } else {  // emit, emit_to: the page talking to itself
    // Takes the same way as the program's own events, so nothing is sent when no listener is
    // registered. A missing payload becomes null.
    send_event(*event, args.value("payload", json(nullptr)));
    answer->give(json(nullptr));
  }
}

void route_unguarded(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes);

// Routes one call of the page; main thread. Nothing the page sends may throw
// through the main loop: a failure becomes the call's error.
void route(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes) {
  try {
    // The name and the answer are passed as copies because the handler below still needs them. If
    // the call was answered before it threw, the second answer is dropped.
    route_unguarded(name, std::move(args), answer, wants_bytes);
  } catch (const std::exception& e) {
    logging::error(kTarget, "call of {} failed: {}", quoting::quoted(name), e.what());
    answer->give(std::unexpected(json(fmt::format("command {} failed: {}", name, e.what()))));
  }
}

void route_unguarded(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes) {
  auto& s = state();
  // Names the access list counts as shell operations are checked and run here and do not reach the
  // program's command handler; other names go to that handler without this check.
  if (acl::is_shell_operation(name)) {
    if (auto allowed = acl::check(config::get().permissions, "main", name, args); !allowed) {
      logging::warn(kTarget, "refused the shell operation {}: {}", quoting::quoted(name), allowed.error());
      answer->give(std::unexpected(json(allowed.error())));
      return;
    }
    // For "plugin:event|listen" the bar is at 12, which leaves "listen" as the operation. Without
    // a bar the whole name is compared.
    auto bar = name.find('|');
    if (name.substr(0, bar) == "plugin:event") {
      run_event_operation(std::string_view(name).substr(bar + 1), args, answer);
      return;
    }
    // The callback holds the answer alive, so the operation may reply later; dropping the callback
    // unanswered sends the page an error.
    detail::run_shell_operation(name, args, [answer](command::Result r) { answer->give(std::move(r)); });
    return;
  }
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.respond = [answer](command::Result r) { answer->give(std::move(r)); };
  // Bytes have no place in the message handler's JSON envelope, so a successful byte result there
  // becomes an error that names the right function. A failed result passes through, as errors are
  // JSON on either path.
  call.respond_bytes = [answer, wants_bytes, name](command::BytesResult r) {
    if (!wants_bytes && r) {
      answer->give(std::unexpected(json(fmt::format("command {} answers bytes; call it with invokeBytes", name))));
      return;
    }
    answer->give_bytes(std::move(r));
  };
  bool known = false;
  try {
    // The handler returns false for a name it does not know, and an empty handler counts as
    // knowing none. The call is moved into it, which is why the name and the answer are used from
    // their own copies afterwards.
    known = s.handlers.command && s.handlers.command(std::move(call));
  } catch (const std::exception& e) {
    logging::error(kTarget, "command {} failed: {}", quoting::quoted(name), e.what());
    answer->give(std::unexpected(json(fmt::format("command {} failed: {}", name, e.what()))));
    return;
  }
  if (!known) answer->give(std::unexpected(json(fmt::format("Command {} not found", name))));
}

// --- the message handler --------------------------------------------------

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  auto& s = state();
  memory_return::note_activity();
  JSCContext* context = jsc_value_get_context(value);
  // The reply may come long after this function returns, so the context and the reply are each
  // held by one reference. `deliver` gives both back; copying the lambda takes no further ones.
  g_object_ref(context);
  webkit_script_message_reply_ref(reply);
  auto deliver = [context, reply](std::expected<json, json> result, std::vector<std::uint8_t>*) {
    memory_return::note_activity();
    // The page's `unwrap` resolves or rejects by `ok`: a result of 3 travels as
    // {"ok":true,"value":3}.
    json envelope = result ? json{{"ok", true}, {"value", std::move(*result)}}
                           : json{{"ok", false}, {"error", std::move(result.error())}};
    // The answer crosses to the web process as JSON text, parsed by the page: a
    // script value made here reaches the page through a copy that keeps no key
    // order, and the page must see keys in the order their records declare.
    std::string text = envelope.dump(-1, ' ', false, json::error_handler_t::replace);
    // The text is read into a script string at once; no copy of it is needed.
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());
    JSCValue* answer = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  };

  // Holds a call, a call with an unusable argument, or something that is neither. The token is
  // taken from both of the first two, so the details of a bad argument are told only to a sender
  // that has it.
  const auto message = bridge_message::read(value);
  const auto* call = std::get_if<bridge_message::Call>(&message);
  const auto* bad = std::get_if<bridge_message::BadArgument>(&message);
  std::string name = call ? call->cmd : bad ? bad->cmd : "";
  // Made before any check, so a refused message also ends in `deliver` and its references are
  // released.
  auto answer = std::make_shared<Answer>(name.empty() ? "?" : name, deliver);

  const std::string given_token = call ? call->token : bad ? bad->token : "";
  // The view must exist and still show our page, and the message must have a known form and carry
  // the token. This comes before the name and argument checks, so other senders get one general
  // refusal.
  if (!s.view || !at_our_origin(webkit_web_view_get_uri(s.view)) || (!call && !bad) || given_token != token()) {
    logging::warn(kTarget, "refused a call from outside the program's page");
    answer->give(std::unexpected(json("calls are accepted only from the program's own page")));
    return TRUE;
  }
  if (name.empty()) {
    answer->give(std::unexpected(json("a call needs a command name")));
    return TRUE;
  }
  if (bad) {
    answer->give(std::unexpected(json(bridge_message::error_text(*bad))));
    return TRUE;
  }
  json args = call->args;
  // The last argument says that this path cannot carry bytes.
  route(std::move(name), std::move(args), std::move(answer), false);
  return TRUE;
}

// --- ipc://localhost/<command>: byte answers ------------------------------

void finish_bytes(WebKitURISchemeRequest* request, int status, const char* mime, std::vector<std::uint8_t> body) {
  // The body moves to the heap because the response is read after this function returns. The
  // release function gets the vector itself, not its data pointer, and deletes it once the last
  // reference to the bytes is gone.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  const auto size = owned->size();
  GBytes* data = g_bytes_new_with_free_func(owned->data(), size,
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  // The callers pass 200 or 400; any other status would also read "Bad Request".
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response, mime);
  // The response takes over these headers, so they are not released here, unlike the stream and
  // the response.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  // The page's origin and the command scheme differ, so the fetch is cross-origin, and the browser
  // would withhold the answer from the page without this header.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::vector<std::uint8_t> to_bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A request without a body gives an empty string, and a read error ends the text like the end of
// the stream does.
std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return {};
  std::string out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
    // The limit is tested before appending, so the text can exceed 16 MiB by at most one buffer of
    // 16384 bytes.
    if (n <= 0 || out.size() > 16 * 1024 * 1024) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

void on_command_request(WebKitURISchemeRequest* request, gpointer) {
  auto& s = state();
  const char* uri_raw = webkit_uri_scheme_request_get_uri(request);
  std::string uri = uri_raw ? uri_raw : "";
  // Ends the request at once, while the caller's reference is still valid, so none is taken. The
  // reason goes to the log only; the page gets the same text for every refusal.
  auto refuse = [&](const std::string& why) {
    logging::warn(kTarget, "refused the command request {}: {}", quoting::quoted(uri), why);
    finish_bytes(request, 400, "application/json",
                 to_bytes(json("calls are accepted only from the program's own page").dump()));
  };
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  // Both the requesting view and the page it shows now are checked, since a view can move to
  // another address.
  if (!s.view || from != s.view || !at_our_origin(webkit_web_view_get_uri(s.view))) return refuse("not our page");
  // A request without an Origin header passes here and still has to present the token.
  if (origin && std::string_view(origin) != page_origin) return refuse("foreign origin");
  std::string prefix = std::string(command_scheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return refuse("unknown host");
  std::string rest = uri.substr(prefix.size());
  auto query = rest.find('?');
  std::string name = rest.substr(0, query);
  std::string given_token;
  if (query != std::string::npos) {
    std::string q = rest.substr(query + 1);
    // The token has to be the first parameter: "t=abc&x=1" has its "&" at 5, so 3 characters are
    // taken from position 2.
    if (q.starts_with("t=")) given_token = q.substr(2, q.find('&') == std::string::npos ? std::string::npos : q.find('&') - 2);
  }
  if (given_token != token()) return refuse("missing token");
  // Unescaped only after the split at "?", so an escaped question mark stays part of the name. An
  // invalid escape yields null, and so an empty name.
  gchar* unescaped = g_uri_unescape_string(name.c_str(), nullptr);
  name = unescaped ? unescaped : "";
  g_free(unescaped);
  std::string body = read_body(request);
  // An empty body stands for a call without arguments.
  auto args = json_util::parse_ordered(body.empty() ? "{}" : body);
  // Keeps the request until the answer arrives, perhaps much later; `deliver` releases it after
  // finishing.
  g_object_ref(request);
  // Matches `invokeBytes` in the page: status 200 resolves to an array buffer, even when the
  // answer was JSON, and 400 is parsed as JSON and rejected with it.
  auto deliver = [request](std::expected<json, json> result, std::vector<std::uint8_t>* bytes) {
    if (bytes) {
      finish_bytes(request, 200, "application/octet-stream", std::move(*bytes));
    } else if (result) {
      finish_bytes(request, 200, "application/json", to_bytes(result->dump(-1, ' ', false, json::error_handler_t::replace)));
    } else {
      finish_bytes(request, 400, "application/json",
                   to_bytes(result.error().dump(-1, ' ', false, json::error_handler_t::replace)));
    }
    g_object_unref(request);
  };
  auto answer = std::make_shared<Answer>(name, deliver);
  if (!args) {
    answer->give(std::unexpected(json(fmt::format("invalid args for command `{}`: {}", name, args.error()))));
    return;
  }
  // Refused before `route`, which would otherwise check and run them: shell operations are open to
  // the message handler only.
  if (acl::is_shell_operation(name)) {
    answer->give(std::unexpected(json(fmt::format("Command {} not allowed by ACL", name))));
    return;
  }
  route(name, std::move(*args), std::move(answer), true);
}

// --- events to the page -----------------------------------------------------

void evaluate(const std::string& script) {
  auto& s = state();
  // Without a view the script is dropped, not queued, so events sent before the page exists are
  // lost.
  if (!s.view) return;
  memory_return::note_activity();
  webkit_web_view_evaluate_javascript(s.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

class PageEmitter : public events::Emitter {
 public:
  // May be called from any thread. The name and payload are copied because the caller's may be
  // gone when the main loop gets to them.
  void emit(std::string_view name, const json& payload) override {
    post_to_main([n = std::string(name), p = payload] { send_event(n, p); }, true);
  }
  void channel_message(std::uint32_t channel, const json& message) override {
    post_to_main([channel, m = message] { send_channel_message(channel, m); }, true);
  }
};

}  // namespace

std::string js_literal(const json& value) {
  // ASCII-only JSON is a valid JavaScript expression whatever the strings hold.
  return value.dump(-1, ' ', true, json::error_handler_t::replace);
}

std::string injected_script() {
  // Doubled braces stand for single ones in the script. `origin` and `token` arrive as complete
  // JavaScript literals, quotes included, so they stand bare in the text. `listen` stores the
  // function before it registers with the program, so an event sent right after registration finds
  // it, and takes it out again if registration fails.
  return fmt::format(R"JS((() => {{
  if (window.top !== window || location.protocol + "//" + location.host !== {origin}) return;
  if (!window.webkit || !window.webkit.messageHandlers || !window.webkit.messageHandlers.ipc) return;
  const handler = window.webkit.messageHandlers.ipc;
  const post = handler.postMessage.bind(handler);
  const request = window.fetch.bind(window);  // taken before any page script could wrap it
  const token = {token};
  const listeners = new Map();
  const channels = new Map();
  let nextListener = 1;
  let nextChannel = 1;
  // Arguments of plain values (the pad's text among them) go as they are: a
  // copy through JSON costs a pad of megabytes a long block of the page.
  const flatValue = (v) => v === null || typeof v === "string" || typeof v === "boolean" || (typeof v === "number" && Number.isFinite(v));
  const flat = (args) => Object.getPrototypeOf(args) === Object.prototype && Object.values(args).every(flatValue);
  const plain = (args) => (args === undefined || args === null ? {{}} : flat(args) ? {{ ...args }} : JSON.parse(JSON.stringify(args)));
  // Answers come as JSON text: parsed here, keys keep the order the program wrote.
  const unwrap = (text) => {{
    const r = typeof text === "string" ? JSON.parse(text) : null;
    return r && r.ok ? r.value : Promise.reject(r ? r.error : "no answer");
  }};
  const invoke = (cmd, args) => post({{ cmd: String(cmd), args: plain(args), token }}).then(unwrap);
  const invokeBytes = (cmd, args) =>
    request("ipc://localhost/" + encodeURIComponent(String(cmd)) + "?t=" + token, {{
      method: "POST",
      body: JSON.stringify(plain(args)),
    }}).then((r) => (r.ok ? r.arrayBuffer() : r.json().then((e) => Promise.reject(e))));
  const listen = (event, fn) => {{
    const id = nextListener++;
    listeners.set(id, {{ event: String(event), fn }});
    return invoke("plugin:event|listen", {{ event: String(event), id }}).then(
      () => id,
      (e) => {{ listeners.delete(id); return Promise.reject(e); }});
  }};
  const unlisten = (event, id) => {{
    listeners.delete(id);
    return invoke("plugin:event|unlisten", {{ event: String(event), eventId: id }}).then(() => undefined);
  }};
  const channel = (onmessage) => {{ const id = nextChannel++; channels.set(id, onmessage); return id; }};
  const dropChannel = (id) => {{ channels.delete(id); }};
  const deliverEvent = (event, payload) => {{
    for (const [id, l] of listeners) {{
      if (l.event !== event) continue;
      try {{ l.fn({{ event, id, payload }}); }} catch (e) {{ console.error(e); }}
    }}
  }};
  const deliverChannel = (id, message) => {{
    const fn = channels.get(id);
    if (fn) {{ try {{ fn(message); }} catch (e) {{ console.error(e); }} }}
  }};
  // Links that would open a new window go to the system's handler.
  document.addEventListener("click", (e) => {{
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!a) return;
    if (!(a.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    if (!/^(https?|mailto|tel):/i.test(a.href)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", {{ url: a.href }}).catch((err) => console.warn("could not open the link", err));
  }}, true);
  Object.defineProperty(window, "__murrelet", {{
    value: Object.freeze({{ invoke, invokeBytes, listen, unlisten, channel, dropChannel,
                           __deliverEvent: deliverEvent, __deliverChannel: deliverChannel }}),
    writable: false, configurable: false, enumerable: false,
  }});
}})();)JS",
                     fmt::arg("token", js_literal(token())), fmt::arg("origin", js_literal(std::string(page_origin))));
}

void attach(WebKitWebView* view) {
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  std::string pattern = std::string(page_origin) + "/*";
  // The null ends the list. The script runs only in the top frame of pages under our origin, and
  // at document start, before the page's own scripts can replace the functions it captures.
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(injected_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  // Connected before the handler is registered, so no message can arrive while nothing listens.
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", nullptr);
}

void register_command_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(command_scheme).c_str(), on_command_request, nullptr,
                                         nullptr);
}

// A new document starts its listener ids at 1 again and knows none of the old functions; entries
// left over would make events seem wanted and clash with the new ids.
void page_started() { listeners().clear(); }

bool has_listener(std::string_view event) {
  for (const auto& [id, name] : listeners())
    if (name == event) return true;
  return false;
}

void send_event(std::string_view event, const json& payload) {
  // Spares the payload's conversion to text and a script run when nobody listens.
  if (!has_listener(event)) return;
  // The leading test makes the script do nothing in a document where the injected script has not
  // set up its object.
  evaluate(fmt::format("window.__murrelet&&window.__murrelet.__deliverEvent({},{})", js_literal(std::string(event)),
                       js_literal(payload)));
}

void send_channel_message(std::uint32_t channel, const json& message) {
  // Sent without a listener check, because channel ids are known only to the page; its
  // `__deliverChannel` ignores an id that has been dropped.
  evaluate(fmt::format("window.__murrelet&&window.__murrelet.__deliverChannel({},{})", channel, js_literal(message)));
}

}  // namespace shell::bridge

namespace shell {

std::shared_ptr<events::Emitter> emitter() {
  // One emitter serves all callers. It keeps no state of its own, so threads can share it without
  // a lock.
  static const std::shared_ptr<events::Emitter> instance = std::make_shared<bridge::PageEmitter>();
  return instance;
}

}  // namespace shell
