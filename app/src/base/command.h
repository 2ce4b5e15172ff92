#pragma once
// What a command handler sees of one call from the page, how it reads its
// arguments and how it answers.
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/context.h"
#include "base/events.h"

namespace command {

using json = nlohmann::ordered_json;

inline constexpr std::size_t kMaxLabelChars = 500;

// Success: the result's JSON form (null for none). Failure: the error's JSON form,
// a string for text errors or the owner's tagged error object.
using Result = std::expected<json, json>;

// A raw byte answer (the recording audio as WAV).
using BytesResult = std::expected<std::vector<std::uint8_t>, json>;

// Reads arguments by their camelCase key. A payload that is not an object reads
// as an object without keys. Failures carry the "invalid args" text as JSON.
class Args {
 public:
  Args(std::string_view command, const json& payload);

  std::expected<std::string, json> text(std::string_view key) const;
  // A text that becomes a path: a NUL byte would cut the name the system sees
  // short of the one that was checked, so it is refused.
  std::expected<std::string, json> path(std::string_view key) const;
  // A label the user gives (History entries, recordings): at most
  // kMaxLabelChars characters, so a page cannot write megabytes into a note.
  std::expected<std::optional<std::string>, json> optional_label(std::string_view key) const;
  std::expected<std::optional<std::string>, json> optional_text(std::string_view key) const;
  std::expected<bool, json> boolean(std::string_view key) const;
  std::expected<std::optional<bool>, json> optional_boolean(std::string_view key) const;
  std::expected<std::optional<std::uint32_t>, json> optional_u32(std::string_view key) const;
  std::expected<std::optional<std::int64_t>, json> optional_i64(std::string_view key) const;
  std::expected<std::vector<std::string>, json> texts(std::string_view key) const;
  std::expected<std::optional<std::vector<std::string>>, json> optional_texts(std::string_view key) const;
  std::expected<json, json> object(std::string_view key) const;
  // Any JSON value; required (null is a value here).
  std::expected<json, json> any(std::string_view key) const;
  // A required value handed to the owner's reader, which returns its reader message on failure.
  template <class T>
  std::expected<T, json> record(std::string_view key,
                                const std::function<std::expected<T, std::string>(const json&)>& read) const {
    const json* value = find(key);
    if (!value) return std::unexpected(missing(key));
    auto parsed = read(*value);
    if (!parsed) return std::unexpected(invalid(key, parsed.error()));
    return std::move(*parsed);
  }
  // A progress channel created by the page: {"__channel": <id>}.
  std::expected<std::uint32_t, json> channel(std::string_view key) const;

  // "invalid args `{key}` for command `{command}`: {cause}".
  json invalid(std::string_view key, std::string_view cause) const;
  json missing(std::string_view key) const;

  const json& payload() const { return payload_; }
  std::string_view command() const { return command_; }

 private:
  const json* find(std::string_view key) const;
  std::string command_;
  json payload_;
};

struct Call {
  std::string name;
  Args args;
  AppContext& app;
};

// The answer of an operation that fails with a text: its value as JSON (null
// when it has none), or the text as the call's error.
template <class T>
Result answer(std::expected<T, std::string> result) {
  if (!result) return std::unexpected(json(std::move(result.error())));
  if constexpr (std::is_void_v<T>)
    return json(nullptr);
  else
    return json(std::move(*result));
}

// Runs a handler so that no exception leaves it, on whichever thread it runs:
// a fault becomes the call's error ("unexpected failure: …"), so the page's call
// is always answered.
template <class F>
auto guarded(F&& handler) -> decltype(handler()) {
  try {
    return handler();
  } catch (const std::exception& e) {
    return std::unexpected(json(fmt::format("unexpected failure: {}", e.what())));
  } catch (...) {
    return std::unexpected(json("unexpected failure"));
  }
}

}  // namespace command
