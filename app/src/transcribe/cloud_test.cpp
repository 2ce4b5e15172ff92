/*
 * Tests cloud transcription in two layers: first chunk planning, encoding, form fields and error
 * mapping, then the events, storage and cleanup that the session adds around them. Both fixtures
 * redirect the provider's base URL to a scripted server, so a test chooses the reply, runs the
 * call on its own thread and checks the result, the requests received or the events sent. The
 * cancel tests use a second thread and join it before checking anything. Most expected sizes
 * follow from a 44 byte WAV header plus two bytes a sample.
 */
#include "transcribe/cloud.h"

#include <gtest/gtest.h>

#include "transcribe/cloud_session.h"
#include "transcribe/test_support.h"
#include "transcribe/transcription_server.h"

namespace transcribe::cloud {
namespace {

using namespace std::chrono_literals;
using Kind = ProviderError::Kind;
using testing::Audio;

// Segment sizes are in samples and a group costs 44 + 2 * samples bytes, one header for the whole
// group. Ranges are half-open, so {0, 2} means segments 0 and 1.
TEST(PlanChunks, GroupsSegmentsUnderTheLimit) {
  using Ranges = std::vector<std::pair<std::size_t, std::size_t>>;
  // The first two together need 44 + 80 = 124 bytes and the last two 44 + 60 = 104, both over 100,
  // so each segment goes alone.
  EXPECT_EQ(*plan_chunks({20, 20, 10}, 100), (Ranges{{0, 1}, {1, 2}, {2, 3}}));
  // Both share one header: 44 + 40 = 84 bytes.
  EXPECT_EQ(*plan_chunks({10, 10}, 100), (Ranges{{0, 2}}));
  // No segments is a success with an empty plan, not an error.
  EXPECT_EQ(*plan_chunks({}, 100), Ranges{});
  // A segment whose WAV size equals the limit fits; one byte more does not.
  EXPECT_EQ(*plan_chunks({28}, 100), (Ranges{{0, 1}}));
  // Segment 1, counted from zero, needs 44 + 58 = 102 bytes. Segment 0 would fit with 54, yet the
  // whole plan fails, because a segment is never cut.
  auto over = plan_chunks({5, 29}, 101);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), ProviderError::too_large("segment 1 alone is 102 bytes (including its own WAV "
                                                              "header), over the 101 byte upload limit"));
}

// Unlike the plan above, this one measures what the encoder really produced and halves the segment
// list only when the result is too big.
TEST(PlanAndEncode, SplitsByHalvesUntilEachUploadFits) {
  // An "encoder" whose output is one byte a sample.
  Encoder one_byte = [](std::span<const std::int16_t> s, std::uint32_t) -> std::expected<std::string, std::string> {
    return std::string(s.size(), 'f');
  };
  // Only the number of samples matters to the fake encoder, not their value.
  auto seg = [](std::size_t n) { return std::vector<std::int16_t>(n, 1); };
  std::vector<std::vector<std::int16_t>> segments{seg(40), seg(30), seg(30)};
  // 40 + 30 + 30 is exactly the limit of 100, so everything stays in one upload.
  auto exact = plan_and_encode_with(one_byte, segments, 16000, 100);
  ASSERT_TRUE(exact);
  ASSERT_EQ(exact->size(), 1u);
  EXPECT_EQ((*exact)[0].filename, "audio.flac");
  EXPECT_EQ((*exact)[0].content_type, "audio/flac");
  // One byte over: the first half (one segment) and the second half (two).
  auto split = plan_and_encode_with(one_byte, segments, 16000, 99);
  ASSERT_TRUE(split);
  ASSERT_EQ(split->size(), 2u);
  // The list is halved by segment count, 3 / 2 = 1 on the left, which gives 40 and 60 bytes.
  // Filling each upload as far as possible would have given 70 and 30.
  EXPECT_EQ((*split)[0].bytes.size(), 40u);
  EXPECT_EQ((*split)[1].bytes.size(), 60u);
  // One segment cannot be halved further, so it is an error that names the encoded size and the
  // file name.
  auto alone = plan_and_encode_with(one_byte, {{seg(120)}}, 16000, 100);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().detail, "a single segment encoded to 120 bytes as audio.flac, over the 100 byte upload limit");
  // A FLAC failure quietly gives WAV.
  Encoder failing = [](std::span<const std::int16_t>, std::uint32_t) -> std::expected<std::string, std::string> {
    return std::unexpected("flac encode failed: x");
  };
  // No limit is passed, so the default one applies.
  auto wav = plan_and_encode_with(failing, {{seg(3)}}, 16000);
  ASSERT_TRUE(wav);
  EXPECT_EQ((*wav)[0].filename, "audio.wav");
  EXPECT_EQ((*wav)[0].content_type, "audio/wav");
  // The 44 byte header plus three samples of two bytes each.
  EXPECT_EQ((*wav)[0].bytes.size(), 44u + 6u);
}

// Checks the header byte by byte, as the fields sit at fixed offsets and are little-endian.
TEST(Wav, CanonicalHeader) {
  std::vector<std::int16_t> s{1, -2};
  auto w = wav_bytes(s, 16000);
  ASSERT_EQ(w.size(), 48u);
  EXPECT_EQ(w.substr(0, 4), "RIFF");
  EXPECT_EQ(w.substr(8, 8), "WAVEfmt ");
  // The RIFF size leaves out its own first eight bytes: 48 - 8 = 40.
  EXPECT_EQ(static_cast<unsigned char>(w[4]), 40);  // 4 + 36
  // 16000 is 0x3E80, so the low byte 0x80 comes first. The two upper bytes of the field are not
  // checked.
  EXPECT_EQ(static_cast<unsigned char>(w[24]) | static_cast<unsigned char>(w[25]) << 8, 16000);
  EXPECT_EQ(w.substr(36, 4), "data");
  EXPECT_EQ(static_cast<unsigned char>(w[40]), 4);
  // The cast matters: where char is signed, the raw byte would compare as -2 and not as 0xFE.
  EXPECT_EQ(static_cast<unsigned char>(w[46]), 0xFE);  // -2 little-endian
  EXPECT_EQ(static_cast<unsigned char>(w[47]), 0xFF);
}

// A missing language leaves the field out altogether instead of sending it empty, and the model
// stays first.
TEST(Fields, LanguageOnlyWhenGiven) {
  using F = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(transcription_fields("m", std::nullopt), (F{{"model", "m"}}));
  EXPECT_EQ(transcription_fields("m", "de"), (F{{"model", "m"}, {"language", "de"}}));
}

// Holds all that a direct transcribe_recording call needs. The test and the call share in_flight,
// which lets a test cancel a pass from outside.
struct Cloud {
  testing::TranscriptionServer server;
  testing::TestLinks links;
  test_support::TempDir data;
  providers::InFlight in_flight;
  Options options;

  // "rec-1" holds speech and "quiet" only silence, so one fixture covers both the upload path and
  // the path that sends nothing.
  Cloud() {
    options.client.test_base_urls = {{"https://api.openai.com", server.base()}};
    links.recordings->add("rec-1", testing::spoken("two_utterances.raw"));
    links.recordings->add("quiet", Audio().silence(3).samples());
  }
  // Every call made through here uses the pass id "pass-1", which is the id the cancel tests give
  // to in_flight.
  std::expected<std::string, ProviderError> run(const std::string& provider = "openai", const std::string& id = "rec-1",
                                                std::optional<std::string> language = std::nullopt) {
    return transcribe_recording(links.links(), data.path(), in_flight, provider, id, "pass-1", language, options);
  }
};

TEST(TranscribeRecording, PostsTheSpeechAsOneMultipartUploadWithTheKey) {
  Cloud cloud;
  // The spaces around the text must be trimmed and the extra key ignored.
  cloud.server.script({{200, R"({"text":"  hello world ","other":1})"}});
  auto text = cloud.run("openai", "rec-1", "en");
  ASSERT_TRUE(text) << text.error().debug();
  EXPECT_EQ(*text, "hello world");
  auto got = cloud.server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].authorization, "Bearer sk-test");
  ASSERT_EQ(got[0].parts.size(), 3u);
  EXPECT_EQ(got[0].parts[0].name, "file");
  EXPECT_EQ(got[0].parts[0].filename, "audio.flac");
  EXPECT_EQ(got[0].parts[0].content_type, "audio/flac");
  // "fLaC" is the marker that opens a FLAC stream, so this shows that the real encoder ran and not
  // the WAV fallback.
  EXPECT_EQ(got[0].parts[0].data.substr(0, 4), "fLaC");
  EXPECT_EQ(got[0].parts[1].name, "model");
  EXPECT_EQ(got[0].parts[1].data, "gpt-transcribe");
  EXPECT_EQ(got[0].parts[2].name, "language");
  EXPECT_EQ(got[0].parts[2].data, "en");
  // Without a language the form has exactly two parts.
  ASSERT_TRUE(cloud.run());
  // The server keeps every request in order, so index 1 is the second run.
  EXPECT_EQ(cloud.server.received()[1].parts.size(), 2u);
}

TEST(TranscribeRecording, RepliesAndFailuresMapToProviderErrors) {
  struct Case {
    testing::Reply reply;
    ProviderError expected;
  };
  // A 400 is told apart by its body: one that mentions "model", in whatever case, means the model
  // is unavailable, and another stays a plain refusal. A 200 whose text is null or a number is a
  // bad response.
  const std::vector<Case> cases = {
      {{401, "nope"}, ProviderError::bad_key()},
      {{403, "nope"}, ProviderError::bad_key()},
      {{400, "Unknown MODEL x"}, ProviderError::model_unavailable("Unknown MODEL x")},
      {{400, "bad file"}, ProviderError::refused(400, "bad file")},
      {{404, "gone"}, ProviderError::model_unavailable("gone")},
      {{429, "slow down"}, ProviderError::rate_limited()},
      {{500, "oops"}, ProviderError::refused(500, "oops")},
      {{200, R"({"text":null})"}, ProviderError::bad_response("no text in the transcription response")},
      {{200, R"({"text":3})"}, ProviderError::bad_response("no text in the transcription response")},
  };
  // One fixture serves the whole table, so a failed pass must leave the registry fit for another
  // run under the same pass id.
  Cloud cloud;
  for (const auto& c : cases) {
    cloud.server.script({c.reply});
    auto got = cloud.run();
    ASSERT_FALSE(got) << c.reply.body;
    EXPECT_EQ(got.error(), c.expected) << c.reply.status << " " << c.reply.body;
  }
  cloud.server.script({{200, "not json"}});
  auto bad = cloud.run();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, Kind::BadResponse);
}

// Each call breaks a different rule, and the error that comes back shows which check ran first.
TEST(TranscribeRecording, ChecksComeInOrderAndSilenceSendsNothing) {
  Cloud cloud;
  EXPECT_EQ(cloud.run("nobody").error(), ProviderError::unknown_provider());
  EXPECT_EQ(cloud.run("anthropic").error(), ProviderError::no_transcription_endpoint());
  // An id of the wrong form is reported as such, apart from a well-formed id that has no
  // recording.
  EXPECT_EQ(cloud.run("openai", "a/b").error(), ProviderError::recording_unavailable("not a recording id: a/b"));
  EXPECT_EQ(cloud.run("openai", "missing").error().kind, Kind::RecordingUnavailable);
  // A silent recording: empty text, no request, nothing registered.
  EXPECT_EQ(*cloud.run("openai", "quiet"), "");
  EXPECT_TRUE(cloud.server.received().empty());
  // Without a key that fails first, recording or not.
  *cloud.links.key = std::nullopt;
  EXPECT_EQ(cloud.run("openai", "quiet").error(), ProviderError::no_key());
  // The key is still cleared, so getting no_key here proves that the key is checked before the
  // missing data folder is noticed.
  auto no_dir = transcribe_recording(cloud.links.links(), std::unexpected("no app data directory: x"), cloud.in_flight,
                                     "openai", "rec-1", "p", std::nullopt, cloud.options);
  EXPECT_EQ(no_dir.error(), ProviderError::no_key());
  // A key store that cannot be read is said as such, never taken for "no key"; nothing is sent.
  auto links = cloud.links.links();
  const auto unreadable = ProviderError::unreachable("the key store could not be read: \"noBackend\"");
  // read_key has three outcomes: a key, nullopt for no key, and an error for a store that failed.
  // Only this copy of the links is changed.
  links.read_key = [unreadable](const std::string&) -> std::expected<std::optional<std::string>, ProviderError> {
    return std::unexpected(unreadable);
  };
  auto failed = transcribe_recording(links, cloud.data.path(), cloud.in_flight, "openai", "rec-1", "p", std::nullopt,
                                     cloud.options);
  EXPECT_EQ(failed.error(), unreadable);
  EXPECT_TRUE(cloud.server.received().empty());
}

TEST(TranscribeRecording, ACancelDuringTheUploadAnswersAtOnce) {
  Cloud cloud;
  // The reply is held back for twice the 1500 ms allowed below, so a run that waited for it could
  // not pass.
  cloud.server.script({{200, R"({"text":"late"})", 3000ms}});
  // Cancelled once the upload has reached the server, however long the audio
  // took to prepare on this machine; the answer must not wait for the reply.
  std::chrono::steady_clock::time_point cancelled_at{};
  std::thread canceller([&] {
    // The deadline keeps the thread from polling forever if no upload arrives. It then cancels
    // anyway, and the check on the number of requests fails the test.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (cloud.server.received().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    cancelled_at = std::chrono::steady_clock::now();
    cloud.in_flight.cancel("pass-1");
  });
  auto got = cloud.run();
  const auto answered = std::chrono::steady_clock::now();
  // Must come before the first ASSERT, which may return early: destroying a thread that is still
  // joinable ends the program. It also makes cancelled_at, written by the other thread, fit to
  // read.
  canceller.join();
  ASSERT_EQ(cloud.server.received().size(), 1u);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ProviderError::cancelled());
  // Measured from the cancel, so the time spent preparing the audio does not count.
  EXPECT_LT(answered - cancelled_at, 1500ms);
}

TEST(TranscribeRecording, APassCancelledBeforeItStartsSendsNothing) {
  Cloud cloud;
  // No pass has this id yet, so the registry has to remember the cancel until the pass arrives.
  cloud.in_flight.cancel("pass-1");
  EXPECT_EQ(cloud.run().error(), ProviderError::cancelled());
  EXPECT_TRUE(cloud.server.received().empty());
  // A recording without speech still ends as empty text.
  EXPECT_EQ(*cloud.run("openai", "quiet"), "");
}

}  // namespace
}  // namespace transcribe::cloud

namespace transcribe::cloud_session {
namespace {

using namespace std::chrono_literals;
using Kind = ProviderError::Kind;

// std::get throws when the event is of another type, so these checks pin the order of the events
// as well as their content.
TEST(PlanEvents, ForEveryResult) {
  auto p = plan_events(std::string(" hi "));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(std::get<Text>(p[0]).text, "hi");
  EXPECT_EQ(std::get<Complete>(p[1]).utterance_count, 1u);
  p = plan_events(std::string("  "));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(std::get<Complete>(p[0]).utterance_count, 0u);
  p = plan_events(std::unexpected(ProviderError::cancelled()));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_TRUE(std::get<Complete>(p[0]).cancelled);
  p = plan_events(std::unexpected(ProviderError::bad_key()));
  ASSERT_EQ(p.size(), 2u);
  EXPECT_EQ(std::get<Failed>(p[0]).error.kind, Kind::BadKey);
  EXPECT_FALSE(std::get<Complete>(p[1]).cancelled);
}

TEST(OutcomeSummary, Texts) {
  EXPECT_EQ(outcome_summary(std::string("x")), "succeeded");
  EXPECT_EQ(outcome_summary(std::string(" ")), "succeeded, nothing to transcribe");
  EXPECT_EQ(outcome_summary(std::unexpected(ProviderError::refused(503, "b"))), "failed, http 5xx");
  EXPECT_EQ(outcome_summary(std::unexpected(ProviderError::refused(404, "b"))), "failed, http 4xx");
  EXPECT_EQ(outcome_summary(std::unexpected(ProviderError::truncated("cut"))), "failed, reply cut short");
  EXPECT_EQ(outcome_summary(std::unexpected(ProviderError::cancelled())), "cancelled");
}

// Records what the session does to its surroundings: the ids cleared and the number of retention
// runs. The registry is a shared_ptr because Pass shares ownership of it, and a test can still
// cancel through its own copy.
struct CloudPass {
  testing::TranscriptionServer server;
  testing::TestLinks links;
  test_support::TempDir data;
  std::shared_ptr<providers::InFlight> in_flight = std::make_shared<providers::InFlight>();
  std::vector<std::string> cleared;
  int retention_runs = 0;
  bool recordings_off = false;

  // The callbacks capture this, so the fixture must outlive the pass. recordings_off is read when
  // the callback runs, not when the pass is built.
  Pass pass(const std::string& id = "rec-1") {
    Pass p{links.links(), data.path(), in_flight, "openai", id, std::nullopt, {}};
    p.cloud.client.test_base_urls = {{"https://api.openai.com", server.base()}};
    p.links.clear_cloud_pass = [this](const std::string& i) { cleared.push_back(i); };
    p.links.recordings_off = [this] { return recordings_off; };
    p.links.apply_recordings_retention = [this]() -> std::expected<std::uint64_t, std::string> {
      ++retention_runs;
      return 1;
    };
    return p;
  }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (auto& e : links.sent()) out.push_back(e.name);
    return out;
  }
};

TEST(CloudPass, TextIsStoredAndSentBeforeItsCompletion) {
  CloudPass c;
  c.links.recordings->add("rec-1", testing::spoken("two_utterances.raw"));
  c.server.script({{200, R"({"text":" hello there "})"}});
  c.recordings_off = true;
  // run_blocking returns only when the pass is over, so the checks need no waiting.
  run_blocking(c.pass());
  EXPECT_EQ(c.names(), (std::vector<std::string>{"dictation-text", "dictation-complete"}));
  auto sent = c.links.sent();
  // Comparing the dumped string pins the key order too.
  EXPECT_EQ(sent[0].payload.dump(), R"({"text":"hello there","elapsedMs":0,"recordingId":"rec-1"})");
  EXPECT_EQ(sent[1].payload.dump(), R"({"recordingId":"rec-1","utteranceCount":1,"cancelled":false,"dropped":false})");
  EXPECT_EQ(c.links.recordings->transcript_of("rec-1"), "hello there");
  EXPECT_EQ(c.cleared, std::vector<std::string>{"rec-1"});
  // A success with recordings off runs retention exactly once.
  EXPECT_EQ(c.retention_runs, 1);
}

TEST(CloudPass, AFailureKeepsTheRecordingAndItsTranscript) {
  CloudPass c;
  c.links.recordings->add("rec-1", testing::spoken("two_utterances.raw"));
  c.links.recordings->recordings["rec-1"].transcript = "before";
  c.server.script({{503, "busy"}});
  c.recordings_off = true;
  // The 503 skips the storing step, so "before" must survive, and retention must not run even
  // though recordings are off.
  run_blocking(c.pass());
  auto sent = c.links.sent();
  ASSERT_EQ(c.names(), (std::vector<std::string>{"dictation-failed", "dictation-complete"}));
  EXPECT_EQ(sent[0].payload.dump(), R"({"kind":"refused","status":503,"detail":"busy","recordingId":"rec-1"})");
  EXPECT_EQ(sent[1].payload["utteranceCount"], 0);
  EXPECT_EQ(c.links.recordings->transcript_of("rec-1"), "before");
  EXPECT_EQ(c.retention_runs, 0);
}

TEST(CloudPass, NothingSaidClearsTheTranscriptAndMayDrop) {
  CloudPass c;
  c.links.recordings->add("quiet", testing::Audio().silence(2).samples());
  c.links.recordings->recordings["quiet"].transcript = "stale";
  // Lets the test links agree to the drop. No reply is scripted, because silence is never
  // uploaded.
  c.links.recordings->recordings["quiet"].heard_nothing = true;
  run_blocking(c.pass("quiet"));
  ASSERT_EQ(c.names(), (std::vector<std::string>{"dictation-complete"}));
  EXPECT_EQ(c.links.sent()[0].payload.dump(),
            R"({"recordingId":"quiet","utteranceCount":0,"cancelled":false,"dropped":true})");
}

TEST(CloudPass, ACancelledPassOnlyCompletesAndNeverDrops) {
  CloudPass c;
  c.links.recordings->add("rec-1", testing::spoken("two_utterances.raw"));
  // The recording would qualify for a drop, so the cancelled flag alone has to prevent it.
  c.links.recordings->recordings["rec-1"].heard_nothing = true;
  c.links.recordings->recordings["rec-1"].transcript = "kept";
  c.server.script({{200, R"({"text":"late"})", 3000ms}});
  c.recordings_off = true;
  std::thread canceller([&] {
    // The delay need not hit the upload itself: a cancel that comes before the pass registers is
    // remembered too.
    std::this_thread::sleep_for(300ms);
    c.in_flight->cancel("rec-1");
  });
  run_blocking(c.pass());
  canceller.join();
  ASSERT_EQ(c.names(), (std::vector<std::string>{"dictation-complete"}));
  EXPECT_EQ(c.links.sent()[0].payload.dump(),
            R"({"recordingId":"rec-1","utteranceCount":0,"cancelled":true,"dropped":false})");
  EXPECT_EQ(c.links.recordings->transcript_of("rec-1"), "kept");
  // A cancel counts as calm, so retention still runs, unlike after a failure.
  EXPECT_EQ(c.retention_runs, 1);
}

}  // namespace
}  // namespace transcribe::cloud_session
