// Cloud completion against a loopback HTTPS server whose certificate comes
// from a test certificate authority: bodies and headers byte for byte, the
// one retry, classification, cancellation, and keys kept out of the log.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "testing/files.h"
#include "platform/log_capture.h"
#include "writing/completion.h"
#include "writing/provider_table.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using providers::ProviderError;

// One request as the handler received it, copied so that it can be checked after the exchange is
// over.
struct Seen {
  std::string path;
  std::string body;
  httplib::Headers headers;
};

// The tests fill this by position, so the field order matters: {503, "busy", "1"} is status, body
// and Retry-After.
struct Reply {
  int status = 200;
  std::string body;
  std::string retry_after;  // empty: none
  // cut_off: the connection closes after `body`, short of the length it declared;
  // endless: 200 MB declared and sent until the client stops reading.
  enum class Shape { whole, cut_off, endless } shape = Shape::whole;
};

// One HTTPS server for the whole program; the client trusts only its CA.
class Server {
 public:
  // The server is never deleted, so its joinable thread is never destroyed, which would terminate
  // the program. The first call also points the client at the loopback address, so each cloud test
  // calls this before it completes anything.
  static Server& get() {
    static Server* server = new Server();
    return *server;
  }

  // Replaces the replies still queued and clears the record, so nothing left over from one case
  // reaches the next. Call it before the request it is meant for.
  void script(std::vector<Reply> replies) {
    std::lock_guard held(lock_);
    replies_.assign(replies.begin(), replies.end());
    seen_.clear();
  }
  // Returns a copy taken under the lock, because handler threads may still be adding to the
  // record.
  std::vector<Seen> seen() {
    std::lock_guard held(lock_);
    return seen_;
  }

 private:
  Server() {
    // The process id keeps test programs running at the same time from overwriting each other's
    // certificates.
    const fs::path dir = fs::temp_directory_path() / ("providers-ca-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const auto at = [&](const char* name) { return "'" + (dir / name).string() + "'"; };
    // Makes the test authority, then a server key and signing request, and signs that request with
    // the authority. The subjectAltName entry is needed because the client connects by IP address,
    // and the certificate has to name that address. The steps are joined by &&, so the first
    // failure gives a nonzero status.
    const std::string make =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=murrelet-test-ca -keyout " + at("ca.key") +
        " -out " + at("ca.pem") + " >/dev/null 2>&1 && "
        "openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + at("server.key") + " -out " +
        at("server.csr") + " >/dev/null 2>&1 && "
        "printf 'subjectAltName=IP:127.0.0.1\\n' > " + at("san.ext") + " && "
        "openssl x509 -req -in " + at("server.csr") + " -CA " + at("ca.pem") + " -CAkey " + at("ca.key") +
        " -CAcreateserial -days 1 -extfile " + at("san.ext") + " -out " + at("server.pem") + " >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) std::abort();
    server_ = std::make_unique<httplib::SSLServer>((dir / "server.pem").c_str(), (dir / "server.key").c_str());
    // The first path segment tells the providers apart, so one server can stand in for all three:
    // "/openai/v1/chat/completions" and "/xai/v1/chat/completions" land in the same handler.
    server_->Post(R"(/(\w+)/v1/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      // Sent when the queue is empty. An unplanned request is still recorded, so it shows both in
      // the result and in the count.
      Reply reply{500, "no reply scripted"};
      {
        // Held only while the record and the queue are touched. The reply is copied out, so a long
        // body is sent without blocking script or seen.
        std::lock_guard held(lock_);
        seen_.push_back({req.path, req.body, req.headers});
        if (!replies_.empty()) {
          reply = replies_.front();
          replies_.pop_front();
        }
      }
      res.status = reply.status;
      if (!reply.retry_after.empty()) res.set_header("Retry-After", reply.retry_after);
      if (reply.shape == Reply::Shape::whole) {
        res.set_content(reply.body, "application/json");
        return;
      }
      // The cut-off reply declares four times what it sends: its 18-byte body promises 72 bytes.
      // That needs a body that is not empty, as four times zero would not fall short.
      const std::size_t declared = reply.shape == Reply::Shape::cut_off ? reply.body.size() * 4 : std::size_t{200} << 20;
      // The lambda copies `reply`, because it runs after the handler has returned and its local
      // variables are gone.
      res.set_content_provider(declared, "application/json",
                               [reply](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (reply.shape == Reply::Shape::cut_off) {
                                   if (offset == 0) sink.write(reply.body.data(), reply.body.size());
                                   return false;  // closes the connection mid-body
                                 }
                                 // One shared block of 1 MiB is sent again and again. A failed
                                 // write, as when the client has hung up, returns false and ends
                                 // the reply.
                                 static const std::string block(1 << 20, ' ');
                                 return sink.write(block.data(), block.size());
                               });
    });
    // Binding comes before the thread starts, since the chosen port is needed for the base URLs
    // below.
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });

    platform::http::ClientConfig config;
    config.test_ca_file = dir / "ca.pem";
    const std::string base = "https://127.0.0.1:" + std::to_string(port_);
    // The left sides repeat the api_base values of the provider table, so a change there has to be
    // made here too.
    config.test_base_urls = {{"https://api.anthropic.com/v1", base + "/anthropic/v1"},
                             {"https://api.openai.com/v1", base + "/openai/v1"},
                             {"https://api.x.ai/v1", base + "/xai/v1"}};
    providers::configure_client_for_tests(config);
  }

  // Guards replies_ and seen_, which the handler shares with the test thread. The other members
  // are set once, in the constructor.
  std::mutex lock_;
  std::deque<Reply> replies_;
  std::vector<Seen> seen_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
  int port_ = 0;
};

// Builds a reader that ignores the provider id and always finds this key. The value is captured by
// copy, so the reader can outlive the argument.
providers::KeyReader key(std::string value) {
  return [value](const std::string&) -> std::expected<std::optional<std::string>, ProviderError> { return value; };
}

// The spaces around "done" are deliberate input: the tests expect them back, which shows that
// completions are not trimmed.
const std::string kOk = R"({"choices":[{"finish_reason":"stop","message":{"content":" done "}}]})";

// Compares the text itself, so the order of keys, models and providers counts as well as their
// values.
TEST(ProviderTable, ListsThreeProvidersInOrder) {
  EXPECT_EQ(providers::list_json().dump(),
            R"([{"id":"anthropic","label":"Anthropic","model":"claude-haiku-4-5-20251001","models":[{"id":"claude-haiku-4-5-20251001","label":"Haiku 4.5"}],"canTranscribe":false},)"
            R"({"id":"openai","label":"OpenAI","model":"gpt-5.6-luna","models":[{"id":"gpt-5.6-luna","label":"Luna 5.6"},{"id":"gpt-5-mini","label":"GPT-5 mini"}],"canTranscribe":true},)"
            R"({"id":"xai","label":"xAI","model":"grok-4.20-0309-non-reasoning","models":[{"id":"grok-4.20-0309-non-reasoning","label":"Grok 4.20"},{"id":"grok-4.3","label":"Grok 4.3"}],"canTranscribe":false}])");
}

TEST(ProviderTable, RepliesAreRead) {
  struct Case {
    bool messages;
    const char* reply;
    std::expected<std::string, ProviderError> expected;
  };
  const auto none = std::unexpected(ProviderError::bad_response("no completion in the response"));
  // The number is written out rather than taken from kTokenCeiling, so changing the constant fails
  // here and in the request bodies.
  const auto cut = std::unexpected(ProviderError::truncated("the reply reached the 4096 token ceiling"));
  // The truncated cases carry readable text and must still fail. The block of type "other" shows
  // the fallback to the first block, and the empty string shows that an empty completion is not an
  // error.
  const Case cases[] = {
      {true, R"({"stop_reason":"max_tokens","content":[{"type":"text","text":"partial"}]})", cut},
      {true, R"({"content":[{"type":"thinking","thinking":"x"},{"type":"text","text":" kept "}]})", " kept "},
      {true, R"({"content":[{"type":"image"}]})", none},
      {true, R"({"content":[]})", none},
      {true, R"({"content":"text"})", none},
      {true, R"({"content":[{"type":"other","text":"first block"}]})", "first block"},
      {false, R"({"choices":[{"finish_reason":"length","message":{"content":"partial"}}]})", cut},
      {false, R"({"choices":[{"finish_reason":"stop","message":{"content":null}}]})", none},
      {false, R"({"choices":[{"finish_reason":"stop","message":{"content":""}}]})", ""},
      {false, R"({"choices":[]})", none},
      {false, R"([1,2])", none},
  };
  for (const auto& c : cases) EXPECT_EQ(providers::extract(c.messages, nlohmann::json::parse(c.reply)), c.expected) << c.reply;
}

// The two 400 answers differ only in whether the text mentions a model, in any letter case. For
// 401, 403 and 429 the body is dropped from the error.
TEST(ProviderTable, StatusesAreClassified) {
  EXPECT_EQ(providers::classify(400, "The Model is gone"), ProviderError::model_unavailable("The Model is gone"));
  EXPECT_EQ(providers::classify(400, "bad input"), ProviderError::refused(400, "bad input"));
  EXPECT_EQ(providers::classify(401, "x"), ProviderError::bad_key());
  EXPECT_EQ(providers::classify(403, "x"), ProviderError::bad_key());
  EXPECT_EQ(providers::classify(404, "nope"), ProviderError::model_unavailable("nope"));
  EXPECT_EQ(providers::classify(429, "slow"), ProviderError::rate_limited());
  EXPECT_EQ(providers::classify(500, ""), ProviderError::refused(500, ""));
  EXPECT_EQ(providers::classify(503, "busy"), ProviderError::refused(503, "busy"));
}

TEST(ProviderTable, RetryAfterIsWholeSecondsOnly) {
  // Twenty nines exceed the 64-bit maximum of 18446744073709551615, and "3\x01" is refused for its
  // control character although it starts with a digit.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"2", 2},       {" 5\t", 5},   {"+7", 7}, {"", std::nullopt}, {"1.5", std::nullopt}, {"-1", std::nullopt},
      {"Wed, 21 Oct 2015 07:28:00 GMT", std::nullopt}, {"99999999999999999999", std::nullopt}, {"3\x01", std::nullopt},
  };
  for (auto [value, expected] : cases) {
    platform::http::Response r;
    // The name is in lower case while retry_after asks for "Retry-After", so the lookup has to
    // ignore case.
    r.headers = {{"retry-after", value}};
    EXPECT_EQ(providers::retry_after(r), expected) << value;
  }
  // No header at all, as distinct from the empty value among the cases.
  EXPECT_EQ(providers::retry_after(platform::http::Response{}), std::nullopt);
}

TEST(CloudCompletion, BodiesAndHeadersPerProvider) {
  auto& server = Server::get();
  struct Case {
    const char* provider;
    std::optional<std::string> model;
    const char* reply;
    const char* path;
    const char* body;
  };
  // Bodies are compared as text, which fixes the byte order of the keys. The xai case with
  // "gpt-5-mini" expects that provider's default model, and the openai case with the same id
  // expects no temperature.
  const Case cases[] = {
      {"anthropic", std::nullopt, R"({"content":[{"type":"text","text":"ok"}]})", "/anthropic/v1/messages",
       R"({"max_tokens":4096,"messages":[{"content":"the text","role":"user"}],"model":"claude-haiku-4-5-20251001",)"
       R"("system":[{"cache_control":{"type":"ephemeral"},"text":"Fix it.","type":"text"}],"temperature":0.0})"},
      {"openai", std::nullopt, kOk.c_str(), "/openai/v1/chat/completions",
       R"({"max_completion_tokens":4096,"messages":[{"content":"Fix it.","role":"system"},{"content":"the text","role":"user"}],)"
       R"("model":"gpt-5.6-luna","reasoning_effort":"none","temperature":0.0})"},
      {"openai", "gpt-5-mini", kOk.c_str(), "/openai/v1/chat/completions",
       R"({"max_completion_tokens":4096,"messages":[{"content":"Fix it.","role":"system"},{"content":"the text","role":"user"}],)"
       R"("model":"gpt-5-mini","reasoning_effort":"minimal"})"},
      {"xai", "gpt-5-mini", kOk.c_str(), "/xai/v1/chat/completions",
       R"({"max_tokens":4096,"messages":[{"content":"Fix it.","role":"system"},{"content":"the text","role":"user"}],)"
       R"("model":"grok-4.20-0309-non-reasoning","temperature":0.0})"},
      {"xai", "grok-4.3", kOk.c_str(), "/xai/v1/chat/completions",
       R"({"max_tokens":4096,"messages":[{"content":"Fix it.","role":"system"},{"content":"the text","role":"user"}],)"
       R"("model":"grok-4.3","reasoning_effort":"none","temperature":0.0})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.provider) + " " + c.model.value_or("default"));
    server.script({{200, c.reply}});
    auto text = providers::complete({c.provider, c.model, "Fix it.", "the text"}, key("sk-live-key"));
    // Stops the test on an error, before `*text` is read below.
    ASSERT_TRUE(text) << text.error().debug();
    auto seen = server.seen();
    // Exactly one request, which also makes seen[0] valid for the checks that follow.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, c.path);
    EXPECT_EQ(seen[0].body, c.body);
    // "(none)" stands for a missing header, so absence can be compared like a value.
    const auto header = [&](const char* name) {
      auto it = seen[0].headers.find(name);
      return it == seen[0].headers.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(header("Content-Type"), "application/json");
    // The key must travel in one header only, so each branch also checks that the other format's
    // header is absent.
    if (std::string_view(c.provider) == "anthropic") {
      EXPECT_EQ(header("x-api-key"), "sk-live-key");
      EXPECT_EQ(header("anthropic-version"), "2023-06-01");
      EXPECT_EQ(header("Authorization"), "(none)");
    } else {
      EXPECT_EQ(header("Authorization"), "Bearer sk-live-key");
      EXPECT_EQ(header("x-api-key"), "(none)");
      EXPECT_EQ(*text, " done ");
    }
  }
}

TEST(CloudCompletion, OneRetryWhenTheProviderAsksForAShortWait) {
  auto& server = Server::get();
  test_support::LogCapture log;
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    std::expected<std::string, ProviderError> expected;
    std::size_t requests;
    // Only a lower bound on the time is checked, since a busy machine can make a call slower but
    // never shorten the wait.
    std::chrono::milliseconds at_least;
  };
  // A retry follows 429, 502, 503 or 504, but not 500. With Retry-After 1 the wait is a full
  // second; with no header, or with a date, it is at least 500 ms. Waits of 6 and 30 seconds are
  // declined, and the first error comes back after one request. When the second try fails as well,
  // its error is the one reported: "still busy", not "busy".
  const Case cases[] = {
      {"503 then 200 after Retry-After 1", {{503, "busy", "1"}, {200, kOk}}, " done ", 2, 1000ms},
      {"503 twice", {{503, "busy", "0"}, {503, "still busy"}}, std::unexpected(ProviderError::refused(503, "still busy")), 2, 0ms},
      {"429 asking for 30 s", {{429, "slow down", "30"}}, std::unexpected(ProviderError::rate_limited()), 1, 0ms},
      {"429 without Retry-After", {{429, "slow down"}, {200, kOk}}, " done ", 2, 500ms},
      {"504 with a date", {{504, "gw", "Wed, 21 Oct 2015 07:28:00 GMT"}, {200, kOk}}, " done ", 2, 500ms},
      {"502 asking for 6 s", {{502, "bad gateway", "6"}}, std::unexpected(ProviderError::refused(502, "bad gateway")), 1, 0ms},
      {"500 is not retried", {{500, "oops"}}, std::unexpected(ProviderError::refused(500, "oops")), 1, 0ms},
      {"401", {{401, "who?"}}, std::unexpected(ProviderError::bad_key()), 1, 0ms},
      {"404", {{404, "no model"}}, std::unexpected(ProviderError::model_unavailable("no model")), 1, 0ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script(c.replies);
    const auto start = std::chrono::steady_clock::now();
    auto text = providers::complete({"openai", std::nullopt, "s", "u"}, key("sk-secret-value"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, c.at_least);
    EXPECT_EQ(text, c.expected);
    // Catches a surplus retry even when the final result happens to be right.
    EXPECT_EQ(server.seen().size(), c.requests);
  }
  // (The retry's own line is at Debug, below what the log keeps; the waits above show it.)
  for (const auto& line : log.lines()) EXPECT_EQ(line.message.find("sk-secret-value"), std::string::npos);
}

TEST(CloudCompletion, LookupFailuresSendNothing) {
  auto& server = Server::get();
  // An empty script still clears the record, so the check at the end sees only this test's
  // requests.
  server.script({});
  bool key_read = false;
  // Finds no key, which is an empty optional and not an error. The flag shows whether the reader
  // was called at all.
  auto reader = [&](const std::string&) -> std::expected<std::optional<std::string>, ProviderError> {
    key_read = true;
    return std::optional<std::string>{};
  };
  EXPECT_EQ(providers::complete({"nobody", std::nullopt, "s", "u"}, reader), std::unexpected(ProviderError::unknown_provider()));
  // An unknown provider has to be turned down before its key is looked up.
  EXPECT_FALSE(key_read);
  EXPECT_EQ(providers::complete({"openai", std::nullopt, "s", "u"}, reader), std::unexpected(ProviderError::no_key()));
  EXPECT_TRUE(key_read);
  EXPECT_TRUE(server.seen().empty());
}

TEST(CloudCompletion, ARepliesThatAreNotJsonOrNotUtf8) {
  auto& server = Server::get();
  server.script({{200, "<html>oops</html>"}});
  auto text = providers::complete({"openai", std::nullopt, "s", "u"}, key("k"));
  ASSERT_FALSE(text);
  // Only the kind is fixed here; the detail need only be present, so its wording is free to
  // change.
  EXPECT_EQ(text.error().kind, ProviderError::Kind::BadResponse);
  EXPECT_FALSE(text.error().detail.empty());

  server.script({{500, "bad \xff byte"}});
  // The byte FF cannot occur in UTF-8. It comes back as EF BF BD, the encoding of the replacement
  // character U+FFFD, with the text around it kept.
  EXPECT_EQ(providers::complete({"openai", std::nullopt, "s", "u"}, key("k")),
            std::unexpected(ProviderError::refused(500, "bad \xEF\xBF\xBD byte")));
}

TEST(CloudCompletion, RepliesThatCannotBeReadToTheirEndAreBadResponses) {
  auto& server = Server::get();
  struct Case {
    const char* name;
    Reply reply;
    std::string_view begins;
  };
  // The last case pairs status 500 with an endless body and still expects BadResponse, so the size
  // limit takes precedence over the status.
  const Case cases[] = {
      {"cut off", {200, R"({"choices":[{"mess)", "", Reply::Shape::cut_off}, providers::kReplyCutOff},
      {"200 MB", {200, "", "", Reply::Shape::endless}, providers::kReplyTooLarge},
      {"an error page of 200 MB", {500, "", "", Reply::Shape::endless}, providers::kReplyTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.script({c.reply});
    const auto start = std::chrono::steady_clock::now();
    auto text = providers::complete({"openai", std::nullopt, "s", "u"}, key("k"));
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().kind, ProviderError::Kind::BadResponse);
    // Compares only the beginning, which leaves room for further detail after the fixed text.
    EXPECT_TRUE(text.error().detail.starts_with(c.begins)) << text.error().detail;
    // Shows that the client gives up early on a reply it cannot finish instead of hanging on it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  }
}

TEST(CloudCompletion, CancellingDuringTheRetryWaitAnswersAtOnceAndSendsNoMore) {
  auto& server = Server::get();
  // The reply asks for a 3 s wait and the cancel comes after 300 ms, so the call is cancelled in
  // the middle of the wait. A second reply is ready in case a retry is sent after all.
  server.script({{503, "busy", "3"}, {200, kOk}});
  runtime::CancelToken token;
  // The thread uses `token` by reference, so it has to be joined before the token goes out of
  // scope.
  std::thread canceller([&] {
    std::this_thread::sleep_for(300ms);
    token.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto text = providers::complete_or_cancel({"openai", std::nullopt, "s", "u"}, key("k"), token);
  canceller.join();
  // Half of the requested wait, so the call cannot have slept to the end and only then noticed the
  // cancel.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1500ms);
  EXPECT_EQ(text, std::unexpected(ProviderError::cancelled()));
  // Sleeps past the moment the retry was due, so a request sent late in the background would be
  // counted below.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(server.seen().size(), 1u);

  // A pass cancelled before the call sends nothing at all.
  server.script({{200, kOk}});
  // Uses the same token, which stays cancelled after the first part.
  EXPECT_EQ(providers::complete_or_cancel({"openai", std::nullopt, "s", "u"}, key("k"), token),
            std::unexpected(ProviderError::cancelled()));
  // Leaves a stray request time to arrive before the record is checked.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(server.seen().empty());
}

}  // namespace
