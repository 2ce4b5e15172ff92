/*
 * Passes events to the page, or queues them until the page says it listens, keeping their order.
 * The free functions lock the one shared state, let a Listening method decide, and hand whatever
 * may go out to the app's event sink. A dictate request takes its own path: it needs both a
 * subscription and a known claim, so webview_listening and set_claim each end by trying to settle
 * it. The mutex is not recursive, so these functions must not call one another while holding it.
 */
#include "shell/listening.h"

#include "base/context.h"
#include "platform/log.h"

namespace shortcut {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::shortcut";

// Without an event sink the payload is silently discarded. Exceptions stop here, so one failed
// send cannot break off the loop in webview_listening, whose remaining payloads have already left
// the queue.
void send_now(AppContext& app, std::string_view event, const json& payload) {
  try {
    if (app.events) app.events->emit(event, payload);
  } catch (...) {
    // A send that fails is not retried and nothing is held again.
  }
}

}  // namespace

std::optional<json> Listening::send(std::string_view event, json payload) {
  return send_behind(event, event, std::move(payload));
}

// A returned payload is the caller's to send now; nullopt means it was held or dropped.
std::optional<json> Listening::send_behind(std::string_view gate, std::string_view event, json payload) {
  if (listening.contains(std::string(gate))) return payload;
  // The limit counts the entries of all gates together, and a full queue refuses the new event
  // rather than losing an older one.
  if (held.size() >= kMostHeld) {
    logging::warn(kTarget, "dropped a held {}: the window has not listened for a long time", event);
    return std::nullopt;
  }
  held.push_back(HeldEvent{std::string(gate), std::string(event), std::move(payload)});
  return std::nullopt;
}

std::vector<json> Listening::listen(std::string_view event) {
  std::vector<json> out;
  for (auto& [name, payload] : release(event)) out.push_back(std::move(payload));
  return out;
}

// Splits the queue in one pass and keeps the order on both sides: with gates A, B, A held,
// releasing A returns the first and third and leaves the second.
std::vector<std::pair<std::string, json>> Listening::release(std::string_view event) {
  listening.insert(std::string(event));
  std::vector<std::pair<std::string, json>> out;
  std::deque<HeldEvent> rest;
  for (auto& entry : held) {
    if (entry.gate == event) {
      out.emplace_back(std::move(entry.event), std::move(entry.payload));
    } else {
      rest.push_back(std::move(entry));
    }
  }
  held = std::move(rest);
  return out;
}

DictateOutcome Listening::dictate(Instant now) {
  // Only a page that listens and has made its claim gets an immediate answer; otherwise the
  // request waits for settle.
  if (listening.contains("dictate-requested") && claim != Claim::unknown)
    return claim == Claim::yes ? DictateOutcome::Send : DictateOutcome::Ignore;
  if (!held_dictate) held_dictate = now;  // the oldest request counts
  return DictateOutcome::Held;
}

std::optional<std::pair<Instant, bool>> Listening::settle() {
  if (!listening.contains("dictate-requested") || claim == Claim::unknown || !held_dictate) return std::nullopt;
  const Instant at = *held_dictate;
  // Cleared before the caller judges its age or claim, so a request is answered or dropped once.
  held_dictate.reset();
  return std::pair{at, claim == Claim::yes};
}

WebviewListening& listening(AppContext&) {
  // The context is not consulted: every AppContext in the process shares this object, which is
  // built on first use.
  static WebviewListening state;
  return state;
}

void emit_to_page(AppContext& app, std::string_view event, const json& payload) {
  auto& l = listening(app);
  std::lock_guard lock(l.lock);
  // Sent under the lock, so held payloads of a name always go out before later ones.
  auto now = l.state.send(event, payload);
  if (!now) return;
  send_now(app, event, *now);
  // send was given a copy, so payload is still whole here and can be read for the record.
  if (event != "dictation-text" || !payload.is_object()) return;
  const auto id = payload.find("recordingId");
  const auto text = payload.find("text");
  if (id == payload.end() || !id->is_string() || text == payload.end() || !text->is_string()) return;
  auto& delivered = l.state.delivered;
  // Texts are kept for one recording at a time; the first text with another id discards the
  // earlier ones.
  if (delivered.recording != id->get<std::string>()) delivered = Delivered{id->get<std::string>(), {}};
  delivered.texts.push_back(text->get<std::string>());
  // The 201st text pushes out the first.
  if (delivered.texts.size() > kMostDelivered) delivered.texts.pop_front();
}

std::vector<std::string> delivered_texts(AppContext& app, const std::string& recording) {
  auto& l = listening(app);
  std::lock_guard lock(l.lock);
  const auto& delivered = l.state.delivered;
  if (delivered.recording != recording) return {};
  return {delivered.texts.begin(), delivered.texts.end()};
}

void emit_behind_text(AppContext& app, std::string_view event, const json& payload) {
  auto& l = listening(app);
  std::lock_guard lock(l.lock);
  if (auto now = l.state.send_behind("dictation-text", event, payload)) send_now(app, event, *now);
}

void webview_listening(AppContext& app, std::string_view event) {
  auto& l = listening(app);
  {
    // Releasing and sending share one lock, so a concurrent emit_to_page cannot slip a newer text
    // in front of the held ones. The block ends before settle_dictate, which takes the same mutex.
    std::lock_guard lock(l.lock);
    auto released = l.state.release(event);
    if (!released.empty())
      logging::info(kTarget, "the window is ready; sending {} {} held while it loaded", released.size(), event);
    for (const auto& [name, payload] : released) send_now(app, name, payload);
  }
  settle_dictate(app);
}

void webview_loading(AppContext& app) {
  auto& l = listening(app);
  std::lock_guard lock(l.lock);
  // Only the subscriptions and the claim are reset. Held events, a held dictate and the delivered
  // texts survive the load.
  l.state.listening.clear();
  l.state.claim = Claim::unknown;
}

void settle_dictate(AppContext& app) { settle_dictate_at(app, std::chrono::steady_clock::now()); }

void settle_dictate_at(AppContext& app, Instant now) {
  std::optional<std::pair<Instant, bool>> ready;
  {
    auto& l = listening(app);
    std::lock_guard lock(l.lock);
    ready = l.state.settle();
  }
  if (!ready) return;
  // Strictly greater, so a request exactly 15 s old is still sent.
  if (now - ready->first > kDictateLifetime) {
    logging::info(kTarget, "dropped a dictate asked while the window loaded: too long ago");
    return;
  }
  if (ready->second) {
    logging::info(kTarget, "the window is ready; sending the dictate asked while it loaded");
    send_now(app, "dictate-requested", nullptr);
  } else {
    logging::info(kTarget, "dropped a dictate asked while the window loaded: dictation is not set up");
  }
}

void set_claim(AppContext& app, bool claim) {
  auto& l = listening(app);
  {
    std::lock_guard lock(l.lock);
    l.state.claim = claim ? Claim::yes : Claim::no;
  }
  // The claim and the subscription may come in either order; whichever is last finds the held
  // request ready.
  settle_dictate(app);
}

}  // namespace shortcut
