/*
 * Turns calls from the page into transcription work and the results back into JSON. Each command
 * reads its arguments first and hands back the reader's own error, and the two that transcribe
 * then make sure the shared objects they need exist. One looks up a model id, one starts a new
 * transcription and answers null, and one answers with the cloud transcript itself.
 */
#include "transcribe/commands.h"

#include "base/context.h"
#include "base/paths.h"
#include "transcribe/cloud.h"
#include "transcribe/recognizer.h"
#include "transcribe/resident.h"
#include "transcribe/retranscribe.h"
#include "writing/in_flight.h"
#include "writing/provider_error.h"

namespace transcribe::commands {
namespace {

// Only the exact string "english" passes. The message shows a string bare and anything else as
// JSON, so the number 5 reads "unknown variant `5`, expected `english`".
std::expected<settings::DictationLanguage, std::string> read_language(const command::json& value) {
  if (value.is_string() && value.get<std::string>() == "english") return settings::DictationLanguage::english;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `english`",
                                     value.is_string() ? value.get<std::string>() : value.dump()));
}

// nlohmann::json keeps object keys sorted, so taking that type settles their order before the
// conversion.
command::json error_json(const nlohmann::json& sorted) { return command::json(sorted); }

}  // namespace

command::Result dictation_model_id(command::Call& call) {
  auto language = call.args.record<settings::DictationLanguage>("language", read_language);
  if (!language) return std::unexpected(language.error());
  auto id = resolve_model_id(*language);
  if (!id) return std::unexpected(error_json(error::to_sorted_json(id.error())));
  return command::json(*id);
}

command::Result retranscribe_recording(command::Call& call) {
  auto id = call.args.text("recordingId");
  if (!id) return std::unexpected(id.error());
  if (!call.app.resident_model || !call.app.in_flight)
    return std::unexpected(command::json("speech recognition is not running"));
  auto context = std::make_shared<retranscribe::Context>(retranscribe::Context{
      default_links(call.app), paths::data_dir(), call.app.resident_model, call.app.in_flight, {}, std::chrono::seconds(120),
      cloud::program_options()});
  auto started = retranscribe::retranscribe_recording(context, *id);
  if (!started) return std::unexpected(error_json(retranscribe::to_json(started.error())));
  // Null says only that the request was accepted; the text is not part of this reply.
  return command::json(nullptr);
}

command::Result cloud_transcribe_recording(command::Call& call) {
  auto provider = call.args.text("provider");
  if (!provider) return std::unexpected(provider.error());
  auto id = call.args.text("recordingId");
  if (!id) return std::unexpected(id.error());
  auto language = call.args.optional_text("language");
  // This catches a bad argument only. A language left out passes as nullopt, and the upload then
  // has no language field.
  if (!language) return std::unexpected(language.error());
  auto pass = call.args.text("pass");
  if (!pass) return std::unexpected(pass.error());
  if (!call.app.in_flight) return std::unexpected(command::json("speech recognition is not running"));
  // The page names its own pass id here, apart from the recording id, and cancels by that name.
  // This command itself neither stores the text nor sends events.
  auto text = cloud::transcribe_recording(default_links(call.app), paths::data_dir(), *call.app.in_flight, *provider,
                                          *id, *pass, *language, cloud::program_options());
  if (!text) return std::unexpected(command::json(text.error().to_json()));
  return command::json(*text);
}

}  // namespace transcribe::commands
