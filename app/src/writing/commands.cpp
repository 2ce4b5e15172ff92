/*
 * Answers the program's writing commands: each reads the arguments it needs, hands the work to the
 * local repair helper, a provider or the key store, and turns the outcome into JSON. A bad
 * argument ends a command before any work starts. The pass id ties commands together:
 * local_complete and provider_complete take their cancel token from `in_flight` under it, and
 * provider_cancel and provider_release name the same pass. Local requests end in two layers, the
 * client's error and the helper's failure, and the commands that wait for them turn both into an
 * error answer.
 */
#include "writing/commands.h"

#include <cmath>

#include <fmt/format.h>

#include "base/context.h"
#include "models/catalogue.h"
#include "platform/log.h"
#include "settings/read.h"
#include "writing/completion.h"
#include "writing/in_flight.h"
#include "writing/local_llm.h"
#include "writing/provider_table.h"
#include "writing/secrets.h"

namespace writing::commands {
namespace {

using providers::ProviderError;
using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
using local_llm::kTarget;

// Used by the benchmark when the caller gives no system text of its own.
constexpr std::string_view kBenchmarkInstruction = "Repair this transcript into written text. Reply with only the text.";
// One fixed, unpunctuated paragraph, so that runs can be compared. Changing its length changes
// secondsPerParagraph for the same machine.
constexpr std::string_view kBenchmarkSample =
    "so the first thing I wanted to say is that the export button is too small on the settings page and I think we "
    "should make it a bit bigger um and the other thing is the sync it fails when the laptop goes to sleep and then "
    "when you open it again it just says resume sync which honestly is confusing because nobody knows what resume "
    "means there so maybe we should call it something like try again or just do it automatically and then the last "
    "thing is the history I think it should keep more than a hundred entries by default because people use it as a "
    "kind of scratch space and they lose things when it trims and that is the one complaint I keep hearing from the "
    "testers so yeah those are the three things and I think the sync one matters most";

// For provider errors only. Argument errors are already in the form a command returns, so the
// commands pass those on directly.
command::Result reject(const ProviderError& error) { return std::unexpected(command::json(error.to_json())); }

// A single-precision figure written as its shortest decimal form reads back as ("0.1", not 0.10000000149…).
double figure(float value) { return std::strtod(protocol::format_seconds(value).c_str(), nullptr); }

// The ordered JSON type keeps the keys in the order they are added here.
json device_json(const protocol::GpuDevice& d) {
  json out = json::object();
  out["index"] = d.index;
  out["name"] = d.name;
  out["description"] = d.description;
  out["memoryTotal"] = d.memory_total;
  out["integrated"] = d.integrated;
  return out;
}

// Both are made before the event loop starts; a context without them (a test's) says so.
const ProviderError kNotAvailable = local_llm::failed("writing help is not available");

}  // namespace

// The null answer does not say whether a request was running under this pass.
command::Result provider_cancel(command::Call& call) {
  auto pass = call.args.text("pass");
  if (!pass) return std::unexpected(pass.error());
  if (!call.app.in_flight) return reject(kNotAvailable);
  call.app.in_flight->cancel(*pass);
  return command::json(nullptr);
}

command::Result provider_release(command::Call& call) {
  auto pass = call.args.text("pass");
  if (!pass) return std::unexpected(pass.error());
  if (!call.app.in_flight) return reject(kNotAvailable);
  call.app.in_flight->release(*pass);
  return command::json(nullptr);
}

// The first call may have to ask the helper for its devices, so it can wait on a process; later
// ones use the kept list. Lacking a GPU or memory is a normal answer with a reason in
// "unsupported", and only a failure to ask is an error.
command::Result local_repair_status(command::Call& call) {
  if (!call.app.local_llm) return reject(kNotAvailable);
  const bool offered = models::catalogue::repair_model().has_value();
  auto gpu = call.app.local_llm->preferred_gpu();
  if (!gpu) return reject(gpu.error());
  json out = json::object();
  out["offered"] = offered;
  if (!*gpu) {
    out["gpu"] = nullptr;
    out["unsupported"] = "noGpu";
    return command::json(out);
  }
  out["gpu"] = device_json(**gpu);
  const std::uint64_t memory = local_llm::total_memory_gb();
  // With 7 the reason is {"lowMemory":{"memoryGb":7}}; with 8 it is null, meaning supported. The
  // GPU is reported either way.
  if (memory < 8)
    out["unsupported"] = json{{"lowMemory", json{{"memoryGb", memory}}}};
  else
    out["unsupported"] = nullptr;
  return command::json(out);
}

// Returns null at once and loads the model in the background. A missing model or service also
// gives null, since warming up is only a head start; how the load went is seen in the log alone.
command::Result local_repair_warm(command::Call& call) {
  auto path = local_llm::repair_model_path();
  if (!path || !call.app.local_llm) return command::json(nullptr);
  // The lambda holds its own copies because it can outlive `call`.
  runtime::spawn_blocking([local = call.app.local_llm, model = path->string()] {
    const auto start = std::chrono::steady_clock::now();
    // No key, so a failed warm-up is not held against a later pass. No token, so it counts as the
    // program's own request, which a cancelled pass waiting behind it may end.
    auto outcome = local->call(std::nullopt, protocol::op::Load{model}, local_llm::Limits{30s, 120s}, std::nullopt);
    if (!outcome) {
      logging::info(kTarget, "local repair: warm-up failed: {}", outcome.error().debug());
    } else if (!outcome->has_value()) {
      logging::info(kTarget, "local repair: warm-up failed: {}", local_llm::debug(outcome->error()));
    } else if (auto* loaded = std::get_if<protocol::answer::Loaded>(&**outcome)) {
      // Time for the whole call, including any wait for the helper to start; the helper's own
      // figure for the model load is logged beside it.
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      logging::info(kTarget, "local repair: warm on {} after {:.1f}s (model load {:.1f}s)", loaded->device,
                    took.count(), loaded->seconds);
    } else {
      logging::warn(kTarget, "local repair: warm-up answered {}", local_llm::debug(**outcome));
    }
  });
  return command::json(nullptr);
}

command::Result local_repair_benchmark(command::Call& call) {
  auto given = call.args.optional_text("system");
  if (!given) return std::unexpected(given.error());
  auto path = local_llm::repair_model_path();
  if (!path) return reject(path.error());
  auto local = call.app.local_llm;
  if (!local) return reject(kNotAvailable);
  auto gpu = local->preferred_gpu();
  if (!gpu) return reject(gpu.error());
  if (!*gpu) return reject(local_llm::failed("no GPU found"));

  // Text made only of white space, such as " \n", counts as not given and falls back to the
  // built-in instruction.
  const bool has_words = given->has_value() && (*given)->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
  const std::string system = has_words ? **given : std::string(kBenchmarkInstruction);
  const protocol::op::Complete op{path->string(), system, std::string(kBenchmarkSample)};
  const local_llm::Limits limits{30s, 120s};
  // The first run also loads the model; only the second is measured.
  if (auto first = local->complete(op, limits, std::nullopt); !first) return reject(first.error());
  // The same request again, so the helper normally still has the model loaded and the figures
  // leave out the load.
  auto second = local->complete(op, limits, std::nullopt);
  if (!second) return reject(second.error());

  // The floor of 0.001 s avoids dividing by zero: 50 tokens in 0 s gives 50,000 a second, not
  // infinity.
  const float tokens_per_second = static_cast<float>(second->tokens) / std::max(second->seconds, 0.001f);
  // Reading the prompt counts towards the paragraph but not the speed. For 120 tokens in 4.0 s
  // after a 0.5 s prompt, the speed is 30 a second and the paragraph takes 4.5 s, which is usable.
  const float seconds_per_paragraph = second->seconds + second->prompt_seconds;
  const bool usable = tokens_per_second >= 20.0f;
  logging::info(kTarget, "local repair benchmark on {}: {:.1f} tok/s, {:.1f}s a paragraph (prompt {:.1f}s)",
                (*gpu)->description, tokens_per_second, seconds_per_paragraph, second->prompt_seconds);
  json out = json::object();
  out["tokensPerSecond"] = figure(tokens_per_second);
  // local_complete reads a figure of this name from the settings to choose its total limit.
  // Nothing is saved here.
  out["secondsPerParagraph"] = figure(seconds_per_paragraph);
  out["usable"] = usable;
  out["gpu"] = (*gpu)->description;
  return command::json(out);
}

command::Result local_complete(command::Call& call) {
  auto system = call.args.text("system");
  if (!system) return std::unexpected(system.error());
  auto user = call.args.text("user");
  if (!user) return std::unexpected(user.error());
  auto pass = call.args.text("pass");
  if (!pass) return std::unexpected(pass.error());

  // The model and services are checked before a token is taken, so these early errors leave
  // `in_flight` untouched.
  auto path = local_llm::repair_model_path();
  if (!path) return reject(path.error());
  if (!call.app.in_flight || !call.app.local_llm) return reject(kNotAvailable);
  auto token = call.app.in_flight->token(*pass);
  const auto stored = settings::load_settings(call.app).localRepairBenchmark;
  // The quiet limit stays at 30 s; only the total follows the stored benchmark. Without one,
  // window_total_limit is given nullopt and chooses by itself.
  const local_llm::Limits limits{30s, local_llm::window_total_limit(stored ? std::optional(stored->secondsPerParagraph)
                                                                           : std::nullopt)};

  // The pass id is also the key for remembered failures, so once a pass has met one, its next
  // windows are answered at once instead of each waiting for a helper.
  auto outcome = call.app.local_llm->call(*pass, protocol::op::Complete{path->string(), *system, *user}, limits, token);
  if (!outcome) return reject(outcome.error());
  if (!outcome->has_value()) {
    const auto& failure = outcome->error();
    // A window that is too long gets a log line of its own but is still returned as an error, and
    // no text is sent back.
    if (failure.kind == protocol::FailureKind::TooLong)
      logging::info(kTarget, "local repair: {}; the window is left as it was", failure.detail);
    return reject(local_llm::to_provider_error(failure));
  }
  // Null when the helper gave some other kind of answer, which is reported as a bad response
  // instead of being read as text.
  auto* completed = std::get_if<protocol::answer::Completed>(&**outcome);
  if (!completed)
    return reject(ProviderError::bad_response(fmt::format("the repair helper answered {}", local_llm::debug(**outcome))));
  logging::info(kTarget, "local repair: window answered in {:.1f}s ({} tokens, prompt {:.1f}s)",
                completed->seconds + completed->prompt_seconds, completed->tokens, completed->prompt_seconds);
  return command::json(completed->text);
}

command::Result list_providers(command::Call&) { return command::json(providers::list_json()); }

command::Result provider_complete(command::Call& call) {
  auto provider = call.args.text("provider");
  if (!provider) return std::unexpected(provider.error());
  auto model = call.args.optional_text("model");
  if (!model) return std::unexpected(model.error());
  auto system = call.args.text("system");
  if (!system) return std::unexpected(system.error());
  auto user = call.args.text("user");
  if (!user) return std::unexpected(user.error());
  auto pass = call.args.text("pass");
  if (!pass) return std::unexpected(pass.error());
  if (!call.app.in_flight) return reject(kNotAvailable);

  auto token = call.app.in_flight->token(*pass);
  // `stored_key` is handed over as a function, so no key is read in this command. The pass is not
  // released afterwards; that is left to provider_release.
  auto text = providers::complete_or_cancel({*provider, *model, *system, *user}, providers::stored_key, token);
  if (!text) return reject(text.error());
  return command::json(*text);
}

namespace {
// Key-store errors have a type of their own, which `reject` does not take, hence this second
// helper for the commands that only succeed or fail.
command::Result secret_answer(const std::expected<void, secrets::SecretError>& outcome) {
  if (!outcome) return std::unexpected(command::json(outcome.error().to_json()));
  return command::json(nullptr);
}
}  // namespace

command::Result has_provider_key(command::Call& call) {
  auto provider = call.args.text("provider");
  if (!provider) return std::unexpected(provider.error());
  // A failed lookup is returned as an error, so it cannot be mistaken for having no key.
  auto has = secrets::has_key(*provider);
  if (!has) return std::unexpected(command::json(has.error().to_json()));
  return command::json(*has);
}

command::Result set_provider_key(command::Call& call) {
  auto provider = call.args.text("provider");
  if (!provider) return std::unexpected(provider.error());
  auto key = call.args.text("key");
  if (!key) return std::unexpected(key.error());
  // The key goes straight to the store; this function does not log it, and success answers null.
  return secret_answer(secrets::set_key(*provider, *key));
}

command::Result clear_provider_key(command::Call& call) {
  auto provider = call.args.text("provider");
  if (!provider) return std::unexpected(provider.error());
  return secret_answer(secrets::clear_key(*provider));
}

command::Result secret_backend(command::Call&) {
  return command::json(std::string(secrets::backend_name(secrets::chosen_backend())));
}

}  // namespace writing::commands
