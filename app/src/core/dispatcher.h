#pragma once
// The one table of the page's commands: name → owner's handler, and whether it
// runs on the event-loop thread or as a task on the async runtime.
#include <functional>
#include <span>
#include <string_view>

#include "base/command.h"

namespace dispatcher {

enum class Thread { main, task };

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
