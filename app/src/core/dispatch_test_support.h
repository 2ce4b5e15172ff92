#pragma once
// Calls a command the way the page's bridge does: by name through the real
// dispatcher table, waiting for its one answer on whichever thread it runs.
#include <future>
#include <string_view>

#include "base/command.h"
#include "core/dispatcher.h"

namespace dispatch_test {

// The command's answer; "unknown" when the table has no such command and
// "bytes" when it answers raw bytes instead of JSON.
inline command::Result call(AppContext& app, std::string_view name, const command::json& payload) {
  std::promise<command::Result> answer;
  auto got = answer.get_future();
  const bool known = dispatcher::dispatch(
      app, name, payload, [&](command::Result r) { answer.set_value(std::move(r)); },
      [&](command::BytesResult) { answer.set_value(std::unexpected(command::json("bytes"))); });
  if (!known) return std::unexpected(command::json("unknown"));
  return got.get();
}

// The byte answer of a command that answers bytes; a JSON answer or an error
// comes back as the error, so a test of bytes never passes on a failure.
inline command::BytesResult call_bytes(AppContext& app, std::string_view name, const command::json& payload) {
  std::promise<command::BytesResult> answer;
  auto got = answer.get_future();
  const bool known = dispatcher::dispatch(
      app, name, payload,
      [&](command::Result r) {
        answer.set_value(std::unexpected(r ? command::json("a JSON answer, not bytes") : std::move(r.error())));
      },
      [&](command::BytesResult r) { answer.set_value(std::move(r)); });
  if (!known) return std::unexpected(command::json("unknown"));
  return got.get();
}

}  // namespace dispatch_test
