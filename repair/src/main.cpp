// murrelet-repair: serves device-listing, model-load and completion requests
// of the desktop program, one JSON object a line on standard input and
// output, with a local language model on the GPU.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "command_line.h"
#include "engine.h"
#include "serve.h"

namespace {

// Protocol lines get a descriptor of their own, and standard output is
// pointed at standard error, so nothing the model library prints can ever
// land between two protocol lines.
int claim_protocol_output() {
  int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (protocol_fd < 0) return STDOUT_FILENO;
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  return protocol_fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto idle_secs = command_line::parse_idle_secs(args);
  if (!idle_secs) {
    std::fprintf(stderr, "%s\n", command_line::usage_line.data());
    return 2;
  }

  // A closed output must show up as a failed write (and a quiet exit), not
  // as a signal.
  std::signal(SIGPIPE, SIG_IGN);

  engine::Engine engine;
  serve::Options options;
  options.input_fd = STDIN_FILENO;
  options.output_fd = claim_protocol_output();
  options.idle_secs = *idle_secs;
  // The end of input ends the process at once, even mid-request; the model
  // is not released, the library's threads may still be busy.
  options.on_input_end = [] { std::_Exit(0); };

  serve::Outcome outcome;
  try {
    outcome = serve::serve(options, [&engine](const protocol::Request& request, const serve::HeartbeatFn& beat) {
      return engine.handle(request, beat);
    });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "murrelet-repair: internal error: %s\n", e.what());
    std::_Exit(1);
  }
  if (outcome == serve::Outcome::IdleLimitReached)
    std::fprintf(stderr, "murrelet-repair: %llus idle, leaving\n", static_cast<unsigned long long>(*idle_secs));
  // Leave without tearing down the model library under its worker threads.
  std::fflush(stderr);
  std::_Exit(0);
}
