// A stand-in for murrelet-repair in the client's tests. It speaks the real
// protocol over its pipes and behaves as MURRELET_STANDIN says:
//   answer          heartbeat, then a proper answer to every request
//   hang            read the request, then never answer
//   crash           read the request, then exit with status 3
//   wrong-id        answer with another id first, then with the right one
//   beat            heartbeats every MURRELET_STANDIN_BEAT_MS, never an answer
//   fail-load       answer "complete" and "load" with a modelLoadFailed failure
//   leave           answer, then exit
// Every start and every request line is appended to MURRELET_STANDIN_LOG.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "protocol.h"

namespace {

std::string env(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value ? value : fallback;
}

void note(const std::string& text) {
  const std::string path = env("MURRELET_STANDIN_LOG");
  if (path.empty()) return;
  std::ofstream(path, std::ios::app) << text << "\n";
}

void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

protocol::Result answer_for(const protocol::Op& op) {
  if (std::holds_alternative<protocol::op::Devices>(op)) {
    protocol::answer::Devices devices;
    if (env("MURRELET_STANDIN_GPU") == "1")
      devices.devices.push_back({1, "Vulkan0", "Stand-in GPU", 8ull << 30, false});
    return devices;
  }
  if (std::holds_alternative<protocol::op::Load>(op)) return protocol::answer::Loaded{"Stand-in GPU", 0.5f};
  const auto& complete = std::get<protocol::op::Complete>(op);
  return protocol::answer::Completed{"repaired: " + complete.user, 7, 0.25f, 0.125f};
}

}  // namespace

int main() {
  const std::string mode = env("MURRELET_STANDIN", "answer");
  note("start " + std::to_string(::getpid()));
  std::fprintf(stderr, "murrelet-repair: stand-in started in mode %s\n", mode.c_str());
  std::fprintf(stderr, "ggml_stand_in: library chatter\n");
  std::fflush(stderr);

  std::string line;
  while (std::getline(std::cin, line)) {
    note("request " + line);
    auto request = protocol::decode_request(line);
    if (!request) continue;
    const auto id = request->id;
    if (mode == "hang") {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (mode == "crash") std::_Exit(3);
    if (mode == "beat") {
      const int every = std::atoi(env("MURRELET_STANDIN_BEAT_MS", "100").c_str());
      for (std::uint64_t n = 1;; ++n) {
        say(protocol::encode(protocol::Heartbeat{id, n}));
        std::this_thread::sleep_for(std::chrono::milliseconds(every));
      }
    }
    say("not a protocol line\n");
    say(protocol::encode(protocol::Heartbeat{id + 1, 1}));
    say(protocol::encode(protocol::Heartbeat{id, 1}));
    if (mode == "wrong-id")
      say(protocol::encode(protocol::Response{id + 100, protocol::answer::Completed{"not yours", 1, 0, 0}}));
    if (mode == "fail-load" && !std::holds_alternative<protocol::op::Devices>(request->op)) {
      say(protocol::encode(protocol::Response{
          id, std::unexpected(protocol::Failure{protocol::FailureKind::ModelLoadFailed, "stand-in will not load"})}));
      continue;
    }
    say(protocol::encode(protocol::Response{id, answer_for(request->op)}));
    if (mode == "leave") return 0;
  }
  return 0;
}
