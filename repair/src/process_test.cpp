// The real murrelet-repair process, driven over its pipes with the tiny
// GGUF models written at build time. "On this machine as it is" there is no
// GPU; Mesa's lavapipe made visible with GGML_VK_VISIBLE_DEVICES=0 stands
// in for one.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "protocol.h"

// POSIX leaves this declaration to the program; the Helper constructor copies the test's own
// environment from it.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using protocol::FailureKind;

// Both paths are compiled in, so the build has to define the two macros as string literals.
const std::string helper_path = REPAIR_HELPER_PATH;
std::string model(const char* variant) { return std::string(REPAIR_GGUF_DIR) + "/tiny-" + variant + ".gguf"; }

// Slow software Vulkan builds its shaders on first use; generous limits.
constexpr auto request_limit = 240s;

// One running helper process with pipes on its three standard streams. The test's thread writes
// requests and reads replies, while a second thread drains standard error so that the helper
// cannot block on a full pipe there. The destructor kills and reaps the process unless wait_exit()
// has already collected it.
class Helper {
 public:
  Helper(std::vector<std::string> args, bool lavapipe) {
    int in[2], out[2], err[2];
    // Close-on-exec keeps the test's pipe ends out of the helper. If it inherited the write end of
    // its own input, closing in_ would never give it an end of input.
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);

    // An inherited device setting is left out first, so the lavapipe argument alone decides
    // whether the variable is set.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (!std::string_view(*e).starts_with("GGML_VK_VISIBLE_DEVICES=")) env.emplace_back(*e);
    if (lavapipe) env.emplace_back("GGML_VK_VISIBLE_DEVICES=0");
    // posix_spawn takes arrays of char* that end in a null pointer. These point into the strings
    // of env and args, which must not change or move until the spawn is done.
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    args.insert(args.begin(), helper_path);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    EXPECT_EQ(::posix_spawn(&pid_, helper_path.c_str(), &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    // With the child's ends closed on this side, the helper's exit shows up as end of file on out_
    // and err_.
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    stderr_reader_ = std::thread([this] {
      char buffer[4096];
      ssize_t got;
      while ((got = ::read(err_, buffer, sizeof buffer)) > 0) {
        std::lock_guard lock(mutex_);
        stderr_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }

  ~Helper() {
    if (in_ >= 0) ::close(in_);
    if (!exit_code_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // The process has to be gone before this join, because the reader thread leaves its loop only
    // when standard error ends. err_ in turn is closed only afterwards, as the thread reads from
    // it until then.
    if (stderr_reader_.joinable()) stderr_reader_.join();
    ::close(out_);
    ::close(err_);
  }

  // Writes the text as it stands, so a test can also send lines that encode() would never produce.
  // A short write fails the assertion.
  void send(const std::string& text) {
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void send(const protocol::Request& request) {
    auto line = protocol::encode(request);
    ASSERT_TRUE(line.has_value());
    send(*line);
  }
  void close_input() {
    ::close(in_);
    in_ = -1;
  }

  // The next output line, or nothing when the output ended or time ran out.
  std::optional<std::string> line(std::chrono::milliseconds limit = request_limit) {
    // One deadline covers the whole line, so a line arriving in pieces does not get the full limit
    // again for each piece.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // pending_ is searched before anything is read, because one read can bring several lines;
      // the surplus waits here for the next call.
      if (auto end = pending_.find('\n'); end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      ssize_t got = ::read(out_, buffer, sizeof buffer);
      // A closed pipe wakes poll() too, and read() then returns 0. An unfinished line left in
      // pending_ is not returned.
      if (got <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(got));
    }
  }

  struct Reply {
    std::vector<std::uint64_t> heartbeats;
    protocol::Response response;
  };
  // Reads heartbeats of `id` until its response; any other line fails the test.
  Reply answer(std::uint64_t id) {
    Reply reply;
    for (;;) {
      auto text = line();
      if (!text) {
        ADD_FAILURE() << "no response for request " << id << "; stderr:\n" << errors();
        return reply;
      }
      auto message = protocol::decode_message(*text);
      if (!message) {
        ADD_FAILURE() << "not a protocol line: " << *text;
        return reply;
      }
      if (auto* beat = std::get_if<protocol::Heartbeat>(&*message)) {
        EXPECT_EQ(beat->id, id);
        reply.heartbeats.push_back(beat->heartbeat);
        continue;
      }
      // A message is either a heartbeat or a response, and the heartbeats were dealt with above.
      reply.response = std::get<protocol::Response>(*message);
      EXPECT_EQ(reply.response.id, id);
      // Heartbeats count 1, 2, 3, ... for each request.
      for (std::size_t i = 0; i < reply.heartbeats.size(); ++i) EXPECT_EQ(reply.heartbeats[i], i + 1);
      return reply;
    }
  }
  Reply request(const protocol::Request& request) {
    send(request);
    return answer(request.id);
  }

  // Asks every 20 ms without blocking. A helper ended by a signal gives 128 plus the signal
  // number, as in a shell, so SIGKILL (9) gives 137. When time runs out the process is left
  // running for the destructor to kill.
  std::optional<int> wait_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        // Once the reader thread has finished, errors() holds everything the helper wrote, so
        // tests may compare the text exactly.
        if (stderr_reader_.joinable()) stderr_reader_.join();
        return exit_code_;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  // Returns a copy made under the lock, since the reader thread may be appending at the same
  // moment.
  std::string errors() {
    std::lock_guard lock(mutex_);
    return stderr_;
  }
  // The helper's own standard-error lines (the library's are left out).
  std::vector<std::string> own_lines() {
    std::vector<std::string> lines;
    std::string all = errors();
    std::size_t start = 0;
    // Only lines that end in a newline are considered; an unfinished tail is left out.
    for (auto end = all.find('\n'); end != std::string::npos; end = all.find('\n', start)) {
      auto line = all.substr(start, end - start);
      if (line.starts_with("murrelet-repair") || line.starts_with("usage: ")) lines.push_back(line);
      start = end + 1;
    }
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  std::string pending_;
  std::thread stderr_reader_;
  std::mutex mutex_;
  std::string stderr_;
  std::optional<int> exit_code_;
};

const protocol::Failure& failure_of(const Helper::Reply& reply) {
  static const protocol::Failure none{FailureKind::Unknown, "(the request succeeded)"};
  return reply.response.result ? none : reply.response.result.error();
}

TEST(RepairProcess, BadCommandLinesGetTheUsageLine) {
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"--idle-secs=5"}, {"--idle-secs", "-1"}, {"--idle-secs"}, {"--idle-secs", "5x"}, {"serve"}}) {
    // Each case must end with exit code 2, the usage line alone on standard error and nothing on
    // standard output.
    Helper helper(args, false);
    EXPECT_EQ(helper.wait_exit(10s), 2) << args[0];
    EXPECT_EQ(helper.errors(), "usage: murrelet-repair [--idle-secs N]\n");
    EXPECT_FALSE(helper.line(100ms).has_value());
  }
}

TEST(RepairProcess, LeavesWhenIdle) {
  // The option is given twice; the "1s idle" line expected below shows that the later value wins.
  Helper helper({"--idle-secs", "3", "--idle-secs", "1"}, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(helper.wait_exit(15s), 0);
  // Slightly under one second, because the helper may have begun its idle time before start was
  // taken.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(helper.own_lines(), std::vector<std::string>{"murrelet-repair: 1s idle, leaving"});
}

TEST(RepairProcess, WithoutAGpu) {
  Helper helper({"--idle-secs", "60"}, false);
  // Blank lines get no answer; a line that is not a request does.
  helper.send("\n   \n{\"id\":\"7\",\"op\":\"devices\"}\n");
  // The id in that line is a string, not a number, so it cannot be recovered and the failure comes
  // back under id 0.
  auto bad = helper.answer(0);
  EXPECT_EQ(failure_of(bad).kind, FailureKind::Protocol);

  auto devices = helper.request({1, protocol::op::Devices{}});
  ASSERT_TRUE(devices.response.result.has_value()) << helper.errors();
  // The runtime flag is expected to be true with an empty list: having a GPU runtime and having a
  // GPU are reported separately.
  EXPECT_EQ(std::get<protocol::answer::Devices>(*devices.response.result), (protocol::answer::Devices{true, {}}));

  auto load = helper.request({2, protocol::op::Load{model("hello")}});
  EXPECT_EQ(failure_of(load), (protocol::Failure{FailureKind::Unavailable, "no GPU found"}));
  auto complete = helper.request({3, protocol::op::Complete{model("hello"), "s", "u"}});
  EXPECT_EQ(failure_of(complete), (protocol::Failure{FailureKind::Unavailable, "no GPU found"}));
  // There is no GPU here either, yet the missing file is what must be reported, so the file has to
  // be looked at before the device.
  auto missing = helper.request({4, protocol::op::Load{"/nonexistent/tiny.gguf"}});
  EXPECT_EQ(failure_of(missing),
            (protocol::Failure{FailureKind::ModelLoadFailed, "the repair model file is missing: /nonexistent/tiny.gguf"}));

  helper.close_input();
  EXPECT_EQ(helper.wait_exit(10s), 0);
}

// Expects exactly one device, not integrated and with some memory. An empty result means that none
// could be read, which the caller has to check.
std::string description_of_first_gpu(Helper& helper, std::uint64_t id) {
  auto devices = helper.request({id, protocol::op::Devices{}});
  if (!devices.response.result) return {};
  const auto& list = std::get<protocol::answer::Devices>(*devices.response.result).devices;
  EXPECT_EQ(list.size(), 1u);
  if (list.empty()) return {};
  EXPECT_FALSE(list[0].integrated);
  EXPECT_GT(list[0].memory_total, 0u);
  return list[0].description;
}

TEST(RepairProcess, OnLavapipe) {
  Helper helper({"--idle-secs", "600"}, true);
  const std::string gpu = description_of_first_gpu(helper, 1);
  ASSERT_FALSE(gpu.empty()) << "lavapipe is not visible:\n" << helper.errors();

  // Load: heartbeats while loading, then the device; the same model again
  // (written differently) costs nothing.
  auto load = helper.request({2, protocol::op::Load{model("hello")}});
  ASSERT_TRUE(load.response.result.has_value()) << failure_of(load).detail;
  EXPECT_EQ(std::get<protocol::answer::Loaded>(*load.response.result).device, gpu);
  EXPECT_GE(load.heartbeats.size(), 1u);
  // The "//./" part vanishes when the path is split into components, so this names the loaded
  // model. No heartbeat may come, as nothing is loaded.
  auto again = helper.request({3, protocol::op::Load{std::string(REPAIR_GGUF_DIR) + "//./tiny-hello.gguf"}});
  ASSERT_TRUE(again.response.result.has_value());
  EXPECT_TRUE(again.heartbeats.empty());
  EXPECT_LT(std::get<protocol::answer::Loaded>(*again.response.result).seconds, 0.5f);

  // A completed answer: the two bytes of "é" arrive as separate tokens and
  // still make one character.
  auto hello = helper.request({4, protocol::op::Complete{model("hello"), "Repair the text.", "helo wrld"}});
  ASSERT_TRUE(hello.response.result.has_value()) << failure_of(hello).detail;
  auto completed = std::get<protocol::answer::Completed>(*hello.response.result);
  EXPECT_EQ(completed.text, " Hello\u00e9");
  // One token for " Hello" and one for each of the two bytes of the last character; the token that
  // ends the turn is not counted.
  EXPECT_EQ(completed.tokens, 3u);
  EXPECT_GT(completed.prompt_seconds, 0.0f);
  EXPECT_GE(hello.heartbeats.size(), 1u);  // generation alone: the model was loaded

  // Two requests written back to back are answered in order, each with its
  // own heartbeat count.
  helper.send(protocol::Request{5, protocol::op::Complete{model("eos"), "s", "u"}});
  helper.send(protocol::Request{6, protocol::op::Complete{model("hello"), "s", "u"}});
  // The eos model replaces the hello model, so request 6 has to load hello again.
  auto eos = helper.answer(5);
  ASSERT_TRUE(eos.response.result.has_value()) << failure_of(eos).detail;
  // The first token sampled already ends the turn, which makes an empty reply a success and not a
  // failure.
  EXPECT_EQ(std::get<protocol::answer::Completed>(*eos.response.result).text, "");
  EXPECT_EQ(std::get<protocol::answer::Completed>(*eos.response.result).tokens, 0u);
  EXPECT_GE(eos.heartbeats.size(), 1u);
  auto reloaded = helper.answer(6);
  ASSERT_TRUE(reloaded.response.result.has_value()) << failure_of(reloaded).detail;
  EXPECT_GE(reloaded.heartbeats.size(), 1u);

  // A model that never ends its turn stops at the budget: 2 x 0 + 64.
  auto endless = helper.request({7, protocol::op::Complete{model("endless"), "s", ""}});
  EXPECT_EQ(failure_of(endless),
            (protocol::Failure{FailureKind::Truncated, "the local model reached 64 tokens without finishing"}));
  EXPECT_GE(endless.heartbeats.size(), 1u);

  // A window too long for the context.
  std::string long_text;
  for (int i = 0; i < 2100; ++i) long_text += "a ";
  auto too_long = helper.request({8, protocol::op::Complete{model("endless"), "s", long_text}});
  EXPECT_EQ(failure_of(too_long).kind, FailureKind::TooLong);
  // The pattern leaves the token count open, because it depends on how the test model splits the
  // text.
  EXPECT_TRUE(std::regex_match(failure_of(too_long).detail,
                               std::regex(R"(a \d+-token window and its reply do not fit the local model's 4096)")))
      << failure_of(too_long).detail;

  // Failures that leave the helper serving.
  auto no_template = helper.request({9, protocol::op::Complete{model("notemplate"), "s", "u"}});
  EXPECT_EQ(failure_of(no_template).kind, FailureKind::BadResponse);
  EXPECT_TRUE(failure_of(no_template).detail.starts_with("the model has no chat template: ")) << failure_of(no_template).detail;
  EXPECT_GE(no_template.heartbeats.size(), 1u);  // it was loaded first

  // The explicit length 2 keeps the NUL byte in the string; built from the bare literal, it would
  // stop at "s".
  auto nul_with_template = helper.request({11, protocol::op::Complete{model("hello"), std::string("s\0", 2), "u"}});
  EXPECT_EQ(failure_of(nul_with_template).kind, FailureKind::BadResponse);

  // A missing file empties the engine: the next request loads again.
  auto missing = helper.request({12, protocol::op::Load{"/nonexistent/m.gguf"}});
  EXPECT_EQ(failure_of(missing).kind, FailureKind::ModelLoadFailed);
  // The helper's own program file exists but is no GGUF model, so the failure comes from loading
  // it and not from the check for a missing file.
  auto not_a_model = helper.request({13, protocol::op::Load{helper_path}});
  EXPECT_EQ(failure_of(not_a_model).kind, FailureKind::ModelLoadFailed);
  EXPECT_TRUE(failure_of(not_a_model).detail.starts_with("the repair model would not load: "))
      << failure_of(not_a_model).detail;
  auto back = helper.request({14, protocol::op::Load{model("hello")}});
  ASSERT_TRUE(back.response.result.has_value());
  EXPECT_GE(back.heartbeats.size(), 1u);

  helper.close_input();
  EXPECT_EQ(helper.wait_exit(30s), 0);
  std::vector<std::string> loads;
  for (const auto& line : helper.own_lines()) loads.push_back(line);
  const std::string loaded_hello = "murrelet-repair: loaded " + model("hello") + " on " + gpu;
  // The four loads of hello are requests 2, 6 (after eos), 11 (after notemplate) and 14 (after the
  // two failed loads). Request 11 counts because the model is loaded before its NUL byte is
  // refused.
  EXPECT_EQ(std::count(loads.begin(), loads.end(), loaded_hello), 4) << helper.errors();
  EXPECT_EQ(std::count(loads.begin(), loads.end(), "murrelet-repair: loaded " + model("eos") + " on " + gpu), 1);
}

TEST(RepairProcess, ClosingInputMidCompletionEndsQuietly) {
  Helper helper({}, true);
  std::string text;
  // A long prompt for a model that never ends its turn keeps the helper busy, so the input is
  // closed while the request is still running.
  for (int i = 0; i < 600; ++i) text += "w ";
  helper.send(protocol::Request{1, protocol::op::Complete{model("endless"), "s", text}});
  // Heartbeat 1 comes as the load starts, 2 once the prompt is in and the
  // reply is being generated.
  for (const char* expected : {R"({"id":1,"heartbeat":1})", R"({"id":1,"heartbeat":2})"}) {
    auto line = helper.line();
    ASSERT_TRUE(line.has_value()) << helper.errors();
    EXPECT_EQ(*line, expected);
  }
  helper.close_input();
  // Exit code 0 is expected even though the request was never answered.
  EXPECT_EQ(helper.wait_exit(30s), 0);
  // Whatever heartbeats were still written, no response came.
  while (auto line = helper.line(1s)) EXPECT_EQ(line->find("\"result\""), std::string::npos) << *line;
}

}  // namespace
