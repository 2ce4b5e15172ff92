/*
 * Connects the page's recording commands to the audio operations. Each handler reads its arguments
 * in order and stops at the first bad one, before the operation is called; it then runs the
 * operation on `call.app` and turns the outcome into a command result. Argument errors are passed
 * on as the reader made them, while operation errors go through `failure` and reach the page as
 * the error's JSON form.
 */
#include "recordings/commands.h"

#include "recordings/operations.h"

namespace recordings::commands {
namespace {

using command::json;
using audio::error::AudioError;

json failure(const AudioError& error) { return json(error.to_json()); }

// For operations that return a value: `convert` turns it into JSON and runs only on success.
template <class T, class Convert>
command::Result answer(std::expected<T, AudioError> result, Convert convert) {
  if (!result) return std::unexpected(failure(result.error()));
  return convert(*result);
}

// For operations with nothing to return, where success is JSON null. Calls with a single argument
// land here, since the template cannot deduce its converter without a second one.
command::Result answer(std::expected<void, AudioError> result) {
  if (!result) return std::unexpected(failure(result.error()));
  return json(nullptr);
}

// A named converter, because both the search and the list of recordings to clear answer with plain
// ids.
json ids_json(const std::vector<std::string>& ids) { return json(ids); }

}  // namespace

command::Result list_recordings(command::Call& call) {
  return answer(audio::list_recordings(call.app), [](const auto& rows) { return json(audio::recording::to_json(rows)); });
}

command::Result search_recordings(command::Call& call) {
  auto query = call.args.text("query");
  if (!query) return std::unexpected(query.error());
  return answer(audio::search_recordings(call.app, *query), ids_json);
}

command::Result read_recording_transcript(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer(audio::read_recording_transcript(call.app, *id), [](const std::string& text) { return json(text); });
}

// Answers with raw bytes instead of JSON, so it cannot use `answer` and repeats the error step
// itself. The audio is moved out, which avoids copying a whole recording.
command::BytesResult read_recording_audio(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto wav = audio::read_recording_audio(call.app, *id);
  if (!wav) return std::unexpected(failure(wav.error()));
  return std::move(*wav);
}

command::Result export_recording_audio(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto path = call.args.path("path");
  if (!path) return std::unexpected(path.error());
  // Both values are moved because this is their last use; the checks above have to come first.
  return answer(audio::export_recording_audio(call.app, std::move(*id), std::move(*path)));
}

command::Result reveal_recording_file(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer(audio::reveal_recording_file(call.app, *id));
}

command::Result set_recording_label(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto label = call.args.optional_label("label");
  // This tests whether the argument could be read, not whether a label was given; what was read
  // goes to the operation as it is.
  if (!label) return std::unexpected(label.error());
  return answer(audio::set_recording_label(call.app, *id, std::move(*label)));
}

command::Result set_recording_pinned(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  auto pinned = call.args.boolean("pinned");
  if (!pinned) return std::unexpected(pinned.error());
  return answer(audio::set_recording_pinned(call.app, *id, *pinned));
}

command::Result delete_recording(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer(audio::delete_recording(call.app, *id));
}

command::Result discard_recording(command::Call& call) {
  auto id = call.args.text("id");
  if (!id) return std::unexpected(id.error());
  return answer(audio::discard_recording(call.app, *id));
}

command::Result recordings_to_clear(command::Call& call) {
  auto within = call.args.optional_i64("withinSecs");
  if (!within) return std::unexpected(within.error());
  // The value is handed over as read, so the meaning of an omitted `withinSecs` is left to the
  // operation.
  return answer(audio::recordings_to_clear(call.app, *within), ids_json);
}

command::Result clear_recordings(command::Call& call) {
  auto ids = call.args.texts("ids");
  if (!ids) return std::unexpected(ids.error());
  auto audio_only = call.args.boolean("audioOnly");
  if (!audio_only) return std::unexpected(audio_only.error());
  // Unlike the other changing commands, this one answers with a number, the count the operation
  // returns.
  return answer(audio::clear_recordings(call.app, *ids, *audio_only), [](std::uint32_t n) { return json(n); });
}

// Uses the same row conversion as `list_recordings`, so the page gets rows of the same shape from
// both.
command::Result recovered_recordings(command::Call& call) {
  return answer(audio::recovered_recordings(call.app),
                [](const auto& rows) { return json(audio::recording::to_json(rows)); });
}

}  // namespace recordings::commands
