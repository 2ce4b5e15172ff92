/*
 * Exercises the holding and releasing of page events, partly through the free functions with a
 * recorder as the event sink and partly on a bare Listening value. Tests of the first kind build a
 * Page, which resets the process-wide state, so leftovers of one test cannot reach the next. Time
 * is passed in as computed instants where expiry matters, so no test has to wait.
 */
#include "shell/listening.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "shell/test_support.h"

namespace shortcut {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The listening state is the process's one: each page starts it afresh.
struct Page {
  // Shared with app.events, so whatever the code under test emits can be read back here.
  std::shared_ptr<events::Recorder> recorder = std::make_shared<events::Recorder>();
  AppContext app;
  Page() {
    app.events = recorder;
    auto& l = listening(app);
    std::lock_guard lock(l.lock);
    // Replaces only the state, under its mutex; the mutex itself stays in place.
    l.state = Listening{};
  }
  std::vector<json> sent(const std::string& name) {
    std::vector<json> out;
    for (const auto& [event, payload] : recorder->sent())
      if (event == name) out.push_back(payload);
    return out;
  }
};

TEST(Listening, TextHeldWhileThePageLoadsArrivesInOrderOnce) {
  Page page;
  shell_test::CapturedLog log;
  // Texts 0 to 2 are queued before any subscription, while text 3 below goes straight out. The
  // numbers then show both order and absence of repeats.
  for (int i = 0; i < 3; ++i) emit_to_page(page.app, "dictation-text", json{{"text", i}});
  EXPECT_TRUE(page.sent("dictation-text").empty());
  webview_listening(page.app, "dictation-text");
  EXPECT_TRUE(log.has("the window is ready; sending 3 dictation-text held while it loaded"));
  emit_to_page(page.app, "dictation-text", json{{"text", 3}});
  const auto sent = page.sent("dictation-text");
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sent[i]["text"], i);

  // A reload forgets what the page listened to; text waits for the new page.
  webview_loading(page.app);
  emit_to_page(page.app, "dictation-text", json{{"text", 4}});
  EXPECT_EQ(page.sent("dictation-text").size(), 4u);
  webview_listening(page.app, "dictation-text");
  // Five, not one: the recorder keeps what went to the earlier page as well.
  EXPECT_EQ(page.sent("dictation-text").size(), 5u);
}

TEST(Listening, ACompletionWaitsBehindItsTextAndKeysKeepTheirOrder) {
  Page page;
  using ordered = nlohmann::ordered_json;
  // Ordered JSON is needed for the dumps below: the plain json type sorts its keys and would put
  // elapsedMs before text.
  emit_to_page(page.app, "dictation-text", ordered{{"text", "one"}, {"elapsedMs", 0}, {"recordingId", "r"}});
  emit_behind_text(page.app, "dictation-complete", ordered{{"recordingId", "r"}, {"utteranceCount", 1}});
  EXPECT_TRUE(page.recorder->sent().empty());
  // The page listening for the completion alone releases nothing.
  webview_listening(page.app, "dictation-complete");
  EXPECT_TRUE(page.recorder->sent().empty());
  // Both entries have "dictation-text" as their gate, so this one subscription frees them
  // together, in the order they were queued.
  webview_listening(page.app, "dictation-text");
  const auto sent = page.recorder->sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].first, "dictation-text");
  EXPECT_EQ(sent[0].second.dump(), R"({"text":"one","elapsedMs":0,"recordingId":"r"})");
  EXPECT_EQ(sent[1].first, "dictation-complete");
  EXPECT_EQ(sent[1].second.dump(), R"({"recordingId":"r","utteranceCount":1})");
  // Once the text flows, so does what follows it.
  emit_behind_text(page.app, "dictation-failed", ordered{{"kind", "cancelled"}});
  // With the gate open, the failure is sent at once although the page never listened for
  // "dictation-failed" itself.
  EXPECT_EQ(page.recorder->sent().size(), 3u);
}

// What a page loaded again learns of the recording it takes over: the words the
// last page was sent, never those held for the new one, and only of that recording.
TEST(Listening, TheWordsSentToAPageAreRememberedForTheLiveRecordingOnly) {
  Page page;
  using ordered = nlohmann::ordered_json;
  const auto text = [&](const char* words, const char* id) {
    emit_to_page(page.app, "dictation-text", ordered{{"text", words}, {"elapsedMs", 0}, {"recordingId", id}});
  };
  webview_listening(page.app, "dictation-text");
  // This text is recorded under r0 and forgotten as soon as the first r1 text is sent.
  text("earlier", "r0");
  text("one", "r1");
  text("two", "r1");
  webview_loading(page.app);
  // The load above cleared the subscription, so this text is queued and must not count among the
  // delivered ones.
  text("held", "r1");
  EXPECT_EQ(delivered_texts(page.app, "r1"), (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(delivered_texts(page.app, "r0").empty());
  EXPECT_TRUE(delivered_texts(page.app, "other").empty());
  webview_listening(page.app, "dictation-text");
  // Sends 205 texts, five more than are kept, so the count below shows the oldest being discarded.
  for (std::size_t i = 0; i < kMostDelivered + 5; ++i) text("w", "r2");
  EXPECT_EQ(delivered_texts(page.app, "r2").size(), kMostDelivered);
}

// Works on a local Listening that no other thread can see, so it takes no mutex.
TEST(Listening, AtMostAThousandHeldAndOnlyTheNewOneIsDropped) {
  Listening l;
  // These 999 and the next text fill the queue to exactly 1000. send returns nullopt for held and
  // dropped alike, so only the warning and the later release tell them apart.
  for (int i = 0; i < 999; ++i) EXPECT_FALSE(l.send("other", i));
  EXPECT_FALSE(l.send("dictation-text", "first"));
  shell_test::CapturedLog log;
  EXPECT_FALSE(l.send("dictation-text", "dropped"));
  EXPECT_TRUE(log.has(logging::Level::warn, "dropped a held dictation-text: the window has not listened for a long time"));
  const auto released = l.listen("dictation-text");
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0], "first");
  EXPECT_EQ(l.held.size(), 999u);  // the other name's entries keep waiting
}

// The first two rows sit on either side of the limit: 15000 ms is still delivered, 15001 ms is
// not. In the third, the request at 10 s does not renew the one at 0 s, so at 18 s the age is 18 s
// and not 8 s.
TEST(Listening, AHeldDictateWaitsForTheClaimAndExpiresAfterFifteenSeconds) {
  const Instant start = std::chrono::steady_clock::now();
  struct Case {
    std::vector<std::chrono::seconds> asked;  // after start
    std::chrono::milliseconds settled;        // after start
    bool claim;
    std::string line;
    bool delivered;
  } cases[] = {
      {{0s}, 15000ms, true, "the window is ready; sending the dictate asked while it loaded", true},
      {{0s}, 15001ms, true, "dropped a dictate asked while the window loaded: too long ago", false},
      {{0s, 10s}, 18000ms, true, "dropped a dictate asked while the window loaded: too long ago", false},
      {{0s}, 1000ms, false, "dropped a dictate asked while the window loaded: dictation is not set up", false},
  };
  for (const auto& c : cases) {
    Page page;
    shell_test::CapturedLog log;
    auto& l = listening(page.app);
    for (auto at : c.asked) EXPECT_EQ(l.state.dictate(start + at), DictateOutcome::Held);
    l.state.listen("dictate-requested");
    // Listening but no claim yet: still held.
    settle_dictate_at(page.app, start + c.settled);
    EXPECT_TRUE(page.sent("dictate-requested").empty());
    {
      std::lock_guard lock(l.lock);
      // Set directly because set_claim would settle at once by the real clock, before the moment
      // the case has chosen.
      l.state.claim = c.claim ? Claim::yes : Claim::no;
    }
    settle_dictate_at(page.app, start + c.settled);
    // The log line separates the two reasons for dropping, which look the same in the recorder.
    EXPECT_TRUE(log.has(c.line)) << c.line;
    EXPECT_EQ(page.sent("dictate-requested").size(), c.delivered ? 1u : 0u);
    // Nothing is held any more: a second settle sends nothing.
    settle_dictate_at(page.app, start + c.settled);
    EXPECT_EQ(page.sent("dictate-requested").size(), c.delivered ? 1u : 0u);
  }
}

// Changes the claim on the value itself, so each outcome comes from dictate alone. The instant
// passed does not matter, as dictate never checks age.
TEST(Listening, TheClaimDecidesOnceThePageListens) {
  Listening l;
  l.listen("dictate-requested");
  EXPECT_EQ(l.dictate({}), DictateOutcome::Held);  // claim unknown
  l.claim = Claim::yes;
  EXPECT_EQ(l.dictate({}), DictateOutcome::Send);
  l.claim = Claim::no;
  EXPECT_EQ(l.dictate({}), DictateOutcome::Ignore);
}

}  // namespace
}  // namespace shortcut
