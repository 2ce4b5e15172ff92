#include "platform/http.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::http::BodyStream;
using platform::http::Client;
using platform::http::ClientConfig;
using platform::http::Error;
using platform::http::Request;

namespace {

// A loopback server run by the test; handlers that stall wait for `release`.
struct Loopback {
  // The server can be passed in so that the TLS test may supply an SSLServer.
  explicit Loopback(std::unique_ptr<httplib::Server> s = std::make_unique<httplib::Server>())
      : server(std::move(s)) {}
  ~Loopback() { stop(); }

  void start() {
    // Binding comes before the thread starts, so the port is known and url() works as soon as
    // start() returns.
    port = server->bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    thread = std::thread([this] { server->listen_after_bind(); });
    // A stop before the server runs would be lost and leave its thread in accept().
    while (!server->is_running()) std::this_thread::sleep_for(1ms);
  }
  // `released` is set first, because a handler still in stall() would hold up the join. After an
  // explicit stop() the thread is no longer joinable, so the destructor's call does not stop the
  // server twice.
  void stop() {
    released = true;
    if (thread.joinable()) {
      server->stop();
      thread.join();
    }
  }
  // Sleeps until released (or `limit` passes) so a handler can stall.
  void stall(std::chrono::milliseconds limit = 20s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!released && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  }
  std::string url(const std::string& path, const char* scheme = "http") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + path;
  }

  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  int port = 0;
  std::atomic<bool> released{false};
};

std::shared_ptr<Client> client(ClientConfig config = {}) {
  auto made = Client::create(std::move(config));
  EXPECT_TRUE(made.has_value());
  return *made;
}

// httplib answers ranges on its own; the tests script their answers themselves.
void keep_ranges_to_ourselves(const httplib::Request& req) { const_cast<httplib::Request&>(req).ranges.clear(); }

// Repeats the 23 letters a to w. 65,536 leaves a remainder of 9 when divided by 23, so a second 64
// KiB piece would begin with 'j' instead of 'a', and swapped pieces would not compare equal.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 23);
  return s;
}

// A 404 must come back as a value, not as an Error, from both send() and open(). The three
// requests also tell a missing range from one that starts at 0.
TEST(Http, SendsRangeOnlyWhenAskedAndTreatsEveryStatusAsAResponse) {
  Loopback lo;
  std::vector<std::string> ranges;
  std::mutex lock;
  lo.server->Get("/file", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard g(lock);
    ranges.push_back(req.has_header("Range") ? req.get_header_value("Range") : "<none>");
    keep_ranges_to_ourselves(req);
    res.status = 404;
    res.set_content("not here", "text/plain");
  });
  lo.start();
  auto c = client();
  Request with_range{.url = lo.url("/file"), .range_from = 1048576};
  auto a = c->send(with_range);
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, "not here");
  EXPECT_EQ(a->header("content-type"), "text/plain");

  auto b = c->open(Request{.url = lo.url("/file")});
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ((*b)->status(), 404);
  // "not here" is 8 bytes long, and the length is available before next() is called.
  EXPECT_EQ((*b)->content_length(), 8u);

  auto zero = c->send(Request{.url = lo.url("/file"), .range_from = 0});
  ASSERT_TRUE(zero);
  std::lock_guard g(lock);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=1048576-", "<none>", "bytes=0-"}));
}

// The chain takes two hops, first by a full URL and then by a bare path with a 307, and both calls
// must report just the last response. /loop points at itself and so runs past the default limit of
// 10.
TEST(Http, FollowsRedirectsUpToTheLimit) {
  Loopback lo;
  lo.server->Get("/a", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(lo.url("/b")); });
  lo.server->Get("/b", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/c", 307); });
  lo.server->Get("/c", [](const httplib::Request&, httplib::Response& res) { res.set_content("arrived", "text/plain"); });
  lo.server->Get("/loop", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
  lo.start();
  auto c = client();
  auto sent = c->send(Request{.url = lo.url("/a")});
  ASSERT_TRUE(sent) << sent.error().message;
  EXPECT_EQ(sent->status, 200);
  EXPECT_EQ(sent->body, "arrived");

  auto streamed = c->open(Request{.url = lo.url("/a")});
  ASSERT_TRUE(streamed) << streamed.error().message;
  EXPECT_EQ((*streamed)->status(), 200);
  auto chunk = (*streamed)->next(5s);
  EXPECT_EQ(chunk.bytes, "arrived");

  auto looped = c->open(Request{.url = lo.url("/loop")});
  // No response of the loop counts as final, so open() itself fails instead of handing out a
  // stream.
  ASSERT_FALSE(looped);
  EXPECT_NE(looped.error().message.find("redirect"), std::string::npos) << looped.error().message;
}

// Three pieces of 65,536 bytes hold 196,608, so 200,000 bytes need at least four and the order of
// the pieces matters.
TEST(Http, StreamsABodyInPiecesOfAtMost64KiBThenEnds) {
  Loopback lo;
  const std::string body = pattern(200'000);
  lo.server->Get("/big", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/octet-stream");
  });
  lo.start();
  // The client is a temporary and may be gone after this statement. The stream works on without
  // it, because the reader thread holds the transfer and its own copy of the time-outs.
  auto stream = client()->open(Request{.url = lo.url("/big")});
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->content_length(), 200'000u);
  std::string got;
  for (;;) {
    auto chunk = (*stream)->next(5s);
    if (chunk.kind != BodyStream::Chunk::Kind::data) {
      EXPECT_EQ(chunk.kind, BodyStream::Chunk::Kind::end) << chunk.error;
      break;
    }
    EXPECT_FALSE(chunk.bytes.empty());
    EXPECT_LE(chunk.bytes.size(), 65'536u);
    got += chunk.bytes;
  }
  EXPECT_EQ(got, body);
  auto after = (*stream)->next(100ms);
  EXPECT_EQ(after.kind, BodyStream::Chunk::Kind::failed);
  EXPECT_EQ(after.error, "the reader thread vanished");
}

// Tells two time-outs apart: when next() gives up after its own wait the stream stays usable,
// while the idle limit ends the transfer.
TEST(Http, AStalledBodyTimesOutPerWaitThenFailsAfterTheIdleLimit) {
  Loopback lo;
  lo.server->Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
    // Announces 100 bytes but sends 10 and then stalls, so the transfer cannot end in the regular
    // way.
    res.set_content_provider(100, "application/octet-stream", [&](size_t, size_t, httplib::DataSink& sink) {
      sink.write("0123456789", 10);
      lo.stall();
      return false;
    });
  });
  lo.start();
  ClientConfig config;
  config.timeouts.idle = 1500ms;
  auto stream = client(config)->open(Request{.url = lo.url("/stall")});
  ASSERT_TRUE(stream) << stream.error().message;
  EXPECT_EQ((*stream)->next(2s).bytes, "0123456789");
  EXPECT_EQ((*stream)->next(200ms).kind, BodyStream::Chunk::Kind::timed_out);
  EXPECT_EQ((*stream)->next(200ms).kind, BodyStream::Chunk::Kind::timed_out);
  BodyStream::Chunk last{BodyStream::Chunk::Kind::timed_out, {}, {}};
  // Up to 40 waits of 250 ms allow 10 s for the failure to show, since on_progress notices the
  // limit only when it is next called. The handler stalls for up to 20 s, so it does not end the
  // transfer first.
  for (int i = 0; i < 40 && last.kind != BodyStream::Chunk::Kind::failed; ++i) last = (*stream)->next(250ms);
  EXPECT_EQ(last.kind, BodyStream::Chunk::Kind::failed);
  EXPECT_NE(last.error.find("no data received for 1500 ms"), std::string::npos) << last.error;
}

// The limit is reached by two routes: open() keeps its own deadline while it waits for the
// headers, and send() relies on on_progress.
TEST(Http, NoHeadersWithinTheResponseTimeOutIsAnError) {
  Loopback lo;
  lo.server->Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    lo.stall();
    res.set_content("late", "text/plain");
  });
  lo.start();
  ClientConfig config;
  config.timeouts.response = 300ms;
  auto c = client(config);
  auto opened = c->open(Request{.url = lo.url("/slow")});
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind, Error::Kind::timeout);
  EXPECT_EQ(opened.error().message, "no response within 300 ms");
  auto sent = c->send(Request{.url = lo.url("/slow")});
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Error::Kind::timeout);

  // Nothing is expected to listen on port 1, so the connection is refused, which must be reported
  // as `connect` and not as `timeout`.
  auto refused = client()->send(Request{.url = "http://127.0.0.1:1/"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, Error::Kind::connect);
}

TEST(Http, CancellingASendEndsItAndDroppingAStreamReleasesTheConnection) {
  Loopback lo;
  std::atomic<bool> provider_ended{false};
  lo.server->Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
      std::string piece(65'536, 'x');
      while (!lo.released) {
        // A failed write is how the server learns that the client has hung up. If that never
        // happens, `released` still ends the loop at shutdown.
        if (!sink.write(piece.data(), piece.size())) break;
        std::this_thread::sleep_for(5ms);
      }
      provider_ended = true;
      return false;
    });
  });
  lo.start();
  auto c = client();
  runtime::CancelToken token;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    token.cancel();
  });
  // max_body_bytes stays 0 and there is no total limit, so the token is what ends this endless
  // body.
  auto sent = c->send(Request{.url = lo.url("/endless")}, &token);
  // Joined before the assertion: a failing ASSERT returns from the test, and destroying a joinable
  // std::thread terminates the program.
  canceller.join();
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().kind, Error::Kind::cancelled);

  provider_ended = false;
  {
    // Leaving this block destroys the stream while its reader thread is still receiving.
    auto stream = c->open(Request{.url = lo.url("/endless")});
    ASSERT_TRUE(stream);
    EXPECT_EQ((*stream)->next(5s).kind, BodyStream::Chunk::Kind::data);
  }
  // Waits up to 10 s (1000 * 10 ms), as the server notices the closed connection only at a later
  // write.
  for (int i = 0; i < 1000 && !provider_ended; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(provider_ended) << "the server kept sending to a dropped stream";
}

TEST(Http, AnUnreadStreamHoldsOnlyABoundedQueue) {
  Loopback lo;
  // 256 MiB, against a queue of 4 chunks that holds at most 4 * 64 KiB = 256 KiB.
  constexpr std::size_t kTotal = 256u << 20;
  std::atomic<std::size_t> sent{0};
  lo.server->Get("/flood", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/octet-stream",
                             [&](size_t offset, size_t length, httplib::DataSink& sink) {
                               static const std::string piece(1 << 20, 'y');
                               std::size_t n = std::min(length, piece.size());
                               if (!sink.write(piece.data(), n)) return false;
                               // Counts what the server managed to write, which shows how far an
                               // unread stream lets it run ahead.
                               sent = offset + n;
                               return true;
                             });
  });
  lo.start();
  auto stream = client()->open(Request{.url = lo.url("/flood")}, nullptr, 4);
  ASSERT_TRUE(stream);
  std::this_thread::sleep_for(700ms);
  // Four queued pieces plus what the sockets hold, far below the whole body.
  EXPECT_LT(sent.load(), kTotal / 4);
  std::size_t got = 0;
  for (;;) {
    auto chunk = (*stream)->next(5s);
    if (chunk.kind != BodyStream::Chunk::Kind::data) {
      EXPECT_EQ(chunk.kind, BodyStream::Chunk::Kind::end) << chunk.error;
      break;
    }
    got += chunk.bytes.size();
  }
  // Holding the server back may delay bytes but must not lose them, so the total has to match
  // exactly.
  EXPECT_EQ(got, kTotal);
}

// The host ends in .invalid, a domain reserved never to resolve, so the upload can succeed only if
// its base URL is rewritten to the loopback server. One form part comes from memory and the other
// from a file.
TEST(Http, PostsMultipartFormsAndRewritesBaseUrlsForTests) {
  Loopback lo;
  std::string seen;
  lo.server->Post("/v1/upload", [&](const httplib::Request& req, httplib::Response& res) {
    auto file = req.get_file_value("file");
    seen = req.get_file_value("model").content + "|" + file.filename + "|" + file.content_type + "|" + file.content;
    res.set_content(R"({"text":"ok"})", "application/json");
  });
  lo.start();
  fs::path dir = fs::temp_directory_path() / ("http-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  { std::ofstream(dir / "a.flac") << "fLaC-bytes"; }
  ClientConfig config;
  // Has to follow start(), since the replacement URL contains the port.
  config.test_base_urls = {{"https://api.example.invalid", lo.url("")}};
  auto c = client(config);
  Request post{.method = "POST", .url = "https://api.example.invalid/v1/upload"};
  post.form = {{.name = "model", .data = "whisper-1"},
               {.name = "file", .file = dir / "a.flac", .filename = "a.flac", .content_type = "audio/flac"}};
  auto answer = c->send(post);
  // Removed before the assertions, because a failing ASSERT would leave the directory behind.
  fs::remove_all(dir);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, R"({"text":"ok"})");
  EXPECT_EQ(seen, "whisper-1|a.flac|audio/flac|fLaC-bytes");
}

TEST(Http, TlsPeersAreVerifiedAgainstTheTrustedBundle) {
  fs::path dir = fs::temp_directory_path() / ("http-tls-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // A self-signed certificate is its own issuer, so the same file can serve as the CA bundle
  // below. The subjectAltName entry matches the IP address in the URL, which libcurl checks along
  // with the issuer.
  std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                     "-addext subjectAltName=IP:127.0.0.1 -keyout '" + (dir / "key.pem").string() +
                     "' -out '" + (dir / "cert.pem").string() + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(make.c_str()), 0);
  Loopback lo(std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str()));
  lo.server->Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("hi", "text/plain"); });
  lo.start();

  // This client uses the system's bundle, which does not contain the new certificate, so the
  // handshake must fail. The second client differs only in the bundle it is given.
  auto untrusted = client()->send(Request{.url = lo.url("/hello", "https")});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().kind, Error::Kind::tls) << untrusted.error().message;

  ClientConfig config;
  config.test_ca_file = dir / "cert.pem";
  auto trusted = client(config)->send(Request{.url = lo.url("/hello", "https")});
  ASSERT_TRUE(trusted) << trusted.error().message;
  EXPECT_EQ(trusted->body, "hi");
  lo.stop();
  fs::remove_all(dir);
}

}  // namespace
