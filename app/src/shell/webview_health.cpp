/*
 * Brings the page back when its web process ends or when a finished load turns out not to hold the
 * app. The termination signal and the delayed check that page_finished schedules both add to
 * FAILURES and end in reload, which draws on one shared budget of recent reloads. LOADS ties each
 * check to its load: page_started raises it, and a check that finds another number gives up.
 * page_started also stops a dictation in use, through the guard that set_dictation_guard installs.
 * Until watch has remembered an address, reload can only repeat whatever the view holds.
 */
#include "shell/webview_health.h"

#include <webkit2/webkit2.h>

#include <mutex>
#include <sstream>

#include <fmt/format.h>

#include "platform/log.h"
#include "platform/runtime.h"
#include "platform/shell.h"
#include "shell/listening.h"
#include "shell/timers.h"

namespace webview_health {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::webview_health";
constexpr std::string_view kLinux = "murrelet_lib::webview_health::linux";
constexpr std::uint64_t kRootCheckMs = 2000;
constexpr auto kWindow = std::chrono::seconds(600);
constexpr std::size_t kMostReloads = 3;

std::atomic<std::uint64_t> LOADS{0};
// Held over the whole of may_reload, so two callers cannot both take the last free place.
std::mutex g_reloads_lock;
std::deque<Instant> g_reloads;
std::mutex g_url_lock;
// Filled by the first watch that finds an address and not replaced afterwards.
std::string g_app_url;
std::mutex g_guard_lock;
DictationGuard g_guard;

// A value outside the three cases leaves the switch and is logged by number, so 7 would read
// "__Unknown(7)".
std::string termination_name(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "Crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "ExceededMemoryLimit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "TerminatedByApi";
  }
  return fmt::format("__Unknown({})", static_cast<int>(reason));
}

gboolean on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
  // Counted before the rate limit is asked, so describe also reports terminations that led to no
  // reload.
  FAILURES.fetch_add(1);
  reload(fmt::format("the web process ended ({})", termination_name(reason)));
  return FALSE;
}

// The script's throw arrives here as a GError; no error means the root element was there. The load
// number travels inside the pointer itself, so there is nothing to free.
void on_root_checked(GObject* source, GAsyncResult* result, gpointer data) {
  const auto snapshot = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (!error) return;
  g_clear_error(&error);
  if (LOADS.load() != snapshot) return;  // a newer load has its own check
  // With another load under way, the failed answer concerns a document that is about to be
  // replaced.
  if (webkit_web_view_is_loading(WEBKIT_WEB_VIEW(source))) return;
  FAILURES.fetch_add(1);
  reload("the window loaded an error page, not the app");
}

bool valid_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // The unsigned type matters: std::isalnum is undefined for negative values, which a plain char
  // can hold for bytes above 127.
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '$' || c == '.' || c == '_')) return false;
  return true;
}

// The result is a view into the caller's text, so that text must outlive it.
std::string_view trim(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

}  // namespace

std::atomic<std::uint32_t> FAILURES{0};

void set_dictation_guard(DictationGuard guard) {
  std::lock_guard lock(g_guard_lock);
  g_guard = std::move(guard);
}

bool may_reload(std::deque<Instant>& reloads, Instant now) {
  std::erase_if(reloads, [now](Instant t) {
    // The cast drops fractions: an age of 599.9 s becomes 599 and still counts.
    return std::chrono::duration_cast<std::chrono::seconds>(now - t) >= kWindow;
  });
  // A refusal leaves no entry, so repeated failures do not push back the moment when reloading is
  // allowed again.
  if (reloads.size() >= kMostReloads) return false;
  reloads.push_back(now);
  return true;
}

void keep_network_process_alive() {
  WebKitWebView* view = shell::main_web_view();
  if (!view) {
    logging::warn(kTarget, "could not reach the webview to turn its disk cache off: {}", "main window is gone");
    return;
  }
  WebKitWebContext* context = webkit_web_view_get_context(view);
  if (!context) {
    logging::warn(kTarget, "no WebKit web context to turn the disk cache off on");
    return;
  }
  // The model belongs to the context, so it holds for every view that shares it.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  logging::info(kTarget, "WebKit disk cache off (cache model DocumentViewer)");
}

void watch() {
  WebKitWebView* view = shell::main_web_view();
  if (!view) {
    logging::warn(kLinux, "could not reach the webview to watch its web process: {}", "main window is gone");
    return;
  }
  if (const char* uri = webkit_web_view_get_uri(view); uri && *uri) {
    // Kept in GLib's normalised form so a reload asks for exactly this address.
    if (GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr)) {
      char* text = g_uri_to_string(parsed);
      std::lock_guard lock(g_url_lock);
      if (g_app_url.empty()) g_app_url = text;
      g_free(text);
      g_uri_unref(parsed);
    }
  }
  // Connected even when no address could be read. Each call adds a handler, so a second call would
  // make one termination count and reload twice.
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_terminated), nullptr);
}

void page_started(AppContext& app) {
  LOADS.fetch_add(1);
  // Copied under the lock and called outside it, so a slow callback does not block
  // set_dictation_guard.
  DictationGuard guard;
  {
    std::lock_guard lock(g_guard_lock);
    guard = g_guard;
  }
  // An empty guard ends here. live_recording may be missing on its own: the dictation is then
  // stopped without telling the page.
  if (!guard.in_use || !guard.stop || !guard.in_use()) return;
  // The new page is told first, ahead of the words still being recognised, so
  // it shows that the dictation stopped and puts those words where they belong.
  // With it go the words the last page was sent, which it may not have kept.
  if (auto recording = guard.live_recording ? guard.live_recording() : std::nullopt)
    shortcut::emit_behind_text(app, "dictation-failed",
                               {{"kind", "windowReloaded"},
                                {"recordingId", *recording},
                                {"delivered", shortcut::delivered_texts(app, *recording)}});
  // Stopped as the page's stop command would, so the recording so far is kept.
  runtime::spawn([stop = guard.stop] {
    // Works on its own copy of stop, so replacing the guard meanwhile does not affect it. A
    // refusal is logged as information only.
    if (auto stopped = stop(); stopped) {
      logging::info(kTarget, "the window reloaded during a dictation; stopped and kept it");
    } else {
      logging::info(kTarget, "the window reloaded while dictation was busy: {}", stopped.error());
    }
  });
}

void page_finished() {
  // If LOADS is 5 now and 6 when the timer fires, this check does nothing and the newer load's own
  // check decides.
  const std::uint64_t snapshot = LOADS.load();
  timers::after(kRootCheckMs, [snapshot] {
    if (LOADS.load() != snapshot) return;
    WebKitWebView* view = shell::main_web_view();
    if (!view) {
      logging::warn(kLinux, "could not reach the webview to check the page came up: {}", "main window is gone");
      return;
    }
    // A load still under way finishes later and is checked then; asked now,
    // its half-built document has no root yet.
    if (webkit_web_view_is_loading(view)) return;
    // Throws instead of returning false, so a missing root and a script that could not run reach
    // on_root_checked the same way, as an error.
    static constexpr std::string_view kScript = "if (!document.getElementById('root')) throw new Error('not the app');";
    webkit_web_view_evaluate_javascript(view, kScript.data(), static_cast<gssize>(kScript.size()), nullptr, nullptr,
                                        nullptr, on_root_checked,
                                        reinterpret_cast<gpointer>(static_cast<std::uintptr_t>(snapshot)));
  });
}

void reload(std::string_view reason) {
  bool allowed = false;
  {
    std::lock_guard lock(g_reloads_lock);
    allowed = may_reload(g_reloads, std::chrono::steady_clock::now());
  }
  if (!allowed) {
    logging::error(kLinux, "{}; reloaded too often in the last ten minutes, not again", reason);
    return;
  }
  logging::warn(kLinux, "{}; loading the window again", reason);
  WebKitWebView* view = shell::main_web_view();
  if (!view) return;
  const std::string url = linux_imp::app_url();
  // The remembered address leads back to the app even if the view now stands on another page,
  // which a plain reload would only fetch again.
  if (!url.empty()) {
    webkit_web_view_load_uri(view, url.c_str());
  } else {
    webkit_web_view_reload(view);
  }
}

// Keeps only stack lines that begin with "at " or "in " once trimmed, so a first line like "Error:
// some text", which may quote the user, stays out of the log.
std::string render_failure_text(std::string_view name, const std::optional<std::string>& stack) {
  std::string text = fmt::format("a screen failed to render: {}", valid_name(name) ? name : "an unnamed error");
  if (!stack) return text;
  std::string frames;
  std::size_t kept = 0;
  std::istringstream lines(*stack);
  // Only frames that are kept count toward the 40; skipped lines do not use up the limit.
  for (std::string line; kept < 40 && std::getline(lines, line);) {
    std::string_view frame = trim(line);
    if (!frame.starts_with("at ") && !frame.starts_with("in ")) continue;
    // Cut at 300 characters, never inside a UTF-8 sequence.
    std::size_t cut = 0, chars = 0;
    // Each round takes one lead byte and then its continuation bytes, so a two-byte "é" counts as
    // one character.
    while (cut < frame.size() && chars < 300) {
      ++chars;
      ++cut;
      while (cut < frame.size() && (static_cast<unsigned char>(frame[cut]) & 0xC0) == 0x80) ++cut;
    }
    // The first frame sees 0 and gets no line break; later ones are separated by one.
    if (kept++) frames += '\n';
    frames += "    ";
    frames += frame.substr(0, cut);
  }
  if (!frames.empty()) text += "\n" + frames;
  return text;
}

void render_failed(std::string_view name, const std::optional<std::string>& stack) {
  // Passed as an argument, not as the format, so braces in a frame are printed as they are.
  logging::error(kTarget, "{}", render_failure_text(name, stack));
}

std::string describe() {
  // The summary's fixed wording, whether or not the watch is in place.
  std::string text = "webview not watched";
  if (const auto failures = FAILURES.load()) text = fmt::format("{}, {} process failure(s)", text, failures);
  return text;
}

namespace linux_imp {
std::string app_url() {
  // The copy is made under the lock, so the caller's string does not change if watch runs later.
  std::lock_guard lock(g_url_lock);
  return g_app_url;
}
}  // namespace linux_imp

}  // namespace webview_health
