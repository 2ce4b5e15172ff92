/*
 * Holds a fixed table of cloud providers and turns one row into the parts of an HTTP call:
 * address, headers and JSON body. It also reads the completion text out of a reply and maps a
 * failing status to a ProviderError. The row's `api` field picks between two wire formats in body,
 * address and headers, while extract takes the same choice as a bool. A caller finds the row and
 * settles the model first, because the request builders do no lookup. Nothing here sends a
 * request, and the only shared state is the constant table.
 */
#include "writing/provider_table.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace providers {

const std::vector<Provider>& table() {
  // Built on the first call and kept until the program ends, so pointers and references into it
  // from find and model_or_default stay valid. An empty temperature or reasoning effort leaves
  // that field out of the request.
  static const std::vector<Provider> providers = {
      {.id = "anthropic",
       .label = "Anthropic",
       .api_base = "https://api.anthropic.com/v1",
       .models = {{"claude-haiku-4-5-20251001", "Haiku 4.5", "max_tokens", 0.0f, std::nullopt}},
       .api = ApiKind::Messages},
      {.id = "openai",
       .label = "OpenAI",
       .api_base = "https://api.openai.com/v1",
       .models = {{"gpt-5.6-luna", "Luna 5.6", "max_completion_tokens", 0.0f, "none"},
                  {"gpt-5-mini", "GPT-5 mini", "max_completion_tokens", std::nullopt, "minimal"}},
       .transcription_endpoint = "https://api.openai.com/v1/audio/transcriptions",
       .transcription_model = "gpt-transcribe",
       .api = ApiKind::ChatCompletions},
      {.id = "xai",
       .label = "xAI",
       .api_base = "https://api.x.ai/v1",
       .models = {{"grok-4.20-0309-non-reasoning", "Grok 4.20", "max_tokens", 0.0f, std::nullopt},
                  {"grok-4.3", "Grok 4.3", "max_tokens", 0.0f, "none"}},
       .api = ApiKind::ChatCompletions},
  };
  return providers;
}

// The match is exact and case-sensitive: "openai" is found, "OpenAI" gives null. The table keeps
// ownership of the result.
const Provider* find(std::string_view id) {
  for (const auto& p : table())
    if (p.id == id) return &p;
  return nullptr;
}

// The reference points into `provider`, which must outlive it. An id from another provider also
// falls back: xai asked for "gpt-5-mini" gets its first model, "grok-4.20-0309-non-reasoning".
const Model& model_or_default(const Provider& provider, std::string_view model_id) {
  for (const auto& m : provider.models)
    if (m.id == model_id) return m;
  return provider.models.front();
}

nlohmann::ordered_json list_json() {
  auto out = nlohmann::ordered_json::array();
  for (const auto& p : table()) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    row["id"] = p.id;
    row["label"] = p.label;
    // The same entry model_or_default falls back to, so the default listed and the default used
    // agree.
    row["model"] = p.models.front().id;
    auto models = nlohmann::ordered_json::array();
    for (const auto& m : p.models) {
      nlohmann::ordered_json model = nlohmann::ordered_json::object();
      model["id"] = m.id;
      model["label"] = m.label;
      models.push_back(std::move(model));
    }
    row["models"] = std::move(models);
    row["canTranscribe"] = p.transcription_endpoint.has_value();
    out.push_back(std::move(row));
  }
  return out;
}

nlohmann::json body(const Provider& provider, const Model& model, std::string_view system, std::string_view user) {
  using json = nlohmann::json;  // a key-ordered map: the text lists keys in byte order
  json out = json::object();
  if (provider.api == ApiKind::Messages) {
    out["max_tokens"] = kTokenCeiling;
    out["messages"] = json::array({json{{"content", user}, {"role", "user"}}});
    out["model"] = model.id;
    // The system text is a list of blocks here because cache_control belongs to a block, not to a
    // plain string.
    out["system"] = json::array(
        {json{{"cache_control", json{{"type", "ephemeral"}}}, {"text", system}, {"type", "text"}}});
  } else {
    // The field name varies by model: "max_completion_tokens" in the openai rows, "max_tokens" in
    // the xai ones.
    out[std::string(model.limit_key)] = kTokenCeiling;
    out["messages"] = json::array({json{{"content", system}, {"role", "system"}}, json{{"content", user}, {"role", "user"}}});
    out["model"] = model.id;
    if (model.reasoning_effort) out["reasoning_effort"] = *model.reasoning_effort;
  }
  if (model.temperature) out["temperature"] = static_cast<double>(*model.temperature);
  return out;
}

std::string address(const Provider& provider) {
  return fmt::format("{}{}", provider.api_base, provider.api == ApiKind::Messages ? "/messages" : "/chat/completions");
}

platform::http::Headers headers(const Provider& provider, std::string_view key) {
  platform::http::Headers out{{"Content-Type", "application/json"}};
  if (provider.api == ApiKind::Messages) {
    out.emplace_back("x-api-key", std::string(key));
    out.emplace_back("anthropic-version", "2023-06-01");
  } else {
    out.emplace_back("Authorization", fmt::format("Bearer {}", key));
  }
  return out;
}

// `messages` must match the provider's api, since each format keeps its text and its stop reason
// in different places.
std::expected<std::string, ProviderError> extract(bool messages, const nlohmann::json& reply) {
  using ptr = nlohmann::json::json_pointer;
  const auto truncated = [] {
    return std::unexpected(ProviderError::truncated(fmt::format("the reply reached the {} token ceiling", kTokenCeiling)));
  };
  const auto none = std::unexpected(ProviderError::bad_response("no completion in the response"));
  // Gives null for a missing path and for a value that is not a string. The contains test comes
  // first because `at` throws on a missing path.
  const auto string_at = [&](const char* pointer) -> const nlohmann::json* {
    const ptr p(pointer);
    if (!reply.contains(p)) return nullptr;
    const auto& value = reply.at(p);
    return value.is_string() ? &value : nullptr;
  };
  if (messages) {
    // Checked before the content, so text cut at the ceiling is never returned as a finished
    // completion.
    if (auto* stop = string_at("/stop_reason"); stop && *stop == "max_tokens") return truncated();
    if (!reply.is_object() || !reply.contains("content") || !reply["content"].is_array()) return none;
    const auto& content = reply["content"];
    if (content.empty()) return none;
    // The first block is the fallback when no block has type "text". A thinking block followed by
    // a text block yields the second one.
    const nlohmann::json* chosen = &content.front();
    for (const auto& block : content)
      if (block.is_object() && block.contains("type") && block["type"] == "text") {
        chosen = &block;
        break;
      }
    if (chosen->is_object() && chosen->contains("text") && (*chosen)["text"].is_string())
      return (*chosen)["text"].get<std::string>();
    return none;
  }
  if (!reply.is_object()) return none;
  if (auto* finish = string_at("/choices/0/finish_reason"); finish && *finish == "length") return truncated();
  // An empty string counts as a completion, while a null content ends in the error below.
  if (auto* text = string_at("/choices/0/message/content")) return text->get<std::string>();
  return none;
}

ProviderError classify(std::uint16_t status, std::string body) {
  switch (status) {
    case 400: {
      // The search runs on a lowercase copy, so "The Model is gone" matches "model" and the error
      // still carries the original spelling.
      std::string lower = body;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      if (lower.find("model") != std::string::npos) return ProviderError::model_unavailable(std::move(body));
      return ProviderError::refused(status, std::move(body));
    }
    case 401:
    case 403: return ProviderError::bad_key();
    case 404: return ProviderError::model_unavailable(std::move(body));
    case 429: return ProviderError::rate_limited();
    default: return ProviderError::refused(status, std::move(body));
  }
}

std::optional<std::uint64_t> retry_after(const platform::http::Response& response) {
  auto value = response.header("Retry-After");
  if (!value) return std::nullopt;
  for (unsigned char c : *value)
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return std::nullopt;
  std::string_view text = *value;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars accepts no plus sign, so one is dropped by hand: "+7" gives 7, and a lone "+"
  // leaves nothing.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // Both tests are needed: "1.5" parses 1 but stops at the dot, while twenty nines are consumed
  // whole and overflow.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return seconds;
}

}  // namespace providers
