#pragma once
// The error of the key commands and of the vault: "badProvider", "emptyKey",
// "noBackend" or {"backend": text}.
#include <string>

#include <nlohmann/json.hpp>

namespace secrets {

struct SecretError {
  enum class Kind { BadProvider, EmptyKey, NoBackend, Backend };
  Kind kind = Kind::Backend;
  // Backend: what the page is told. NoBackend: why, for our log only (the
  // page hears just "noBackend").
  std::string text;

  static SecretError bad_provider() { return {Kind::BadProvider, {}}; }
  static SecretError empty_key() { return {Kind::EmptyKey, {}}; }
  static SecretError no_backend(std::string why = {}) { return {Kind::NoBackend, std::move(why)}; }
  static SecretError backend(std::string text) { return {Kind::Backend, std::move(text)}; }

  nlohmann::ordered_json to_json() const {
    switch (kind) {
      case Kind::BadProvider: return "badProvider";
      case Kind::EmptyKey: return "emptyKey";
      case Kind::NoBackend: return "noBackend";
      case Kind::Backend: break;
    }
    return nlohmann::ordered_json{{"backend", text}};
  }
  // Both kinds that carry no text to the page compare by kind alone.
  bool operator==(const SecretError& other) const {
    return kind == other.kind && (kind != Kind::Backend || text == other.text);
  }
};

}  // namespace secrets
