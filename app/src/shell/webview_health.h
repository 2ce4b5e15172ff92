#pragma once
// Health of the web view that shows the whole interface: a web process that
// ends, or a page that comes up without the application's root element, is
// loaded again, at most 3 times in ten minutes. Also the disk cache (off), a
// dictation that runs when the page reloads under it (stopped, recording kept,
// and the new page told first, with the words the last page was sent),
// the render failures the page reports, and a one-line description.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct AppContext;

namespace webview_health {

using Instant = std::chrono::steady_clock::time_point;

// Web-process terminations plus failed root checks.
extern std::atomic<std::uint32_t> FAILURES;

// What a page reload does to a running dictation. Start-up sets it once the
// audio engine exists; until then a reload touches no audio.
struct DictationGuard {
  std::function<bool()> in_use;                                // a capture opening or live, or a cloud pass marked
  std::function<std::expected<void, std::string>()> stop;      // as the page's stop command
  std::function<std::optional<std::string>()> live_recording;  // the capture's recording, opening or live
};
void set_dictation_guard(DictationGuard guard);

// The rate limit: forgets reloads 600 s old or older (in whole seconds); with 3
// left refuses, else records `now` and allows.
bool may_reload(std::deque<Instant>& reloads, Instant now);

// Main thread, at start-up after the window exists.
void keep_network_process_alive();
// Main thread: remembers the page's address and follows the web process.
void watch();
// The core's page-load hook.
void page_started(AppContext& app);
void page_finished();
// Main thread: loads the page again unless it was reloaded too often.
void reload(std::string_view reason);

// The page's report that a screen failed to render: the line logged.
std::string render_failure_text(std::string_view name, const std::optional<std::string>& stack);
void render_failed(std::string_view name, const std::optional<std::string>& stack);

// "webview not watched", or "webview not watched, {n} process failure(s)" once any happened.
std::string describe();

namespace linux_imp {
// The page address the web view showed when watching began (empty until then).
std::string app_url();
}  // namespace linux_imp

}  // namespace webview_health
