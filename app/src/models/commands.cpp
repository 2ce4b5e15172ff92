/*
 * Handles the page's model commands. A handler reads its arguments, obtains the engine through
 * engine_of, makes one call on it and turns the outcome into a command result. Failures travel as
 * the JSON form of a ModelError, and a success with nothing to report becomes JSON null.
 */
#include "models/commands.h"

#include "base/context.h"
#include "models/engine.h"

namespace models {
namespace {

// Start-up goes on without the engine when it cannot be built; its commands then say so.
std::expected<std::shared_ptr<ModelsEngine>, command::json> engine_of(command::Call& call) {
  if (!call.app.models) return std::unexpected(ModelError::unknown("the models engine is not available").to_json());
  return call.app.models;
}

// Shared ending of the commands whose engine call returns no value.
command::Result answer(const std::expected<void, ModelError>& outcome) {
  if (!outcome) return std::unexpected(outcome.error().to_json());
  return command::json(nullptr);
}

}  // namespace

command::Result model_catalogue(command::Call& call) {
  auto engine = engine_of(call);
  if (!engine) return std::unexpected(engine.error());
  auto entries = (*engine)->catalogue_entries();
  if (!entries) return std::unexpected(entries.error().to_json());
  // Started as an array so that an empty catalogue reaches the page as [] and not as null, the
  // default value of a JSON object.
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  for (const auto& entry : *entries) rows.push_back(entry.to_json());
  return rows;
}

command::Result model_download(command::Call& call) {
  // The argument is checked before the engine, so a bad id is reported as such even when there is
  // no engine.
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_of(call);
  if (!engine) return std::unexpected(engine.error());
  return answer((*engine)->download(*id, call.app.events));
}

command::Result model_cancel_download(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_of(call);
  if (!engine) return std::unexpected(engine.error());
  (*engine)->cancel_download(*id);
  // Cancelling reports no outcome: the page gets null once the request has been passed on.
  return command::json(nullptr);
}

command::Result model_delete(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto engine = engine_of(call);
  if (!engine) return std::unexpected(engine.error());
  return answer((*engine)->delete_model(*id));
}

}  // namespace models
