// The bridge: command calls from the page (requests on the ipc:// scheme), and
// answers, events and channel messages to the page (the page's ".poll" request).
#include "platform/bridge.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "base/quoted.h"
#include "platform/acl.h"
#include "platform/bridge_message.h"
#include "platform/config.h"
#include "platform/internal.h"
#include "base/json.h"
#include "platform/log.h"

namespace shell::bridge {

using detail::kTarget;
using detail::state;

namespace {

// Proves that a message comes through the script we injected into our own top
// frame, not from another frame of the same origin that could reach the scheme.
const std::string& token() {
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
  Answer(std::string name, Deliver deliver) : name_(std::move(name)), deliver_(std::move(deliver)) {}
  ~Answer() {
    if (!answered_.exchange(true)) {
      auto deliver = std::move(deliver_);
      auto name = name_;
      post_to_main([deliver, name] {
        deliver(std::unexpected(json(fmt::format("command {} ended without an answer", name))), nullptr);
      }, true);
    }
  }
  void give(command::Result result) {
    if (answered_.exchange(true)) return;
    auto deliver = deliver_;
    post_to_main([deliver, r = std::move(result)]() mutable { deliver(std::move(r), nullptr); }, true);
  }
  void give_bytes(command::BytesResult result) {
    if (answered_.exchange(true)) return;
    auto deliver = deliver_;
    post_to_main(
        [deliver, r = std::move(result)]() mutable {
          if (r) {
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
    listeners()[id] = *event;
    answer->give(json(id));
  } else if (op == "unlisten") {
    if (args.contains("eventId") && args["eventId"].is_number_integer()) listeners().erase(args["eventId"].get<std::int64_t>());
    answer->give(json(nullptr));
  } else {  // emit, emit_to: the page talking to itself
    send_event(*event, args.value("payload", json(nullptr)));
    answer->give(json(nullptr));
  }
}

void route_unguarded(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes);

// Routes one call of the page; main thread. Nothing the page sends may throw
// through the main loop: a failure becomes the call's error.
void route(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes) {
  try {
    route_unguarded(name, std::move(args), answer, wants_bytes);
  } catch (const std::exception& e) {
    logging::error(kTarget, "call of {} failed: {}", quoting::quoted(name), e.what());
    answer->give(std::unexpected(json(fmt::format("command {} failed: {}", name, e.what()))));
  }
}

void route_unguarded(std::string name, json args, std::shared_ptr<Answer> answer, bool wants_bytes) {
  auto& s = state();
  if (acl::is_shell_operation(name)) {
    if (auto allowed = acl::check(config::get().permissions, "main", name, args); !allowed) {
      logging::warn(kTarget, "refused the shell operation {}: {}", quoting::quoted(name), allowed.error());
      answer->give(std::unexpected(json(allowed.error())));
      return;
    }
    auto bar = name.find('|');
    if (name.substr(0, bar) == "plugin:event") {
      run_event_operation(std::string_view(name).substr(bar + 1), args, answer);
      return;
    }
    detail::run_shell_operation(name, args, [answer](command::Result r) { answer->give(std::move(r)); });
    return;
  }
  CommandCall call;
  call.name = name;
  call.args = std::move(args);
  call.respond = [answer](command::Result r) { answer->give(std::move(r)); };
  call.respond_bytes = [answer, wants_bytes, name](command::BytesResult r) {
    if (!wants_bytes && r) {
      answer->give(std::unexpected(json(fmt::format("command {} answers bytes; call it with invokeBytes", name))));
      return;
    }
    answer->give_bytes(std::move(r));
  };
  bool known = false;
  try {
    known = s.handlers.command && s.handlers.command(std::move(call));
  } catch (const std::exception& e) {
    logging::error(kTarget, "command {} failed: {}", quoting::quoted(name), e.what());
    answer->give(std::unexpected(json(fmt::format("command {} failed: {}", name, e.what()))));
    return;
  }
  if (!known) answer->give(std::unexpected(json(fmt::format("Command {} not found", name))));
}

// --- ipc://localhost/<command>: every call of the page -----------------------
// The page posts each call's arguments as JSON text. A call made with invoke
// carries its id ("c"): the request is acknowledged at once and the answer goes
// back on the road to the page (below), the one events take, so the page sees
// answers and events in the order the program gave them. A call made with
// invokeBytes is answered in the response itself. Nothing here makes a script
// value in this process: that would start a JavaScript engine of its own
// (several MiB) beside the page's.

void finish_bytes(WebKitURISchemeRequest* request, int status, const char* mime, std::vector<std::uint8_t> body) {
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  const auto size = owned->size();
  GBytes* data = g_bytes_new_with_free_func(owned->data(), size,
                                            [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  g_bytes_unref(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Bad Request");
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(page_origin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::vector<std::uint8_t> to_bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::string read_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (!body) return {};
  std::string out;
  char buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(body, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  g_object_unref(body);
  return out;
}

// A call's id as the page made it ("<load>.<n>"); anything else is no id.
bool plain_call_id(std::string_view id) {
  return !id.empty() && id.size() <= 64 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.';
  });
}

// The value of `key` in the query "a=1&b=2".
std::string query_value(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    if (pair.size() > key.size() && pair.starts_with(key) && pair[key.size()] == '=') {
      return std::string(pair.substr(key.size() + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return {};
}

// --- the road to the page -----------------------------------------------------
// Answers, events and channel messages wait here, in the order the program gave
// them, until the page's open ".poll" request takes them all. One road for all
// three keeps their order; and no script is run in the page from here, since
// running one (even without asking for its result) starts a JavaScript engine in
// this process.
struct Outbox {
  std::vector<std::string> waiting;             // each one message as JSON text
  WebKitURISchemeRequest* open_poll = nullptr;  // the page's request, held until there is something
  bool root_seen = false;                       // the app's document of this load is up
};

Outbox& outbox() {
  static Outbox box;
  return box;
}

void flush_outbox() {
  auto& box = outbox();
  if (!box.open_poll || box.waiting.empty()) return;
  std::string text = "[";
  for (std::size_t i = 0; i < box.waiting.size(); ++i) {
    if (i) text += ',';
    text += box.waiting[i];
  }
  text += ']';
  box.waiting.clear();
  WebKitURISchemeRequest* request = std::exchange(box.open_poll, nullptr);
  finish_bytes(request, 200, "application/json", to_bytes(text));
  g_object_unref(request);
}

void close_poll() {
  auto& box = outbox();
  if (!box.open_poll) return;
  WebKitURISchemeRequest* request = std::exchange(box.open_poll, nullptr);
  finish_bytes(request, 200, "application/json", to_bytes("[]"));
  g_object_unref(request);
}

void to_page(const json& message) {
  if (!state().view) return;
  outbox().waiting.push_back(message.dump(-1, ' ', false, json::error_handler_t::replace));
  flush_outbox();
}

void take_poll(WebKitURISchemeRequest* request) {
  // A newer poll replaces one still open (the page asks again only after an answer).
  close_poll();
  outbox().open_poll = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
  flush_outbox();
}

void answer_by_road(const std::string& id, std::expected<json, json> result) {
  json message = result ? json{{"answer", id}, {"ok", true}, {"value", std::move(*result)}}
                        : json{{"answer", id}, {"ok", false}, {"error", std::move(result.error())}};
  to_page(message);
}

void on_command_request(WebKitURISchemeRequest* request, gpointer) {
  auto& s = state();
  const char* uri_raw = webkit_uri_scheme_request_get_uri(request);
  std::string uri = uri_raw ? uri_raw : "";
  auto refuse = [&](const std::string& why) {
    logging::warn(kTarget, "refused the command request {}: {}", quoting::quoted(uri), why);
    finish_bytes(request, 400, "application/json",
                 to_bytes(json("calls are accepted only from the program's own page").dump()));
  };
  WebKitWebView* from = webkit_uri_scheme_request_get_web_view(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (!s.view || from != s.view || !at_our_origin(webkit_web_view_get_uri(s.view))) return refuse("not our page");
  if (origin && std::string_view(origin) != page_origin) return refuse("foreign origin");
  std::string prefix = std::string(command_scheme) + "://localhost/";
  if (!uri.starts_with(prefix)) return refuse("unknown host");
  std::string rest = uri.substr(prefix.size());
  auto query_at = rest.find('?');
  std::string name = rest.substr(0, query_at);
  std::string query = query_at == std::string::npos ? std::string() : rest.substr(query_at + 1);
  if (query_value(query, "t") != token()) return refuse("missing token");
  if (name == ".poll") return take_poll(request);
  if (name == ".root") {
    outbox().root_seen = true;
    return finish_bytes(request, 204, "application/json", {});
  }
  const std::string call_id = query_value(query, "c");
  const bool by_script = !call_id.empty();
  if (by_script && !plain_call_id(call_id)) return refuse("malformed call id");
  gchar* unescaped = g_uri_unescape_string(name.c_str(), nullptr);
  name = unescaped ? unescaped : "";
  g_free(unescaped);
  auto message = bridge_message::read(read_body(request));

  std::shared_ptr<Answer> answer;
  if (by_script) {
    // Taken at once: the answer goes by the road to the page.
    finish_bytes(request, 202, "application/json", to_bytes("null"));
    answer = std::make_shared<Answer>(name.empty() ? "?" : name,
                                      [call_id](std::expected<json, json> result, std::vector<std::uint8_t>*) {
                                        answer_by_road(call_id, std::move(result));
                                      });
  } else {
    g_object_ref(request);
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
    answer = std::make_shared<Answer>(name, deliver);
  }
  if (name.empty()) {
    answer->give(std::unexpected(json("a call needs a command name")));
    return;
  }
  if (const auto* bad = std::get_if<bridge_message::BadArgument>(&message)) {
    answer->give(std::unexpected(json(bridge_message::error_text(name, *bad))));
    return;
  }
  json args = std::move(std::get<bridge_message::Call>(message).args);
  if (!by_script && acl::is_shell_operation(name)) {
    answer->give(std::unexpected(json(fmt::format("Command {} not allowed by ACL", name))));
    return;
  }
  route(std::move(name), std::move(args), std::move(answer), !by_script);
}

// --- events to the page -----------------------------------------------------

class PageEmitter : public events::Emitter {
 public:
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
  return fmt::format(R"JS((() => {{
  if (window.top !== window || location.protocol + "//" + location.host !== {origin}) return;
  const request = window.fetch.bind(window);  // taken before any page script could wrap it
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const token = {token};
  const listeners = new Map();
  const channels = new Map();
  const pending = new Map();
  // Call ids differ from one page load to the next: an answer meant for the
  // page before a reload finds no call here.
  const load = Date.now().toString(36) + Math.random().toString(36).slice(2);
  let nextCall = 1;
  let nextListener = 1;
  let nextChannel = 1;
  const address = (cmd) => "ipc://localhost/" + encodeURIComponent(cmd) + "?t=" + token;
  const body = (args) => stringify(args === undefined || args === null ? {{}} : args);
  const invoke = (cmd, args) => new Promise((resolve, reject) => {{
    const url = address(String(cmd));
    const text = body(args);
    const id = load + "." + nextCall++;
    pending.set(id, {{ resolve, reject }});
    // The request is only taken here; its answer comes on the road from the program.
    request(url + "&c=" + id, {{ method: "POST", body: text }})
      .then((r) => (r.ok ? undefined : r.json().then((e) => Promise.reject(e))))
      .catch((e) => {{ if (pending.delete(id)) reject(e); }});
  }});
  const take = (m) => {{
    if (m.answer !== undefined) {{
      const call = pending.get(m.answer);
      if (!call) return;
      pending.delete(m.answer);
      if (m.ok) call.resolve(m.value); else call.reject(m.error);
    }} else if (m.event !== undefined) {{
      deliverEvent(m.event, m.payload);
    }} else if (m.channel !== undefined) {{
      deliverChannel(m.channel, m.message);
    }}
  }};
  // Each message in a task of its own, as when the program ran a script per
  // message: what an answer's caller does next runs before the next event.
  const inbox = [];
  const turns = new MessageChannel();
  turns.port1.onmessage = () => {{
    const m = inbox.shift();
    if (inbox.length) turns.port2.postMessage(0);
    if (m) take(m);
  }};
  const poll = () => request("ipc://localhost/.poll?t=" + token, {{ method: "POST" }})
    .then((r) => (r.ok ? r.text() : Promise.reject(r.status)))
    .then((text) => {{
      const batch = parse(text);
      if (batch.length && !inbox.length) turns.port2.postMessage(0);
      for (const m of batch) inbox.push(m);
      poll();
    }}, () => setTimeout(poll, 100));
  poll();
  // The app's own document (not an error page in its place) tells the program it is up.
  document.addEventListener("DOMContentLoaded", () => {{
    if (document.getElementById("root")) request("ipc://localhost/.root?t=" + token, {{ method: "POST" }}).catch(() => {{}});
  }});
  const invokeBytes = (cmd, args) =>
    request(address(String(cmd)), {{ method: "POST", body: body(args) }})
      .then((r) => (r.ok ? r.arrayBuffer() : r.json().then((e) => Promise.reject(e))));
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
  const char* allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script = webkit_user_script_new(injected_script().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

void register_command_scheme(WebKitWebContext* context) {
  webkit_web_context_register_uri_scheme(context, std::string(command_scheme).c_str(), on_command_request, nullptr,
                                         nullptr);
}

void page_started() {
  listeners().clear();
  // What waits was meant for the page going away; its open request goes with it.
  outbox().waiting.clear();
  outbox().root_seen = false;
  close_poll();
}

bool has_listener(std::string_view event) {
  for (const auto& [id, name] : listeners())
    if (name == event) return true;
  return false;
}

void send_event(std::string_view event, const json& payload) {
  if (!has_listener(event)) return;
  to_page(json{{"event", std::string(event)}, {"payload", payload}});
}

void send_channel_message(std::uint32_t channel, const json& message) {
  to_page(json{{"channel", channel}, {"message", message}});
}

bool page_root_seen() { return outbox().root_seen; }

}  // namespace shell::bridge

namespace shell {

std::shared_ptr<events::Emitter> emitter() {
  static const std::shared_ptr<events::Emitter> instance = std::make_shared<bridge::PageEmitter>();
  return instance;
}

}  // namespace shell
