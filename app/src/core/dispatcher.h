#pragma once
// The one table of the page's commands: name → owner's handler, and where it
// runs: on the event-loop thread, as a short task, or on the blocking pool
// when it may take long (see the rule in platform/runtime.h).
#include <functional>
#include <span>
#include <string_view>

#include "base/command.h"

namespace dispatcher {

enum class Thread {
  main,      // the event-loop thread: instant work and window calls
  task,      // the worker pool: short work on the user's files, never a wait on the network or a peer
  blocking,  // the blocking pool: may take long (network, downloads, a helper process, the keyring)
};

using Handler = command::Result (*)(command::Call&);
using BytesHandler = command::BytesResult (*)(command::Call&);

struct Entry {
  std::string_view name;
  Thread thread;
  Handler handler = nullptr;             // JSON answer
  BytesHandler bytes_handler = nullptr;  // raw byte answer (exactly one of the two is set)
};

// Every command of the program, in the order of their owners.
std::span<const Entry> table();

// Looks `name` up exactly (case-sensitive).
const Entry* find(std::string_view name);

// Answers a call: runs it on the calling (main) thread or hands it to the
// runtime, then calls exactly one of the responders. Returns false, touching
// nothing, when the command is unknown.
bool dispatch(AppContext& app, std::string_view name, const command::json& payload,
              std::function<void(command::Result)> respond,
              std::function<void(command::BytesResult)> respond_bytes);

}  // namespace dispatcher
