#include "shell/webview_health.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "base/context.h"
#include "platform/log_capture.h"
#include "shell/listening.h"
#include "shell/test_support.h"

namespace webview_health {
namespace {

using namespace std::chrono_literals;

TEST(WebviewHealth, AtMostThreeReloadsInAnyTenMinutes) {
  std::deque<Instant> reloads;
  const Instant start{};
  EXPECT_TRUE(may_reload(reloads, start));
  EXPECT_TRUE(may_reload(reloads, start + 1s));
  EXPECT_TRUE(may_reload(reloads, start + 2s));
  // A fourth is refused, and a refusal is not recorded.
  EXPECT_FALSE(may_reload(reloads, start + 3s));
  EXPECT_EQ(reloads.size(), 3u);
  // 599.9 s after the first it still counts; at 600 s it is forgotten.
  EXPECT_FALSE(may_reload(reloads, start + 599900ms));
  EXPECT_TRUE(may_reload(reloads, start + 600s));
  EXPECT_FALSE(may_reload(reloads, start + 600s + 500ms));
}

TEST(WebviewHealth, RenderFailuresLogTheNameAndOnlyTheFrameLines) {
  struct Case {
    std::string name;
    std::optional<std::string> stack;
    std::string logged;
  } cases[] = {
      {"TypeError", std::nullopt, "a screen failed to render: TypeError"},
      {"Bad name", std::nullopt, "a screen failed to render: an unnamed error"},
      {std::string(65, 'a'), std::nullopt, "a screen failed to render: an unnamed error"},
      {"", std::nullopt, "a screen failed to render: an unnamed error"},
      {"$my.Error_1", std::string("Error: secret text of the user\n  at render (App.tsx:4)\n\tin Pad  \nnot a frame"),
       "a screen failed to render: $my.Error_1\n    at render (App.tsx:4)\n    in Pad"},
  };
  for (const auto& c : cases) EXPECT_EQ(render_failure_text(c.name, c.stack), c.logged);

  std::string many;
  for (int i = 0; i < 50; ++i) many += "at frame" + std::to_string(i) + "\n";
  const auto text = render_failure_text("E", many);
  EXPECT_NE(text.find("at frame39"), std::string::npos);
  EXPECT_EQ(text.find("at frame40"), std::string::npos);
  // Long frames are cut at 300 characters.
  const auto cut = render_failure_text("E", "at " + std::string(400, 'x'));
  EXPECT_EQ(cut, "a screen failed to render: E\n    at " + std::string(297, 'x'));
}

// A page load while the audio engine is in use stops the dictation on the
// async runtime: the handler returns while the stop still runs.
TEST(WebviewHealth, APageLoadStopsADictationInUseWithoutWaitingForIt) {
  test_support::LogCapture log;
  AppContext app;
  auto wait_log = [&](std::string_view line) {
    for (int i = 0; i < 400 && !log.has(line); ++i) std::this_thread::sleep_for(25ms);
    return log.has(logging::Level::info, line);
  };
  struct Case {
    bool in_use;
    std::optional<std::string> live;  // the capture's recording
    std::expected<void, std::string> stopped;
    std::string logged;  // empty: no stop at all
  } cases[] = {
      {true, "r1", {}, "the window reloaded during a dictation; stopped and kept it"},
      {true, std::nullopt, std::unexpected(std::string("Not recording.")), "the window reloaded while dictation was busy: Not recording."},
      {false, "r2", {}, ""},
  };
  auto& waiting = shortcut::listening(app);
  for (const auto& c : cases) {
    log.clear();
    // The last page listened and was sent a word of the recording, then began loading again.
    shortcut::webview_listening(app, "dictation-text");
    shortcut::emit_to_page(app, "dictation-text", {{"text", "so far"}, {"elapsedMs", 0}, {"recordingId", "r1"}});
    shortcut::webview_loading(app);
    waiting.state.held.clear();
    auto release = std::make_shared<std::promise<void>>();
    auto stops = std::make_shared<std::atomic<int>>(0);
    set_dictation_guard({.in_use = [&c] { return c.in_use; },
                         .stop = [release, stops, outcome = c.stopped] {
                           ++*stops;
                           // Bounded, so a handler that waited for it fails instead of hanging.
                           release->get_future().wait_for(30s);
                           return outcome;
                         },
                         .live_recording = [&c] { return c.live; }});
    page_started(app);  // returns although the stop waits
    EXPECT_FALSE(log.has("the window reloaded"));
    {
      // The new page learns of the stopped recording before any late word of it.
      std::lock_guard held(waiting.lock);
      if (c.in_use && c.live) {
        ASSERT_EQ(waiting.state.held.size(), 1u);
        EXPECT_EQ(waiting.state.held[0].gate, "dictation-text");
        EXPECT_EQ(waiting.state.held[0].event, "dictation-failed");
        EXPECT_EQ(waiting.state.held[0].payload.dump(), R"({"kind":"windowReloaded","recordingId":"r1","delivered":["so far"]})");
      } else {
        EXPECT_TRUE(waiting.state.held.empty());
      }
    }
    release->set_value();
    if (c.logged.empty()) {
      EXPECT_EQ(stops->load(), 0);
      EXPECT_FALSE(log.has("the window reloaded"));
    } else {
      EXPECT_TRUE(wait_log(c.logged)) << c.logged;
      EXPECT_EQ(stops->load(), 1);
    }
  }
  set_dictation_guard({});
  waiting.state.held.clear();
}

TEST(WebviewHealth, TheSummaryTexts) {
  EXPECT_EQ(describe(), "webview not watched");
  FAILURES.fetch_add(2);
  EXPECT_EQ(describe(), "webview not watched, 2 process failure(s)");
  FAILURES.store(0);
}

}  // namespace
}  // namespace webview_health
