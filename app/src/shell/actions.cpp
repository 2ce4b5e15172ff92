/*
 * Carries out the shortcut actions by asking the page through events, and acts on the window
 * itself when the page cannot or does not answer. dispatch picks the action, and request_toggle
 * then reads the stored window mode to choose between expanding, collapsing and raising. Window
 * changes made here run through timers, whose callbacks hold app by reference, so app must outlive
 * them. The listening state is shared and is touched only under its lock.
 */
#include "shell/actions.h"

#include "base/context.h"
#include "base/paths.h"
#include "base/quoted.h"
#include "notes/notes.h"
#include "platform/log.h"
#include "settings/read.h"
#include "settings/window_cache.h"
#include "shell/listening.h"
#include "shell/timers.h"
#include "shell/window_host.h"
#include "shell/window_mode.h"

namespace shortcut {
namespace {

constexpr std::string_view kTarget = "murrelet_lib::shortcut";
using window_state::WindowMode;

void send(AppContext& app, std::string_view event) {
  try {
    // Without an event sink the request is dropped, and an exception from emit ends here, so
    // callers cannot tell whether the event went out.
    if (app.events) app.events->emit(event, nullptr);
  } catch (...) {
  }
}

WindowMode persisted_mode(AppContext& app) { return window_mode::store(app)->get().mode; }

void dictate(AppContext& app) {
  // The settings file afresh: the page may have switched dictation off a moment ago.
  const settings::Settings record = settings::load_settings(app);
  if (!record.dictationEnabled) return;
  DictateOutcome outcome;
  {
    // The lock covers only the state change; the event is sent after its release, so emit never
    // runs with this lock held.
    auto& l = listening(app);
    std::lock_guard lock(l.lock);
    outcome = l.state.dictate(std::chrono::steady_clock::now());
  }
  switch (outcome) {
    case DictateOutcome::Send:
      send(app, "dictate-requested");
      break;
    case DictateOutcome::Ignore:
      logging::info(kTarget, "ignored a dictate: dictation is not set up");
      break;
    case DictateOutcome::Held:
      logging::info(kTarget, "dictate asked while the window loads; held until it is ready");
      break;
  }
}

bool notes_ready_once(AppContext& app) { return app.notes && app.notes->ready_once(); }

}  // namespace

void dispatch(AppContext& app, std::string_view action) {
  if (action == "dictate") {
    dictate(app);
  } else if (action == "toggleWindow") {
    request_toggle(app, window_focused(app));
  } else {
    logging::warn(kTarget, "a global shortcut fired for an unknown action {}", quoting::quoted(action));
  }
}

bool window_focused(AppContext&) {
  auto& window = window_mode::host();
  if (!window.exists()) return true;
  // An error counts as focused, which makes request_toggle ask for a collapse instead of raising
  // the window.
  return window.is_focused().value_or(true);
}

void request_toggle(AppContext& app, bool focused) {
  const auto mode = persisted_mode(app);
  // The pill case comes first, so focus matters only for a window that is not a pill.
  if (mode == WindowMode::pill) {
    request_expand(app);
  } else if (focused) {
    send(app, "collapse-requested");  // the page collapses the window
  } else {
    timers::on_main([&app] { window_mode::surface(app, "raise", true); });
  }
}

void request_expand(AppContext& app) {
  bool listens = false;
  {
    auto& l = listening(app);
    std::lock_guard lock(l.lock);
    listens = l.state.listening.contains("expand-requested");
  }
  if (!listens) {
    logging::info(kTarget, "the window is still loading; expanding it without the page");
    timers::on_main([&app] {
      if (auto done = window_mode::request_mode_with(app, WindowMode::expanded, true); !done)
        logging::warn(kTarget, "expand while loading failed: {}", done.error());
    });
    return;
  }
  // Read before the event goes out, so that a mode change made while emit runs also counts as the
  // page's answer.
  const std::uint64_t changes = window_mode::MODE_CHANGES.load();
  send(app, "expand-requested");
  timers::after(kExpandFallbackMs, [&app, changes] {
    // Either a changed counter or a stored mode other than pill cancels the fallback. A page that
    // expands and returns to the pill within 400 ms is therefore not expanded again.
    if (window_mode::MODE_CHANGES.load() != changes || persisted_mode(app) != WindowMode::pill) return;
    logging::warn(kTarget, "the page did not start the expand it was asked for; expanding the window itself");
    if (auto done = window_mode::request_mode_with(app, WindowMode::expanded, true); !done)
      logging::warn(kTarget, "shortcut expand failed: {}", done.error());
  });
}

void request_hide(AppContext& app) {
  if (persisted_mode(app) == WindowMode::expanded && notes_ready_once(app)) send(app, "collapse-requested");
}

}  // namespace shortcut
