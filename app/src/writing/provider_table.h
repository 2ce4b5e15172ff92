#pragma once
// The cloud language-model providers this build can use, the request each
// one is sent and how its reply is read.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/http.h"
#include "writing/provider_error.h"

namespace providers {

inline constexpr std::string_view kTarget = "murrelet_lib::providers";
// The reply's token ceiling, sent with every request.
inline constexpr std::uint32_t kTokenCeiling = 4096;

enum class ApiKind { Messages, ChatCompletions };

struct Model {
  std::string_view id;
  std::string_view label;
  std::string_view limit_key;
  std::optional<float> temperature;
  std::optional<std::string_view> reasoning_effort;
};

struct Provider {
  std::string_view id;
  std::string_view label;
  std::string_view api_base;
  std::vector<Model> models;  // never empty; the first is the default
  std::optional<std::string_view> transcription_endpoint;
  std::optional<std::string_view> transcription_model;
  ApiKind api = ApiKind::ChatCompletions;
};

// The built-in table, in the order the page lists it.
const std::vector<Provider>& table();
const Provider* find(std::string_view id);
// The provider's model with this id, else its default.
const Model& model_or_default(const Provider& provider, std::string_view model_id);

// What `list_providers` answers.
nlohmann::ordered_json list_json();

// The request body: every object's keys in byte order.
nlohmann::json body(const Provider& provider, const Model& model, std::string_view system, std::string_view user);
// API base followed by "/messages" or "/chat/completions".
std::string address(const Provider& provider);
// The headers that carry the key and the interface version.
platform::http::Headers headers(const Provider& provider, std::string_view key);

// The completion text of a reply.
std::expected<std::string, ProviderError> extract(bool messages, const nlohmann::json& reply);

// The error of an answer outside 200 to 299.
ProviderError classify(std::uint16_t status, std::string body);
// Retry-After in whole seconds, when it is a plain number.
std::optional<std::uint64_t> retry_after(const platform::http::Response& response);

}  // namespace providers
