// The helper's parts that need no model library: command line, path
// comparison, reply budget and the request loop driven with a stand-in engine.
#include <atomic>
#include <csignal>
#include <memory>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "budget.h"
#include "command_line.h"
#include "model_path.h"
#include "protocol.h"
#include "serve.h"

namespace {

// The table covers both ends of the range: 18446744073709551615 is the largest 64-bit value and
// must parse, one more must be refused. A dangling flag, a stray word and the "=" form each make
// the whole command line invalid.
TEST(CommandLine, IdleSeconds) {
  using V = std::vector<std::string_view>;
  struct Case {
    V args;
    std::optional<std::uint64_t> idle;
  } cases[] = {
      {{}, 90},
      {{"--idle-secs", "5"}, 5},
      {{"--idle-secs", "5", "--idle-secs", "7"}, 7},
      {{"--idle-secs", "+5"}, 5},
      {{"--idle-secs", "0"}, 0},
      {{"--idle-secs", "18446744073709551615"}, 18446744073709551615ull},
      {{"--idle-secs", "18446744073709551616"}, std::nullopt},
      {{"--idle-secs", "-5"}, std::nullopt},
      {{"--idle-secs", "5s"}, std::nullopt},
      {{"--idle-secs", ""}, std::nullopt},
      {{"--idle-secs", "+"}, std::nullopt},
      {{"--idle-secs", "++5"}, std::nullopt},
      {{"--idle-secs", " 5"}, std::nullopt},
      {{"--idle-secs"}, std::nullopt},
      {{"--idle-secs=5"}, std::nullopt},
      {{"--idle"}, std::nullopt},
      {{"5"}, std::nullopt},
      {{"--idle-secs", "5", "extra"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The last argument labels a failure; the empty list needs its own label because back() on it
    // is undefined.
    EXPECT_EQ(command_line::parse_idle_secs(c.args), c.idle) << (c.args.empty() ? "" : c.args.back());
  }
}

// The cases expect doubled slashes, inner "." parts and a trailing slash to make no difference. A
// ".." is not resolved, a leading "./" counts, and letter case matters.
TEST(ModelPath, ComponentsDecideSameness) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/m/model.gguf", "/m/model.gguf", true},
      {"/m//model.gguf", "/m/model.gguf", true},
      {"/m/./model.gguf", "/m/model.gguf", true},
      {"/m/dir/", "/m/dir", true},
      {"//m/model.gguf", "/m/model.gguf", true},
      {"/m/../m/model.gguf", "/m/model.gguf", false},
      {"m/model.gguf", "/m/model.gguf", false},
      {"./model.gguf", "model.gguf", false},
      {"a/./b", "a/b", true},
      {"/m/Model.gguf", "/m/model.gguf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(model_path::same(c.a, c.b), c.same) << c.a << " vs " << c.b;
}

TEST(ReplyBudget, LimitsAndBudget) {
  using protocol::FailureKind;
  // The kind field is compared just for the rows without a budget; the others leave it at its
  // default.
  struct Case {
    std::uint64_t p, u;
    std::optional<std::uint64_t> budget;
    FailureKind kind;
  } cases[] = {
      {300, 10, 84, {}},
      {2000, 2000, 2096, {}},
      {2016, 2016, 2080, {}},  // P + U = 4032: still served
      {2017, 2016, std::nullopt, FailureKind::TooLong},
      {4032, 0, 64, {}},
      {1, 0, 64, {}},
      {0, 5, std::nullopt, FailureKind::BadResponse},
  };
  for (const auto& c : cases) {
    auto budget = engine::reply_budget(c.p, c.u);
    if (c.budget) {
      // Asserted rather than expected, because the next line dereferences the result.
      ASSERT_TRUE(budget.has_value()) << c.p << "+" << c.u;
      EXPECT_EQ(*budget, *c.budget) << c.p << "+" << c.u;
    } else {
      ASSERT_FALSE(budget.has_value()) << c.p << "+" << c.u;
      EXPECT_EQ(budget.error().kind, c.kind);
    }
  }
  EXPECT_EQ(engine::reply_budget(2017, 2016).error().detail,
            "a 2017-token window and its reply do not fit the local model's 4096");
  EXPECT_EQ(engine::reply_budget(0, 1).error().detail, "the window has no tokens");
}

TEST(Serve, BlankLinesAndIdleDeadline) {
  // Blankness goes beyond ASCII: no-break space, em space and ideographic space count as blank,
  // while the zero-width space U+200B below counts as text.
  for (const char* blank : {"", "  ", "\t\r", "\u00a0\u2003\u3000"}) EXPECT_TRUE(serve::is_blank(blank)) << blank;
  for (const char* text : {"x", " {} ", "\u200b"}) EXPECT_FALSE(serve::is_blank(text)) << text;

  const auto now = std::chrono::steady_clock::now();
  EXPECT_EQ(serve::idle_deadline(now, 0), now);
  EXPECT_EQ(serve::idle_deadline(now, 90), now + std::chrono::seconds(90));
  // So many seconds do not fit the clock's range, so the expected answer is no deadline at all
  // instead of a wrapped one in the past.
  EXPECT_FALSE(serve::idle_deadline(now, 18446744073709551615ull).has_value());
}

// A pipe pair standing in for the helper's standard input and output.
struct Pipes {
  // -1 marks an end that is not open; a test that closes an end itself must store -1 there, or the
  // destructor would close that number a second time.
  int in[2]{-1, -1};
  int out[2]{-1, -1};
  Pipes() {
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
  }
  ~Pipes() {
    for (int fd : {in[0], in[1], out[0], out[1]})
      if (fd >= 0) ::close(fd);
  }
  // The text is written before the loop under test starts reading, so it has to fit in the pipe's
  // buffer. A failed assertion leaves just this function, not the calling test.
  void send(const std::string& text) { ASSERT_EQ(::write(in[1], text.data(), text.size()), (ssize_t)text.size()); }
  // The write end is closed first: while it stays open, read would block after the last byte
  // instead of returning 0. Nothing can be written to the pipe afterwards.
  std::vector<std::string> output_lines() {
    ::close(out[1]);
    out[1] = -1;
    std::string all;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(out[0], buffer, sizeof buffer)) > 0) all.append(buffer, (std::size_t)got);
    std::vector<std::string> lines;
    std::size_t start = 0;
    // For "ab\ncd\n" this collects "ab" and "cd" and leaves start at 6, the full size; a smaller
    // start means an unfinished last line.
    for (auto end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      lines.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    EXPECT_EQ(start, all.size()) << "output ends in the middle of a line";
    return lines;
  }
};

TEST(Serve, AnswersInOrderWithHeartbeatsAndProtocolFailures) {
  Pipes pipes;
  // Shared ownership lets the callback keep the flag alive even if it runs after the test has
  // returned.
  auto input_ended = std::make_shared<std::atomic<bool>>(false);
  // Two requests arrive while the first is still being served.
  pipes.send("{\"id\":1,\"op\":\"load\",\"model\":\"/slow\"}\r\n{\"id\":2,\"op\":\"devices\"}\n   \n\n"
             "{\"id\":\"x\"}\n{\"id\":3,\"op\":\"dance\"}\n{\"id\":4,\"op\":\"devices\"}\n");
  // The idle limit is one second, so the test ends soon after the last request although the input
  // stays open.
  serve::Options options{pipes.in[0], pipes.out[1], 1, [input_ended] { *input_ended = true; }};
  std::vector<std::uint64_t> served;
  auto outcome = serve::serve(options, [&](const protocol::Request& request, const serve::HeartbeatFn& beat) {
    served.push_back(request.id);
    if (request.id == 1) {
      // Many calls, spread over more than 500 ms: at most one line per 500 ms.
      for (int i = 0; i < 12; ++i) {
        // Twelve beats 60 ms apart span about 720 ms: the first is written at once and one more
        // after 500 ms, which gives the two heartbeat lines expected for request 1.
        beat();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
      }
      return protocol::Result(protocol::answer::Loaded{"gpu", 0.5f});
    }
    beat();
    return protocol::Result(protocol::answer::Devices{true, {}});
  });
  EXPECT_EQ(outcome, serve::Outcome::IdleLimitReached);
  EXPECT_FALSE(*input_ended);  // the input is still open
  // Let the reader see the end of its input before the pipes go away.
  ::close(pipes.in[1]);
  pipes.in[1] = -1;
  // Waits up to 2 seconds, in steps of 10 ms, for the callback.
  for (int i = 0; i < 200 && !*input_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(*input_ended);
  // The line with a text id and the one with the unknown operation never reach the handler; they
  // are answered by the loop itself.
  EXPECT_EQ(served, (std::vector<std::uint64_t>{1, 2, 4}));

  auto lines = pipes.output_lines();
  std::vector<std::string> expected = {
      R"({"id":1,"heartbeat":1})",
      R"({"id":1,"heartbeat":2})",
      R"({"id":1,"result":{"Ok":{"loaded":{"device":"gpu","seconds":0.5}}}})",
      R"({"id":2,"heartbeat":1})",
      R"({"id":2,"result":{"Ok":{"devices":{"gpuRuntime":true,"devices":[]}}}})",
  };
  // Five lines for requests 1 and 2, two failures and the heartbeat of request 4 must be there
  // before lines[7] may be read.
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 5), expected);
  // Without a usable number the failure carries id 0, whereas the unknown operation below still
  // reports its own id 3.
  auto bad_id = protocol::decode_response(lines[5]);
  ASSERT_TRUE(bad_id.has_value());
  EXPECT_EQ(bad_id->id, 0u);
  EXPECT_EQ(bad_id->result.error().kind, protocol::FailureKind::Protocol);
  auto bad_op = protocol::decode_response(lines[6]);
  ASSERT_TRUE(bad_op.has_value());
  EXPECT_EQ(bad_op->id, 3u);
  EXPECT_NE(bad_op->result.error().detail.find("dance"), std::string::npos);
  EXPECT_EQ(lines[7], R"({"id":4,"heartbeat":1})");
}

TEST(Serve, EndOfInputAndUnreadableInputHandOver) {
  // The first round ends the input at once; the second sends a valid request followed by bytes
  // that are not UTF-8. Both are expected to finish as a closed input, well before the 30-second
  // idle limit.
  for (std::string tail : {std::string(""), std::string("{\"id\":1,\"op\":\"devices\"}\n\xff\xfe\n")}) {
    Pipes pipes;
    std::atomic<bool> input_ended{false};
    pipes.send(tail);
    ::close(pipes.in[1]);
    pipes.in[1] = -1;
    serve::Options options{pipes.in[0], pipes.out[1], 30, [&] { input_ended = true; }};
    auto outcome = serve::serve(options, [](const protocol::Request&, const serve::HeartbeatFn&) {
      return protocol::Result(protocol::answer::Devices{true, {}});
    });
    EXPECT_TRUE(input_ended);
    EXPECT_EQ(outcome, serve::Outcome::InputClosed);
  }
}

TEST(Serve, FailedResponseWriteEndsTheLoop) {
  Pipes pipes;
  ::close(pipes.out[0]);
  // With the read end gone, writes to the output fail with EPIPE.
  pipes.out[0] = -1;
  // The default action of SIGPIPE would end the test process before the write could return its
  // error.
  std::signal(SIGPIPE, SIG_IGN);
  pipes.send("{\"id\":1,\"op\":\"devices\"}\n");
  auto input_ended = std::make_shared<std::atomic<bool>>(false);
  serve::Options options{pipes.in[0], pipes.out[1], 30, [input_ended] { *input_ended = true; }};
  auto outcome = serve::serve(options, [](const protocol::Request&, const serve::HeartbeatFn& beat) {
    beat();  // a failed heartbeat write is ignored
    return protocol::Result(protocol::answer::Devices{true, {}});
  });
  EXPECT_EQ(outcome, serve::Outcome::WriteFailed);
  ::close(pipes.in[1]);
  pipes.in[1] = -1;
  // Gives the reader time to see the end of input before the destructor closes its descriptor.
  for (int i = 0; i < 200 && !*input_ended; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace
