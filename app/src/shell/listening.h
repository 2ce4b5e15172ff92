#pragma once
// What the page has confirmed it listens to, and what is held back until it
// does: "dictation-text" events and the completions and failures sent in line
// behind them (at most 1000 held in all), and one dictate request (dropped once
// more than 15 s old). A page load forgets every subscription; held events wait
// for the new page.
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

struct AppContext;

namespace shortcut {

// Payloads keep the key order their records declare.
using json = nlohmann::ordered_json;
using Instant = std::chrono::steady_clock::time_point;

inline constexpr std::size_t kMostHeld = 1000;
inline constexpr auto kDictateLifetime = std::chrono::seconds(15);

enum class Claim { unknown, yes, no };
enum class DictateOutcome { Send, Ignore, Held };

// An event waiting until the page listens for `gate` (its own name, or the
// event it must not overtake).
struct HeldEvent {
  std::string gate;
  std::string event;
  json payload;
};

// The words of one recording the page was sent, so that a page loaded again
// under it knows what the last one had (the latest pieces, at most kMostDelivered).
inline constexpr std::size_t kMostDelivered = 200;
struct Delivered {
  std::string recording;
  std::deque<std::string> texts;
};

// The caller holds the mutex of `WebviewListening` around every operation.
struct Listening {
  std::deque<HeldEvent> held;
  Delivered delivered;
  std::optional<Instant> held_dictate;
  std::unordered_set<std::string> listening;
  Claim claim = Claim::unknown;

  // The payload back when the page listens for `event`; otherwise held (or
  // dropped with a warning when 1000 are held already).
  std::optional<json> send(std::string_view event, json payload);
  // The same, held while the page does not listen for `gate`.
  std::optional<json> send_behind(std::string_view gate, std::string_view event, json payload);
  // The page listens for `event` now: the payloads held for it, oldest first.
  std::vector<json> listen(std::string_view event);
  // The same, with each held event's own name.
  std::vector<std::pair<std::string, json>> release(std::string_view event);
  DictateOutcome dictate(Instant now);
  // A held dictate the page can now be given an answer for: its instant and the claim.
  std::optional<std::pair<Instant, bool>> settle();
};

struct WebviewListening {
  std::mutex lock;
  Listening state;
};

// The process's one page-listening state.
WebviewListening& listening(AppContext& app);

// Sends "dictation-text" or holds it until the page listens.
void emit_to_page(AppContext& app, std::string_view event, const json& payload);
// Sends `event` in line behind "dictation-text": held while the text is, so a
// dictation's completion or failure never reaches the page before its text.
void emit_behind_text(AppContext& app, std::string_view event, const json& payload);
// The texts of `recording` that reached a page (not held), oldest first.
std::vector<std::string> delivered_texts(AppContext& app, const std::string& recording);
// The command: the page now listens for `event`.
void webview_listening(AppContext& app, std::string_view event);
// A page load started: nothing is listened to, the claim is unknown again.
void webview_loading(AppContext& app);
// Delivers or drops a held dictate request once the page can take it.
void settle_dictate(AppContext& app);
void settle_dictate_at(AppContext& app, Instant now);
// The claim the page made through `sync_dictate_shortcut`.
void set_claim(AppContext& app, bool claim);

}  // namespace shortcut
